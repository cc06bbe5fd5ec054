// What a design costs to draw, bounded before it is drawn: the least photo
// its frames leave seen, and the reasons not to draw it into a photo's picture
// (its memory, its texts once filled, the area its shadows are worked out over).
#include "design/KTTemplateRenderer.h"

#include "design/KTFrameLayer.h"
#include "design/KTImageLayer.h"
#include "design/KTPreparedPictureCache.h"
#include "design/KTTextOverlayLayer.h"
#include "design/VLImage.h"
#include "platform/imaging/ImageDecoder.h"
#include "platform/imaging/ParallelRows.h"
#include "platform/render/DrawingContext.h"
#include "platform/render/RenderBand.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

std::optional<int> KTTemplateRenderer::coveredDepth(const KTTemplate &d, const QSize &photo, bool *framed,
                                                    bool drawnWhole)
{
    *framed = false;
    // The design round a blank photo of that size, drawn without it: what
    // the layers paint over the photo is what hides it.
    const std::shared_ptr<KTTemplate> probe = d.copyForRendering();
    const auto layer = probe->photoLayer();
    QImage blank(photo, QImage::Format_ARGB32_Premultiplied);
    if (!layer || blank.isNull())
        return std::nullopt;
    blank.fill(Qt::white);
    layer->setImage(VLImage::initWithBitmapContext(blank));
    layer->resetCropSetting();
    probe->m_exportMode = true;
    probe->m_photoLeftOut = true;
    const QSize size = probe->framedPixelSize();
    *framed = size != photo;
    const QRectF whole(QPointF(0, 0), QSizeF(size));
    const QRectF fitted = fittedImageRect(*probe, whole, false, true);
    const QRectF r = layer->drawnRectForRect(fitted);
    QRect area = QRect(int(r.x()), size.height() - int(r.y() + r.height()), int(r.width()), int(r.height()))
                     .intersected(QRect(QPoint(0, 0), size));
    // Only the photo's rows are drawn, and only the layers that may reach
    // them: wide frames drawn whole at 512 pixels took hundreds of
    // megabytes. Rows past each end keep the band's pixels those of a whole
    // drawing.
    constexpr int kMargin = 8;
    const int first = drawnWhole ? 0 : std::max(0, area.top() - kMargin);
    const int rows = drawnWhole ? size.height() : std::min(size.height(), area.bottom() + 1 + kMargin) - first;
    if (!drawnWhole) {
        QRectF i = fitted;
        for (qsizetype n = probe->m_layers.size() - 1; n >= 0 && !i.isNull(); --n) {
            const LayerPtr &each = probe->m_layers.at(n);
            if (each->hidden() && !KTTemplate::isImageLayer(each.get()))
                continue;
            const auto *frame = qobject_cast<const KTFrameLayer *>(each.get());
            const double apart =
                std::min({r.left() - i.left(), i.right() - r.right(), r.top() - i.top(), i.bottom() - r.bottom()});
            if (frame && !each->hidden() && frame->inwardReachForRect(i) + 2 < apart)
                probe->m_layersLeftOut.insert(each.get());
            i = each->resultingRectForRect(i);
        }
    }
    QImage canvas(size.width(), std::max(rows, 1), QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return std::nullopt;
    canvas.fill(Qt::transparent);
    if (drawnWhole) {
        platform::DrawingContext context(canvas);
        probe->drawToRect(whole, true, true, nullptr, true);
    } else {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.translate(0, -first);
        const platform::RenderBand window(&canvas, first, size.width(), size.height());
        platform::DrawingContext context(painter, size.height());
        probe->drawToRect(whole, true, true, nullptr, true);
    }
    area.translate(0, -first);
    // The least inset inside which nothing covers more than half a pixel
    // (a shadow falling on the photo leaves it seen).
    const auto clear = [&canvas](const QRect &inside) {
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(canvas.constScanLine(y));
            for (int x = inside.left(); x <= inside.right(); ++x) {
                if (qAlpha(row[x]) >= 128)
                    return false;
            }
        }
        return true;
    };
    for (int k = 0; 2 * k < std::min(area.width(), area.height()); ++k) {
        if (clear(area.adjusted(k, k, -k, -k)))
            return k;
    }
    return std::nullopt;
}

std::optional<QSize> KTTemplateRenderer::leastPhotoSizeShown(const KTTemplate &d, double mostProbeAspect,
                                                             bool drawnWhole)
{
    // Layers grow with the photo, but for their least widths and their
    // rounding to whole pixels: a photo whose shorter side reaches this is
    // shown as every larger one is, which is what a smaller one is held to
    // (its layers covering it no deeper in proportion, give or take a pixel).
    constexpr int kShownSide = 512;
    const auto layer = d.photoLayer();
    if (!layer || !layer->image() || layer->hidden())
        return std::nullopt;
    const QSize own = layer->croppedRect().size().toSize();
    const int shorter = std::min(own.width(), own.height());
    if (own.isEmpty() || shorter >= kShownSide)
        return std::nullopt;
    const auto proportionalTo = [shorter](const QSize &like, int side) {
        const double scale = double(side) / shorter;
        return QSize(std::max(1, int(std::lround(like.width() * scale))),
                     std::max(1, int(std::lround(like.height() * scale))));
    };
    const auto proportional = [&](int side) { return proportionalTo(own, side); };
    // The layers' widths follow the shorter side, so a long strip is probed
    // as a shorter one of the same height: drawn whole at 512 pixels, a
    // 10000 x 14 banner would take gigabytes.
    const int longest = int(std::min(double(std::max(own.width(), own.height())), shorter * mostProbeAspect));
    const QSize probed = own.width() >= own.height() ? QSize(longest, own.height()) : QSize(own.width(), longest);
    const auto probe = [&](int side) { return proportionalTo(probed, side); };
    bool framedThen = false;
    const std::optional<int> shown = coveredDepth(d, probe(kShownSide), &framedThen, drawnWhole);
    // A design that hides any photo is none of this check's business.
    if (!shown)
        return std::nullopt;
    // A design whose borders round away to nothing shows no frame at all.
    const auto showsSide = [&](int side) {
        bool framed = false;
        const std::optional<int> depth = coveredDepth(d, probe(side), &framed, drawnWhole);
        return depth && *depth <= double(*shown) * side / kShownSide + 1 && framed == framedThen;
    };
    if (showsSide(shorter))
        return std::nullopt;
    int low = shorter;
    int high = kShownSide;
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        (showsSide(middle) ? high : low) = middle;
    }
    return proportional(high);
}

