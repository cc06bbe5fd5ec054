/*
 * Draws a mat as a coloured ring around a picture rect, each side's width a fraction of the rect's
 * shorter side, with an optional bevel along the inner edge and the layer's shadow behind the
 * ring. resultingRectForRect grows the rect by the four widths. drawLayerForRect snaps the outer
 * and inner rects to whole pixels, keeps them for isHitAtPoint and copyForRendering, then fills
 * the bevel and the ring. The setters clamp the widths and announce each key, and the two key-path
 * sets map those keys to a full or a fast redraw. encode and decode carry the colours, the opacity
 * and the widths through the keyed archive.
 */
#include "design/KTColorMatLayer.h"

#include "design/KTFrameColorSettings.h"
#include "design/KTTemplate.h"
#include "design/VLImage.h"
#include "kit/ImageAdditions.h"
#include "kit/VLValueAdditions.h"
#include "platform/archive/Color.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedClassRegistry.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/archive/TypedStreamColor.h"
#include "platform/render/DrawingContext.h"
#include "stores/Frame.h"

#include <QColorSpace>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Grows a rect outward to whole pixels; a rect with no width or height gives an empty one. For
// (0.3, 1.7, 2 × 1): left 0, top 1, right ceil(2.3) = 3, bottom ceil(2.7) = 3, giving (0, 1, 3 ×
// 2).
QRectF integralRect(const QRectF &r)
{
    if (r.width() <= 0 || r.height() <= 0)
        return QRectF();
    const double x0 = std::floor(r.left());
    const double y0 = std::floor(r.top());
    return QRectF(x0, y0, std::ceil(r.right()) - x0, std::ceil(r.bottom()) - y0);
}

// Inside with the low edges, outside with the high ones (y-up rects).
bool pointInRect(const QPointF &p, const QRectF &r)
{
    // Half-open, so a point on the shared edge of two touching rects falls in exactly one of them.
    return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

double clampWidth(double width, double maximum)
{
    // NaN becomes 0; infinities clamp to 0 or `maximum`.
    return std::isnan(width) ? 0.0 : std::clamp(width, 0.0, maximum);
}

std::optional<QColor> colorOf(const QVariant &value)
{
    // Only a value holding a platform::Color gives a colour; a missing key or any other type gives
    // none.
    if (value.userType() != qMetaTypeId<platform::Color>())
        return std::nullopt;
    return value.value<platform::Color>().toQColor();
}

} // namespace

KTColorMatLayer::KTColorMatLayer()
{
    // A new mat draws its shadow until told otherwise.
    setControlNibName(QString::fromLatin1(kControlNibName));
    setLayerName(QString::fromLatin1(kDefaultLayerName));
    setDropShadow(true);
}

KTColorMatLayer::~KTColorMatLayer() = default;

QSet<QString> KTColorMatLayer::keyPathsForValuesAffectingLayerChanged() const
{
    // These two change what is drawn beyond the ring's colours and sizes, so they mark the whole
    // layer changed.
    static const QSet<QString> keys{QStringLiteral("dropShadow"), QStringLiteral("hidden")};
    return keys;
}

QSet<QString> KTColorMatLayer::keyPathsForValuesAffectingLayerChangedFastRedraw() const
{
    // Colour, opacity, shadow length and width changes only need the faster redraw.
    static const QSet<QString> keys{QStringLiteral("shadowLength"), QStringLiteral("opacity"),
                                    QStringLiteral("matColor"),     QStringLiteral("bevelWidth"),
                                    QStringLiteral("bevelColor"),   QStringLiteral("leftWidth"),
                                    QStringLiteral("rightWidth"),   QStringLiteral("topWidth"),
                                    QStringLiteral("bottomWidth")};
    return keys;
}

bool KTColorMatLayer::loadImages()
{
    // Marked loaded before reading, so a frame without a readable mat colour attribute still
    // counts as loaded and keeps the current colour.
    setImagesLoaded(true);
    if (Frame *frame = theFrame()) {
        const QByteArray data = frame->valueForAttribute(QString::fromLatin1(kMatColorAttribute)).toByteArray();
        if (const std::optional<platform::Color> color = platform::colorFromArchivedData(data))
            setMatColor(color->toQColor());
    }
    return true;
}

