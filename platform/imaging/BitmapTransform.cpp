/*
 * Reorients and resizes QImages. applyExifOrientation brings a picture to 32 bits a pixel and
 * hands it to remap. remap fills a new buffer by copying each destination pixel from the source
 * pixel that the orientation's affine Mapping names, walking 64×64 tiles inside the row bands that
 * parallelRows hands out. rotateClockwise maps quarter turns onto orientations 1, 6, 3 and 8.
 * scaled uses Qt's smooth scaling when both sides shrink below three quarters; otherwise each band
 * of destination rows paints the whole source with a smoothing QPainter.
 */
#include "platform/imaging/BitmapTransform.h"

#include "platform/imaging/ImageBuffer.h"
#include "platform/imaging/ParallelRows.h"

#include <QColorSpace>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Destination pixel (x, y) takes source pixel (sx, sy) with
// sx = ax*x + bx*y + cx, sy = ay*x + by*y + cy.
struct Mapping {
    int ax, bx, cx, ay, by, cy;
};

// Worked case, orientation 6 on a 4×3 source: sx = y and sy = 2 − x. Destination (0,0) takes
// source (0,2), so the bottom-left corner becomes the top-left, a clockwise quarter turn. Unknown
// orientations get the identity.
Mapping mappingFor(int orientation, int w, int h)
{
    switch (orientation) {
    case 2: return {-1, 0, w - 1, 0, 1, 0};          // mirror left-right
    case 3: return {-1, 0, w - 1, 0, -1, h - 1};     // half turn
    case 4: return {1, 0, 0, 0, -1, h - 1};          // mirror top-bottom
    case 5: return {0, 1, 0, 1, 0, 0};               // transpose
    case 6: return {0, 1, 0, -1, 0, h - 1};          // quarter turn clockwise
    case 7: return {0, -1, w - 1, -1, 0, h - 1};     // transverse
    case 8: return {0, -1, w - 1, 1, 0, 0};          // quarter turn anticlockwise
    default: return {1, 0, 0, 0, 1, 0};
    }
}

QImage remap(const QImage &src, int orientation)
{
    const int w = src.width();
    const int h = src.height();
    const bool swap = BitmapTransform::orientationSwapsSides(orientation);
    // Orientations 5 to 8 exchange width and height, and the dots-per-metre below are exchanged
    // with them. A failed allocation returns a null image.
    QImage dst = ImageBuffer::allocate(swap ? h : w, swap ? w : h, src.format());
    if (dst.isNull())
        return {};
    dst.setDotsPerMeterX(swap ? src.dotsPerMeterY() : src.dotsPerMeterX());
    dst.setDotsPerMeterY(swap ? src.dotsPerMeterX() : src.dotsPerMeterY());
    dst.setColorSpace(src.colorSpace());
    const Mapping m = mappingFor(orientation, w, h);
    const uchar *sbits = src.constBits();
    const qsizetype sbpl = src.bytesPerLine();
    const int dw = dst.width();
    uchar *dbits = dst.bits();
    const qsizetype dbpl = dst.bytesPerLine();
    // For turns and transposes, neighbouring destination pixels walk down a source column; tiling
    // keeps those reads within a small area of the source.
    constexpr int kTile = 64;
    parallelRows(dst.height(), (long long)w * h, [&](int first, int end) {
        for (int ty = first; ty < end; ty += kTile) {
            const int yEnd = std::min(end, ty + kTile);
            for (int tx = 0; tx < dw; tx += kTile) {
                const int xEnd = std::min(dw, tx + kTile);
                for (int y = ty; y < yEnd; ++y) {
                    // Each pixel is copied as 4 raw bytes, whatever its channel order;
                    // applyExifOrientation guarantees 32-bit pixels.
                    auto *out = reinterpret_cast<quint32 *>(dbits + dbpl * y);
                    // Along a row the source moves by a fixed step: an offset, not two products a pixel.
                    qsizetype from = sbpl * qsizetype(m.ay * tx + m.by * y + m.cy)
                                     + 4 * qsizetype(m.ax * tx + m.bx * y + m.cx);
                    // Worked case, orientation 6: ax = 0 and ay = −1, so step = −sbpl, and each
                    // pixel to the right reads one source row higher.
                    const qsizetype step = sbpl * m.ay + 4 * m.ax;
                    for (int x = tx; x < xEnd; ++x, from += step)
                        std::memcpy(out + x, sbits + from, 4);
                }
            }
        }
    });
    return dst;
}

} // namespace

bool BitmapTransform::orientationSwapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

QImage BitmapTransform::applyExifOrientation(const QImage &image, int orientation)
{
    // Orientation 1, any value outside 2–8, and a null image all return the image itself, with no
    // new buffer.
    if (orientation < 2 || orientation > 8 || image.isNull())
        return image;
    QImage src = image;
    // Other 32-bit formats are kept as they are, since remap copies whole pixels without looking
    // at channels.
    if (src.depth() != 32)
        src = src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return remap(src, orientation);
}

QImage BitmapTransform::rotateClockwise(const QImage &image, int turns)
{
    // Brings any count into 0–3: −1 becomes 3 and 5 becomes 1. Zero turns maps to orientation 1,
    // which returns the image unchanged.
    turns = ((turns % 4) + 4) % 4;
    static const int orientationForTurns[4] = {1, 6, 3, 8};
    return applyExifOrientation(image, orientationForTurns[turns]);
}

QImage BitmapTransform::scaled(const QImage &image, int width, int height)
{
    if (image.isNull() || width <= 0 || height <= 0)
        return {};
    QImage src = image;
    if (src.format() != QImage::Format_ARGB32_Premultiplied)
        src = src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // At the same size the result is still a separate, premultiplied copy.
    if (src.width() == width && src.height() == height)
        return src.copy();
    // Only when both sides drop below three quarters, for example 4000×3000 to 1000×750. Qt's
    // result is converted back if Qt chose another format.
    if (qint64(width) * 4 < qint64(src.width()) * 3 && qint64(height) * 4 < qint64(src.height()) * 3) {
        QImage out = src.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!out.isNull() && out.format() != QImage::Format_ARGB32_Premultiplied)
            out.convertTo(QImage::Format_ARGB32_Premultiplied);
        return out;
    }
    QImage dst = ImageBuffer::allocate(width, height);
    if (dst.isNull())
        return {};
    uchar *bits = dst.bits();
    const qsizetype bpl = dst.bytesPerLine();
    const QRectF target(0, 0, width, height);
    // Smooth sampling costs several times a copy per pixel: tile-sized
    // pictures already pay for the threads.
    parallelRows(height, (long long)width * height * 4, [&](int first, int end) {
        // Each band paints the whole picture through its own window of rows.
        QImage band(bits + bpl * first, width, end - first, bpl, QImage::Format_ARGB32_Premultiplied);
        // Clearing first and then drawing with the Source mode makes every pixel come straight
        // from the scaled picture, with nothing blended over what the buffer held.
        band.fill(Qt::transparent);
        QPainter p(&band);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // The band's row 0 is destination row `first`, so the painter shifts up by `first`. The
        // full-size drawing is clipped to the band's own rows.
        p.translate(0, -first);
        p.drawImage(target, src);
    });
    return dst;
}

} // namespace platform