double KTTemplateRenderer::drawnRowsBytes(const QSize &size, bool inBands)
{
    // Whole, or a few bands of them, and a shadow's group as large again.
    const int bandRows = platform::rowsRunSerially() ? kWorkerRows : kRows;
    const double rows =
        inBands ? double(std::min(size.height(), bandRows) + 2 * kPad) * kMostBandsInFlight : double(size.height());
    return 4.0 * size.width() * rows * 2;
}

qint64 KTTemplateRenderer::preparedPicturesLimit(const KTTemplate &d, const QSize &size)
{
    // Each layer keeps what its pictures take, up to an allowance, as when
    // each had a cache of its own: held to one allowance for them all, wide
    // mouldings prepared their outer sides again for every band. All
    // together keep no more than half the memory the drawing's rows leave.
    const double room = double(platform::ImageDecoder::machineMemory()) - drawnRowsBytes(size, true);
    const qint64 fitted = room > 0 ? qint64(room / 2) : 0;
    const qint64 allowance = KTPreparedPictureCache::layerAllowance();
    QRectF i = fittedImageRect(d, QRectF(0, 0, size.width(), size.height()), false, true);
    qint64 total = 0;
    for (qsizetype n = d.m_layers.size() - 1; n >= 0 && !i.isNull(); --n) {
        const LayerPtr &layer = d.m_layers.at(n);
        if (layer->hidden() && !KTTemplate::isImageLayer(layer.get()))
            continue;
        total += std::min(allowance, layer->preparedBytesForRect(i));
        i = layer->resultingRectForRect(i);
    }
    return std::min(std::max(allowance, total), fitted);
}

QString KTTemplateRenderer::reasonNotToDraw(const KTTemplate &d, const QSize &size, bool inBands)
{
    if (size.isEmpty())
        return QString();
    const double needed = drawnRowsBytes(size, inBands);
    const qint64 memory = platform::ImageDecoder::machineMemory();
    if (size.width() >= kMostWholePixels || size.height() >= kMostWholePixels)
        return QStringLiteral("it frames the photo into a picture of more than %1 pixels a side, far more than any "
                              "memory holds")
            .arg(kMostWholePixels, 0, 'f', 0);
    if (needed > double(memory))
        return QStringLiteral("it frames the photo into a picture of %1 \u00d7 %2 pixels, which needs about %3 of "
                              "memory to draw, more than the %4 Kantelo can have now")
            .arg(size.width())
            .arg(size.height())
            .arg(platform::ImageDecoder::memoryText(needed), platform::ImageDecoder::memoryText(double(memory)));

    qsizetype characters = 0;
    qsizetype lineBreaks = 0;
    for (const LayerPtr &layer : d.m_layers) {
        const auto *text = qobject_cast<const KTTextOverlayLayer *>(layer.get());
        if (!text || text->hidden())
            continue;
        qsizetype breaks = 0;
        characters += text->filledLength(KTTemplate::kMaxDrawnTextLength - characters, &breaks);
        lineBreaks += breaks;
        if (characters > KTTemplate::kMaxDrawnTextLength)
            return QStringLiteral("its texts hold more than the %1 characters a design may draw, once their "
                                  "placeholders are filled from the photo")
                .arg(KTTemplate::kMaxDrawnTextLength);
        if (lineBreaks > KTTemplate::kMaxDrawnTextLines)
            return QStringLiteral("its texts hold more than the %1 line breaks a design may draw, once their "
                                  "placeholders are filled from the photo")
                .arg(KTTemplate::kMaxDrawnTextLines);
    }

    // Each shadow is worked out over the area it may fall on, as drawToRect
    // walks the layers.
    const QRectF canvas(0, 0, size.width(), size.height());
    QRectF i = fittedImageRect(d, canvas, false, true);
    double shadowed = 0;
    for (qsizetype n = d.m_layers.size() - 1; n >= 0 && !i.isNull(); --n) {
        const LayerPtr &layer = d.m_layers.at(n);
        if (layer->hidden() && !KTTemplate::isImageLayer(layer.get()))
            continue;
        const QRectF outer = layer->resultingRectForRect(i);
        const auto *frame = qobject_cast<const KTFrameLayer *>(layer.get());
        if (frame && !layer->hidden() && frame->shouldDrawShadow()) {
            const QRectF falls = frame->rectWithShadowForRect(outer).intersected(canvas);
            shadowed += falls.width() * falls.height() / (canvas.width() * canvas.height());
        }
        i = outer;
    }
    if (shadowed > KTTemplate::kMaxShadowedArea)
        return QStringLiteral("its layers' shadows would be worked out over %1 times the picture's area, more than "
                              "the %2 times a design's may; turn some of them off")
            .arg(std::ceil(shadowed))
            .arg(KTTemplate::kMaxShadowedArea);
    return QString();
}