QRectF KTColorMatLayer::resultingRectForRect(const QRectF &r) const
{
    // Widths are fractions of the shorter side, and rects are y-up, so the bottom width moves y
    // down. For 100 × 50 with leftWidth 0.1: m = 50, and the outer rect starts 5 to the left.
    const double m = std::min(r.width(), r.height());
    return QRectF(r.x() - m_leftWidth * m, r.y() - m_bottomWidth * m, r.width() + (m_leftWidth + m_rightWidth) * m,
                  r.height() + (m_bottomWidth + m_topWidth) * m);
}

double KTColorMatLayer::inwardReachForRect(const QRectF &r) const
{
    // The ring between the outer rect and `r`, both to whole pixels, and the
    // bevel along its inner edge.
    const QRectF outer = resultingRectForRect(r);
    // How far any outer edge falls inside `r`; with non-negative widths the outer rect contains
    // `r`, so this is 0.
    const double inside = std::max(
        {outer.left() - r.left(), r.right() - outer.right(), outer.top() - r.top(), r.bottom() - outer.bottom(), 0.0});
    // Half the bevel on the shorter side: 100 × 50 with bevelWidth 0.02 gives 0.5.
    const double bevel = std::max(0.0, std::min(r.width(), r.height()) * m_bevelWidth * 0.5);
    // Two more pixels cover the snapping to whole pixels, then the reach of a shadow cast from the
    // snapped outer rect.
    return inside + bevel + 2 + shadowReachForRect(integralRect(outer));
}

void KTColorMatLayer::drawLayerForRect(const QRectF &r, bool highQuality, bool)
{
    const QRectF outer = integralRect(resultingRectForRect(r));
    // Both rects are kept before the context check, so hit testing follows the latest layout even
    // when nothing is drawn.
    m_drawRectOutside = outer;
    // The half-pixel inset keeps rounding from widening the hole. For r = (10.2, 10.2, 20 × 20):
    // the edges become 10.7 and 29.7, which snap to (10, 10, 20 × 20); without the inset the right
    // edge 30.2 would snap to 31.
    const QRectF inner = integralRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
    m_drawRectInside = inner;
    platform::DrawingContext *ctx = platform::DrawingContext::current();
    if (!ctx)
        return;

    const KTTemplate *design = inTemplate();
    // Without a template the light comes from 180° with offset 0.2.
    const double a = (design ? design->shadowAngle() : 180.0) * kDegreesToRadians;
    const double o = design ? design->shadowOffset() : 0.2;
    if (m_bevelWidth > 0 && !inner.isEmpty()) {
        using NSBezierPathVLExtensions::bezierPathForBevelWithBasePointBaseLengthWidthAndSide;
        using NSColorVLExtras::brightenColorBy;
        using NSColorVLExtras::darkenColorBy;
        // The side tints follow the shadow's direction. At 180° and 0.2: ks ≈ 0 and kc = -0.1.
        const double ks = std::sin(a) * o * 0.5;
        const double kc = std::cos(a) * o * 0.5;
        const double w = std::min(inner.width(), inner.height()) * m_bevelWidth * 0.5;
        const double x0 = inner.left();
        const double y0 = inner.top();
        // Left and bottom strips grow from the low corner and are darkened; the right and top
        // strips below are brightened by the same amounts.
        ctx->fillPath(bezierPathForBevelWithBasePointBaseLengthWidthAndSide(QPointF(x0, y0), inner.height(), w, 2),
                      darkenColorBy(m_bevelColor, ks));
        ctx->fillPath(bezierPathForBevelWithBasePointBaseLengthWidthAndSide(QPointF(x0, y0), inner.width(), w, 1),
                      darkenColorBy(m_bevelColor, kc));
        ctx->fillPath(bezierPathForBevelWithBasePointBaseLengthWidthAndSide(QPointF(inner.right(), y0),
                                                                            inner.height(), w, 3),
                      brightenColorBy(m_bevelColor, ks));
        ctx->fillPath(bezierPathForBevelWithBasePointBaseLengthWidthAndSide(QPointF(x0, inner.bottom()),
                                                                            inner.width(), w, 0),
                      brightenColorBy(m_bevelColor, kc));
    }

    drawWithShadowInRect(outer, highQuality, false, outer, [&] {
        QColor color = m_matColor.toRgb();
        // A non-finite opacity draws opaque; any other value is clamped to 0–1.
        color.setAlphaF(float(std::isfinite(m_opacity) ? std::clamp(m_opacity, 0.0, 1.0) : 1.0));
        QPainterPath ring;
        // Odd-even filling of the outer and inner rects fills only the band between them, leaving
        // the picture's area untouched.
        ring.setFillRule(Qt::OddEvenFill);
        ring.addRect(outer);
        ring.addRect(inner);
        ctx->fillPath(ring, color);
    });
}

