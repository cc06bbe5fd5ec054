#include "platform/render/ParallelPaint.h"

#include "platform/ThreadPools.h"
#include "platform/imaging/ParallelRows.h"

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <atomic>
#include <limits>

namespace platform {

namespace {
// Qt's raster engine hands a fill of 96 spans or more to its own thread
// pool and waits for it. A thread that must keep to itself (a batch's
// worker, whose neighbours have the other cores) paints in strips of rows
// too few for that: the pool's threads would take the cores from the other
// workers, and the pixels from this core's cache.
constexpr int kSerialStripRows = 32;
// Bands thinner than this cost more in set-up than they save.
constexpr int kMinBandRows = 48;
std::atomic<bool> s_enabled{true};
std::atomic<int> s_bands{0};
} // namespace

void ParallelPaint::setEnabled(bool on)
{
    s_enabled = on;
}

bool ParallelPaint::isEnabled()
{
    return s_enabled;
}

void ParallelPaint::setBandsForTesting(int bands)
{
    s_bands = std::max(0, bands);
}

std::optional<QRectF> ParallelPaint::rectangularClip(const QPainterPath &path)
{
    if (path.elementCount() != 5 && path.elementCount() != 4)
        return std::nullopt;
    const QPolygonF poly = path.toFillPolygon();
    const QRectF bounds = poly.boundingRect();
    for (const QPointF &p : poly) {
        const bool onX = qFuzzyCompare(p.x() + 1, bounds.left() + 1) || qFuzzyCompare(p.x() + 1, bounds.right() + 1);
        const bool onY = qFuzzyCompare(p.y() + 1, bounds.top() + 1) || qFuzzyCompare(p.y() + 1, bounds.bottom() + 1);
        if (!onX || !onY)
            return std::nullopt;
    }
    return bounds;
}

bool ParallelPaint::paintInStrips(QPainter &target, const QRect &region, const Draw &draw)
{
    if (region.isEmpty())
        return true;
    if (region.height() <= kSerialStripRows)
        return false;
    const QTransform world = target.worldTransform();
    const bool clipped = target.hasClipping();
    for (int b0 = region.top(), end = region.top() + region.height(); b0 < end; b0 += kSerialStripRows) {
        target.save();
        target.resetTransform();
        target.setClipRect(QRect(region.left(), b0, region.width(), std::min(kSerialStripRows, end - b0)),
                           clipped ? Qt::IntersectClip : Qt::ReplaceClip);
        target.setWorldTransform(world);
        draw(target);
        target.restore();
    }
    return true;
}

bool ParallelPaint::paint(QPainter &target, const QRect &area, const Draw &draw)
{
    if (!s_enabled || !target.isActive() || !draw)
        return false;
    const bool serial = rowsRunSerially();
    QPaintDevice *device = target.device();
    if (!device || device->devType() != QInternal::Image
        || (!serial && s_bands == 0 && poolThreadCount(Pool::Parallel) < 2))
        return false;
    QImage &image = *static_cast<QImage *>(device);
    if (image.format() != QImage::Format_ARGB32_Premultiplied || image.devicePixelRatio() != 1.0)
        return false;
    // Only the world transform may stand between the painter and the pixels.
    if (target.viewTransformEnabled() || target.deviceTransform() != target.worldTransform())
        return false;
    // Qt works out aliased edges, pictures drawn unsmoothed and turned
    // drawings from the bounds of the clip, which are each band's own.
    const QPainter::RenderHints hints = target.renderHints();
    if (!hints.testFlag(QPainter::Antialiasing) || !hints.testFlag(QPainter::SmoothPixmapTransform)
        || target.worldTransform().isRotating())
        return false;
    // The strips are clipped on the target itself, whatever clip it has:
    // no need to look into it (which costs more than the drawing for a path).
    if (serial)
        return paintInStrips(target, area.intersected(image.rect()), draw);
    // Too little to share out: said before looking into the clip, which
    // costs more than drawing a small picture (a moulding's tile) when it
    // is a path.
    const QRect region = area.intersected(image.rect());
    if (!region.isEmpty()
        && (qint64(region.width()) * region.height() < kMinPixels || region.height() < 2 * kMinBandRows))
        return false;
    std::optional<QRectF> clipRect;
    if (target.hasClipping()) {
        // The clip's path has whole pixels, rounded outwards; the painter
        // clips to the rect as it was given, rounded to the nearest pixel.
        if (!rectangularClip(target.clipPath()))
            return false;
        clipRect = target.clipBoundingRect();
    }
    if (region.isEmpty())
        return true;

    const QTransform world = target.worldTransform();
    const QPainter::CompositionMode mode = target.compositionMode();
    const qreal opacity = target.opacity();
    const QPen pen = target.pen();
    const QBrush brush = target.brush();
    const QPointF brushOrigin = target.brushOrigin();
    uchar *bits = image.bits();
    const qsizetype bpl = image.bytesPerLine();
    const int rows = region.height();
    const int bands = s_bands > 0 ? std::min<int>(s_bands, rows)
                                  : std::clamp(rows / kMinBandRows, 1, poolThreadCount(Pool::Parallel) * 2);

    const auto paintBand = [&](int band) {
        const int b0 = region.top() + int(qint64(rows) * band / bands);
        const int b1 = region.top() + int(qint64(rows) * (band + 1) / bands);
        // The whole picture, as one painter has it: only the clip is the band's.
        QImage whole(bits, image.width(), image.height(), bpl, QImage::Format_ARGB32_Premultiplied);
        // The engine's own bounds are the band's rows, so a path (a fill, a
        // clip the drawing sets) is scanned there only, not over its whole
        // height in every band. Qt scans each row alike whatever those
        // bounds, and still clips thin lines to the whole picture.
        if (QPaintEngine *engine = whole.paintEngine())
            engine->setSystemClip(QRegion(0, b0, image.width(), b1 - b0));
        QPainter p(&whole);
        p.setRenderHints(hints);
        p.setCompositionMode(mode);
        p.setOpacity(opacity);
        p.setPen(pen);
        p.setBrush(brush);
        p.setBrushOrigin(brushOrigin);
        p.setWorldTransform(world);
        if (clipRect)
            p.setClipRect(*clipRect);
        p.resetTransform();
        p.setClipRect(QRect(region.left(), b0, region.width(), b1 - b0),
                      clipRect ? Qt::IntersectClip : Qt::ReplaceClip);
        p.setWorldTransform(world);
        draw(p);
    };
    if (bands == 1)
        paintBand(0);
    else
        parallelRows(bands, std::numeric_limits<long long>::max(), [&](int first, int end) {
            for (int band = first; band < end; ++band)
                paintBand(band);
        });
    return true;
}

} // namespace platform