QImage KTColorMatLayer::iconOfSize(const QSizeF &size)
{
    if (!imagesLoaded())
        loadImages();
    // The icon is the mat colour over the whole square, with a notch a quarter of each side wide
    // cut at the corner (0.75·w, 0).
    return VLKit::imageWithSize(size, QColorSpace(QColorSpace::SRgb), [&] {
        platform::DrawingContext *ctx = platform::DrawingContext::current();
        if (!ctx)
            return;
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        path.addRect(QRectF(0, 0, size.width(), size.height()));
        path.addRect(QRectF(0.75 * size.width(), 0, 0.25 * size.width(), 0.25 * size.height()));
        ctx->fillPath(path, m_matColor);
    });
}

void KTColorMatLayer::updateIcon()
{
    setIcon(VLImage::initWithNSImage(iconOfSize(QSizeF(76, 76)), 0));
}

bool KTColorMatLayer::validateValue(QVariant &value, const QString &keyPath) const
{
    // Side and bevel widths are forced into their ranges; opacity and shadow length follow the
    // frame colour settings' rules. The value is never refused.
    if (keyPath == QLatin1String("leftWidth") || keyPath == QLatin1String("rightWidth")
        || keyPath == QLatin1String("topWidth") || keyPath == QLatin1String("bottomWidth"))
        value = NSNumberVLExtras::numberEnforcedBetweenAnd(value, 0, kMaxSideWidth);
    else if (keyPath == QLatin1String("bevelWidth"))
        value = NSNumberVLExtras::numberEnforcedBetweenAnd(value, 0, kMaxBevelWidth);
    else if (keyPath == QLatin1String("opacity") || keyPath == QLatin1String("shadowLength"))
        KTFrameColorSettings::validateValue(value, keyPath);
    return true;
}

void KTColorMatLayer::applySettingsFromLayer(const KTFrameLayer &other)
{
    KTFrameLayer::applySettingsFromLayer(other);
    // Only another colour mat has these settings; for any other layer only the base settings are
    // applied.
    const auto *mat = qobject_cast<const KTColorMatLayer *>(&other);
    if (!mat)
        return;
    setOpacity(mat->opacity());
    setBevelWidth(mat->bevelWidth());
    setBottomWidth(mat->bottomWidth());
    setRightWidth(mat->rightWidth());
    setLeftWidth(mat->leftWidth());
    setTopWidth(mat->topWidth());
    setBevelColor(mat->bevelColor());
}

bool KTColorMatLayer::isHitAtPoint(const QPointF &point) const
{
    // Uses the rects of the last draw; before any draw both are empty, so nothing hits.
    return pointInRect(point, m_drawRectOutside) && !pointInRect(point, m_drawRectInside);
}

QVariantMap KTColorMatLayer::reportForRealSize(const QSizeF &size) const
{
    // All sizes are in the units of `size`, scaled by its shorter side, as in
    // resultingRectForRect.
    const double m = std::min(size.width(), size.height());
    QVariantMap report;
    report.insert(QStringLiteral("Icon"), const_cast<KTColorMatLayer *>(this)->iconOfSize(QSizeF(72, 72)));
    report.insert(QStringLiteral("Title"), theFrame() ? theFrame()->name() : QString());
    report.insert(QStringLiteral("Size"), resultingRectForRect(QRectF(QPointF(0, 0), size)).size());
    report.insert(QStringLiteral("OverWidth"), m_bevelWidth * m);
    report.insert(QStringLiteral("TopWidth"), m_topWidth * m);
    report.insert(QStringLiteral("BottomWidth"), m_bottomWidth * m);
    report.insert(QStringLiteral("LeftWidth"), m_leftWidth * m);
    report.insert(QStringLiteral("RightWidth"), m_rightWidth * m);
    return report;
}

void KTColorMatLayer::setMatColor(const QColor &color)
{
    m_matColor = color;
    didChangeValueForKey(QStringLiteral("matColor"));
}

void KTColorMatLayer::setOpacity(double opacity)
{
    m_opacity = opacity;
    didChangeValueForKey(QStringLiteral("opacity"));
}

void KTColorMatLayer::setBevelColor(const QColor &color)
{
    m_bevelColor = color;
    didChangeValueForKey(QStringLiteral("bevelColor"));
}

void KTColorMatLayer::setBevelWidth(double width)
{
    m_bevelWidth = clampWidth(width, kMaxBevelWidth);
    didChangeValueForKey(QStringLiteral("bevelWidth"));
}

void KTColorMatLayer::setSide(double &field, double width, const char *key)
{
    // One path for all four sides, so each one is clamped and its key (one of the fast-redraw
    // keys) is announced.
    field = clampWidth(width, kMaxSideWidth);
    didChangeValueForKey(QString::fromLatin1(key));
}

void KTColorMatLayer::setLeftWidth(double width)
{
    setSide(m_leftWidth, width, "leftWidth");
}

void KTColorMatLayer::setRightWidth(double width)
{
    setSide(m_rightWidth, width, "rightWidth");
}

void KTColorMatLayer::setTopWidth(double width)
{
    setSide(m_topWidth, width, "topWidth");
}

void KTColorMatLayer::setBottomWidth(double width)
{
    setSide(m_bottomWidth, width, "bottomWidth");
}

std::shared_ptr<KTLayer> KTColorMatLayer::copyForRendering() const
{
    auto copy = std::make_shared<KTColorMatLayer>();
    copy->copyFrameFieldsFrom(*this);
    copy->m_matColor = m_matColor;
    copy->m_opacity = m_opacity;
    copy->m_bevelColor = m_bevelColor;
    // The drawn rects go with the copy, so hit tests on it match what was last drawn.
    copy->m_drawRectOutside = m_drawRectOutside;
    copy->m_drawRectInside = m_drawRectInside;
    copy->m_bevelWidth = m_bevelWidth;
    copy->m_leftWidth = m_leftWidth;
    copy->m_rightWidth = m_rightWidth;
    copy->m_topWidth = m_topWidth;
    copy->m_bottomWidth = m_bottomWidth;
    return copy;
}

// --- archive ---

void KTColorMatLayer::encode(platform::KeyedArchiver &coder) const
{
    KTFrameLayer::encode(coder);
    coder.encodeObject(QVariant::fromValue(platform::Color::fromQColor(m_matColor)), QStringLiteral("matColor"));
    coder.encodeObject(QVariant::fromValue(platform::Color::fromQColor(m_bevelColor)), QStringLiteral("bevelColor"));
    KTFrameColorSettings::encodeOpacity(coder, m_opacity);
    // Widths are archived as floats, so a round trip may lose double precision.
    coder.encodeFloat(float(m_bevelWidth), QStringLiteral("bevelWidth"));
    coder.encodeFloat(float(m_leftWidth), QStringLiteral("leftWidth"));
    coder.encodeFloat(float(m_rightWidth), QStringLiteral("rightWidth"));
    coder.encodeFloat(float(m_topWidth), QStringLiteral("topWidth"));
    coder.encodeFloat(float(m_bottomWidth), QStringLiteral("bottomWidth"));
}

void KTColorMatLayer::decode(platform::KeyedUnarchiver &coder)
{
    KTFrameLayer::decode(coder);
    setControlNibName(QString::fromLatin1(kControlNibName));
    // The archived colours replace the frame's; a missing one keeps what the
    // layer has.
    if (const std::optional<QColor> mat = colorOf(coder.decodeObjectForKey(QStringLiteral("matColor"))))
        m_matColor = *mat;
    if (const std::optional<QColor> bevel = colorOf(coder.decodeObjectForKey(QStringLiteral("bevelColor"))))
        m_bevelColor = *bevel;
    m_opacity = KTFrameColorSettings::decodeOpacity(coder);
    const double bevel = coder.decodeFloatForKey(QStringLiteral("bevelWidth"));
    // A non-finite bevel width decodes as 0.02.
    m_bevelWidth = std::isfinite(bevel) ? bevel : 0.02;
    // The side widths go through their setters, so archived values are clamped and announced.
    setLeftWidth(coder.decodeFloatForKey(QStringLiteral("leftWidth")));
    setRightWidth(coder.decodeFloatForKey(QStringLiteral("rightWidth")));
    setTopWidth(coder.decodeFloatForKey(QStringLiteral("topWidth")));
    setBottomWidth(coder.decodeFloatForKey(QStringLiteral("bottomWidth")));
}

void KTColorMatLayer::registerArchiveClass()
{
    static std::once_flag once;
    // call_once means repeated calls register the class only once, under its own name.
    std::call_once(once, [] {
        platform::KeyedClassRegistry::shared().registerClass<KTColorMatLayer>(QStringLiteral("KTColorMatLayer"));
    });
}
