/*
 * Implements the shared machinery of frame layers. It builds a layer of the right kind from a
 * library frame through the layer kind registry, works out the drop shadow's offset, blur and
 * reach from the design's angle and offset, and wraps drawing either with the shadow set or as an
 * eraser. It archives the link to the library frame as a GUID and looks the frame up again on
 * decoding. Icons are drawn by placing the layer alone in a throwaway design. The warning poster
 * is process-wide and guarded by a mutex, and the placeholder pictures are built once and cached.
 */
#include "design/KTFrameLayer.h"

#include "design/KTLayerKinds.h"
#include "design/KTTemplate.h"
#include "design/VLImage.h"
#include "kit/ImageAdditions.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/imaging/DecodeErrors.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/render/DrawingContext.h"
#include "stores/Frame.h"
#include "stores/FrameAttribute.h"
#include "stores/FrameCollection.h"
#include "stores/FrameImage.h"
#include "stores/FrameSet.h"
#include "stores/FrameType.h"

#include <QColorSpace>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A function-local static, built on first use, so any static initializer may lock it; it guards
// only the warning poster.
QMutex &posterLock()
{
    static QMutex lock;
    return lock;
}

KTFrameLayer::WarningPoster &warningPoster()
{
    static KTFrameLayer::WarningPoster poster;
    return poster;
}

// Non-numbers and infinities give the fallback, e.g. finiteOr(NaN, 1.0) is 1.0, while finite
// values, negative ones included, pass through.
double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

QImage resourceImage(const char *name)
{
    const QString path = platform::Bundle::pathForResource(QString::fromLatin1(name), QStringLiteral("png"));
    if (path.isEmpty())
        return QImage();
    QImage image(path);
    if (!image.isNull())
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return image;
}

// The library draws its frames' icons through frame layers from the start.
[[maybe_unused]] const bool s_iconBuilderInstalled = [] {
    // Runs at static initialization; installLibraryIconBuilder guards itself, so a later explicit
    // call changes nothing.
    KTFrameLayer::installLibraryIconBuilder();
    return true;
}();

} // namespace

KTFrameLayer::KTFrameLayer()
{
    // Routes the base's hidden change through the key sets, so a subclass that lists "hidden" gets
    // its redraw signal.
    connect(this, &KTLayer::hiddenChanged, this, [this] { didChangeValueForKey(QStringLiteral("hidden")); });
}

KTFrameLayer::~KTFrameLayer() = default;

QString KTFrameLayer::description() const
{
    // Each link of frame, set and collection may be absent; a missing one prints "(null)" rather
    // than stopping.
    const FrameSet *set = m_theFrame ? m_theFrame->frameset() : nullptr;
    const FrameCollection *collection = set ? set->framecollection() : nullptr;
    return QStringLiteral("%1 -- Collection %2, Set %3, frameName %4, images %5")
        .arg(KTLayer::description(), collection ? collection->name() : QStringLiteral("(null)"),
             set ? set->name() : QStringLiteral("(null)"),
             m_theFrame ? m_theFrame->name() : QStringLiteral("(null)"),
             m_imagesLoaded ? QStringLiteral("loaded") : QStringLiteral("not loaded"));
}

// Reports failure, so a layer of this bare class made from a frame or decoded is marked missing.
bool KTFrameLayer::loadImages()
{
    return false;
}

QImage KTFrameLayer::iconOfSize(const QSizeF &)
{
    return QImage();
}

bool KTFrameLayer::actAsMask() const
{
    return false;
}

bool KTFrameLayer::shouldDrawShadow() const
{
    const KTTemplate *design = inTemplate();
    // Both switches are needed: the layer's own setting and the design's, so a layer outside any
    // design casts no shadow.
    return m_dropShadow && design && design->drawShadows();
}

double KTFrameLayer::shadowLengthFactor() const
{
    // -1 when no shadow is drawn; otherwise, e.g., a length of 0.5 with a design offset of 1.2
    // gives 0.6.
    if (!shouldDrawShadow())
        return -1;
    return m_shadowLength * inTemplate()->shadowOffset();
}

QSizeF KTFrameLayer::shadowOffsetForRect(const QRectF &rect) const
{
    const KTTemplate *design = inTemplate();
    // With no design the angle is 180 degrees. For a 400 x 300 rect, scale 0.03 and factor 1, k =
    // 300 * 0.03 = 9; at 180 degrees sin is about 0 and cos is -1, so the offset is (0, -9).
    const double angle = (design ? design->shadowAngle() : 180.0) * kDegreesToRadians;
    const double k = std::min(rect.width(), rect.height()) * m_shadowOffsetScaleFactor * shadowLengthFactor();
    // 0 degrees points up (positive y), 180 down.
    return QSizeF(std::sin(angle) * k, std::cos(angle) * k);
}

double KTFrameLayer::shadowBlurRadiusForRect(const QRectF &rect) const
{
    // 1.5% of the short side: 4.5 for a 400 x 300 rect.
    return std::min(rect.width(), rect.height()) * kBlurPerShortSide;
}

QColor KTFrameLayer::shadowColor()
{
    return QColor::fromRgbF(0, 0, 0, 1.0f / 3.0f);
}

void KTFrameLayer::drawWithShadowInRect(const QRectF &rect, bool highQuality, bool withTransparencyLayer,
                                        const QRectF &transparencyRect, const std::function<void()> &block)
{
    // Without a current context the block still runs, just without the shadow.
    platform::DrawingContext *ctx = platform::DrawingContext::current();
    const bool shadow = ctx && shouldDrawShadow();
    bool layerBegun = false;
    if (shadow) {
        // The state is saved before the shadow and clip are set, and the transparency layer is
        // ended before the restore, so the begin/end pairs nest and the restore undoes the shadow
        // and clip.
        ctx->saveGState();
        const QSizeF offset = shadowOffsetForRect(rect);
        const double blur = highQuality ? shadowBlurRadiusForRect(rect) : 0.0;
        ctx->setShadow(shadowColor(), QPointF(offset.width(), offset.height()), blur);
        // Confines the block's drawing, shadow included, to the area the shadow can reach around
        // the transparency rect.
        ctx->clipToRect(rectWithShadowForDrawRect(rect, transparencyRect));
        if (withTransparencyLayer) {
            ctx->beginTransparencyLayer();
            layerBegun = true;
        }
    }
    if (block)
        block();
    if (shadow) {
        if (layerBegun)
            ctx->endTransparencyLayer();
        ctx->restoreGState();
    }
}

QRectF KTFrameLayer::rectWithShadowForRect(const QRectF &rect) const
{
    // The drawn rect serves as its own transparency rect.
    return rectWithShadowForDrawRect(rect, rect);
}

QRectF KTFrameLayer::rectWithShadowForDrawRect(const QRectF &drawRect, const QRectF &t) const
{
    const QSizeF offset = shadowOffsetForRect(drawRect);
    const double dx = offset.width();
    const double dy = offset.height();
    const double b = shadowBlurRadiusForRect(drawRect);
    // The rect grows only on the sides the offset shadow and its blur reach. With t =
    // (0,0,100,100), dx = 0, dy = -9 and b = 4.5: left -4.5, right 104.5, bottom -13.5, top
    // max(100, 95.5) = 100, so (-4.5, -13.5, 109, 113.5). "bottom" is the smaller y.
    const double left = std::min(t.x(), t.x() + dx - b);
    const double right = std::max(t.x() + t.width(), t.x() + t.width() + dx + b);
    const double bottom = std::min(t.y(), t.y() + dy - b);
    const double top = std::max(t.y() + t.height(), t.y() + t.height() + dy + b);
    return QRectF(left, bottom, right - left, top - bottom);
}

double KTFrameLayer::inwardReachForRect(const QRectF &) const
{
    // Infinite: the base promises nothing, so nothing inside the rect can be skipped beneath it.
    return std::numeric_limits<double>::infinity();
}

double KTFrameLayer::shadowReachForRect(const QRectF &drawRect) const
{
    // Zero without a shadow. With offset (0, -9) and blur 4.5 it is 0 + 9 + 9 + 40 = 58.
    if (!shouldDrawShadow())
        return 0;
    const QSizeF offset = shadowOffsetForRect(drawRect);
    // The blur spreads about three sigmas (half the radius each), worked out
    // on a plane up to 16 times smaller: a generous margin beyond.
    return std::abs(offset.width()) + std::abs(offset.height()) + 2 * shadowBlurRadiusForRect(drawRect) + 40;
}

void KTFrameLayer::drawAsMask(bool asMask, const std::function<void()> &block)
{
    platform::DrawingContext *ctx = platform::DrawingContext::current();
    // Not a mask, or no context: the block draws normally.
    if (!asMask || !ctx) {
        if (block)
            block();
        return;
    }
    ctx->saveGState();
    // Destination-out clears the backdrop wherever the block draws, in proportion to its alpha.
    ctx->setCompositionMode(QPainter::CompositionMode_DestinationOut);
    if (block)
        block();
    ctx->restoreGState();
}

void KTFrameLayer::applySettingsFromLayer(const KTFrameLayer &other)
{
    // Only the three shadow settings pass; the frame link and the subclass's own settings are
    // untouched unless an override copies them.
    setDropShadow(other.dropShadow());
    setShadowLength(other.shadowLength());
    setShadowOffsetScaleFactor(other.shadowOffsetScaleFactor());
}

void KTFrameLayer::setTheFrame(Frame *frame)
{
    // A null frame leaves the old GUID, so frameGUID still archives the last known link.
    m_theFrame = frame;
    if (frame)
        m_frameGUID = frame->guid();
}

QString KTFrameLayer::frameGUID() const
{
    // A live frame's GUID takes precedence over the stored one.
    return m_theFrame ? m_theFrame->guid() : m_frameGUID;
}

void KTFrameLayer::setDropShadow(bool on)
{
    m_dropShadow = on;
    // Every setter stores and then announces; with the base's empty key sets no signal is emitted.
    didChangeValueForKey(QStringLiteral("dropShadow"));
}

void KTFrameLayer::setDropShadowByUser(bool on, NewLayerSettings &)
{
    // The base ignores `next`; only subclasses that remember the choice write to it.
    setDropShadow(on);
}

void KTFrameLayer::setShadowLength(double length)
{
    m_shadowLength = length;
    didChangeValueForKey(QStringLiteral("shadowLength"));
}

void KTFrameLayer::setShadowOffsetScaleFactor(double factor)
{
    m_shadowOffsetScaleFactor = factor;
    didChangeValueForKey(QStringLiteral("shadowOffsetScaleFactor"));
}

QSet<QString> KTFrameLayer::keyPathsForValuesAffectingLayerChanged() const
{
    return {};
}

QSet<QString> KTFrameLayer::keyPathsForValuesAffectingLayerChangedFastRedraw() const
{
    return {};
}

void KTFrameLayer::didChangeValueForKey(const QString &key)
{
    // A key listed in both sets emits both signals.
    if (keyPathsForValuesAffectingLayerChanged().contains(key))
        emit layerChanged();
    if (keyPathsForValuesAffectingLayerChangedFastRedraw().contains(key))
        emit layerChangedFastRedraw();
}

// --- factory ---

KTFrameLayer::NewLayerSettings KTFrameLayer::NewLayerSettings::fromDefaults(const platform::UserDefaults &defaults)
{
    NewLayerSettings settings;
    settings.mouldingShadow = defaults.boolForKey(QString::fromLatin1(kMouldingShadowKey));
    return settings;
}

void KTFrameLayer::NewLayerSettings::saveTo(platform::UserDefaults &defaults) const
{
    defaults.setBool(QString::fromLatin1(kMouldingShadowKey), mouldingShadow);
}

std::shared_ptr<KTFrameLayer> KTFrameLayer::frameLayerFromFrame(Frame *frame)
{
    return frameLayerFromFrame(frame, NewLayerSettings());
}

std::shared_ptr<KTFrameLayer> KTFrameLayer::frameLayerFromFrame(Frame *frame, const NewLayerSettings &settings)
{
    // A null frame, a frame without a type, a type with no registered kind, or a kind making
    // something that isn't a frame layer all give null.
    const FrameType *type = frame ? frame->frametype() : nullptr;
    if (!type)
        return nullptr;
    const KTLayerKind *kind = KTLayerKinds::forFrameType(type->name());
    const std::shared_ptr<KTFrameLayer> layer
        = kind ? std::dynamic_pointer_cast<KTFrameLayer>(kind->make()) : nullptr;
    if (!layer)
        return nullptr;
    // Settings, name and frame are set before loadImages, which reads the frame. A failed load
    // replaces the frame's icon with the placeholder.
    layer->applyNewLayerSettings(settings);
    layer->setLayerName(frame->name());
    layer->setTheFrame(frame);
    const QImage icon = frame->iconImage();
    if (!icon.isNull())
        layer->setIcon(VLImage::initWithNSImage(icon, 0));
    if (!layer->loadImages() || layer->missesPictures())
        layer->markAsMissing();
    return layer;
}

QStringList KTFrameLayer::picturePathsOfFrames(const QStringList &guids, platform::ManagedObjectContext *library)
{
    QStringList paths;
    for (const QString &guid : guids) {
        // GUIDs the library lacks are skipped, and a null library gives an empty list. A picture
        // shared by two frames appears twice.
        const Frame *frame = library ? Frame::frameWithGUID(guid, library) : nullptr;
        if (!frame)
            continue;
        for (const FrameAttribute *attribute : frame->attributes()) {
            const FrameImage *picture = attribute ? attribute->imageVal() : nullptr;
            const QString path = picture ? picture->imagePath() : QString();
            if (!path.isEmpty())
                paths.append(path);
        }
    }
    return paths;
}

void KTFrameLayer::notePictureFailure(const platform::Error &why)
{
    // Only an out-of-memory failure sets the flag; other errors leave it, and nothing here clears
    // it except decode.
    if (why.code == int(platform::DecodeError::OutOfMemory))
        m_picturesLackMemory = true;
}

void KTFrameLayer::markAsMissing()
{
    // Replaces any icon set before, the frame's own included.
    setIcon(VLImage::initWithNSImage(noIconImage(), 0));
    m_missesFrameInLibrary = true;
}

// --- icons ---

std::shared_ptr<KTFrameLayer> KTFrameLayer::selfPointer()
{
    // When a shared pointer already owns the layer, the result shares that ownership. Otherwise
    // the no-op deleter makes a non-owning pointer, valid only while the layer lives, so the icon
    // design must drop it before returning.
    if (auto owned = std::static_pointer_cast<KTFrameLayer>(weak_from_this().lock()))
        return owned;
    // Not owned by a shared pointer: lend it for the time of the drawing.
    return std::shared_ptr<KTFrameLayer>(this, [](KTFrameLayer *) {});
}

QImage KTFrameLayer::iconFromDesignOfSize(const QSizeF &size)
{
    // Saved first and set back afterwards, so the layer ends up in the design it was in before the
    // icon design held it.
    KTTemplate *previousDesign = inTemplate();
    std::shared_ptr<KTFrameLayer> self = selfPointer();
    QImage image = VLKit::imageWithSize(size, QColorSpace(QColorSpace::SRgb), [&] {
        auto design = std::make_shared<KTTemplate>();
        design->setUsedForIconGeneration(true);
        design->addTopmostLayer(self);
        design->drawToRect(QRectF(QPointF(0, 0), size), true, true, nullptr, false);
        // Removed before the throwaway design is destroyed.
        design->removeLayer(self);
    });
    setInTemplate(previousDesign);
    return image;
}

QImage KTFrameLayer::libraryIconForFrame(Frame &frame, const QSize &size)
{
    // Built with blank settings; a frame of unknown type gives a null image.
    std::shared_ptr<KTFrameLayer> layer = frameLayerFromFrame(&frame);
    if (!layer)
        return QImage();
    return layer->iconOfSize(QSizeF(size));
}

void KTFrameLayer::installLibraryIconBuilder()
{
    // A function-local static is initialized once, even with concurrent callers, so the builder is
    // set a single time.
    static const bool installed = [] {
        Frame::setIconBuilder([](Frame &frame, const QSize &size) { return libraryIconForFrame(frame, size); });
        return true;
    }();
    (void)installed;
}

QImage KTFrameLayer::noIconImage()
{
    // Built on the first call; later calls return the cached pixels.
    static const QImage image = [] {
        QImage picture = resourceImage(kNoIconResource);
        if (picture.isNull()) {
            // A grey tile with a cross: plainly "no picture".
            picture = QImage(kLibraryIconSide, kLibraryIconSide, QImage::Format_ARGB32_Premultiplied);
            picture.fill(QColor(200, 200, 200));
            QPainter p(&picture);
            p.setRenderHint(QPainter::Antialiasing);
            QPen pen(QColor(150, 40, 40));
            pen.setWidthF(6);
            p.setPen(pen);
            p.drawLine(QPointF(20, 20), QPointF(72, 72));
            p.drawLine(QPointF(72, 20), QPointF(20, 72));
        }
        // Already in the form a layer's icon takes, so the icons of all
        // missing frames share these pixels instead of each copying them.
        if (!picture.colorSpace().isValid())
            picture.setColorSpace(QColorSpace(QColorSpace::SRgb));
        return picture;
    }();
    return image;
}

QImage KTFrameLayer::maskBadgeImage()
{
    // Cached like the placeholder; without the resource the badge is a 20 x 20 dark disc with a
    // white ring and a white centre dot.
    static const QImage image = [] {
        QImage picture = resourceImage(kMaskBadgeResource);
        if (!picture.isNull())
            return picture;
        picture = QImage(20, 20, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(QColor(30, 30, 30));
        p.drawEllipse(QRectF(1, 1, 18, 18));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(6, 6, 8, 8));
        return picture;
    }();
    return image;
}

// --- warnings ---

void KTFrameLayer::setWarningPoster(WarningPoster poster)
{
    // Replacing the poster under the lock keeps a concurrent postWarning from reading a
    // half-assigned function.
    QMutexLocker locker(&posterLock());
    warningPoster() = std::move(poster);
}

void KTFrameLayer::postWarning(const QString &message)
{
    // The poster is copied under the lock and called outside it, so a poster that posts or
    // replaces the poster does not deadlock on the non-recursive mutex.
    WarningPoster poster;
    {
        QMutexLocker locker(&posterLock());
        poster = warningPoster();
    }
    if (poster)
        poster(message);
    else
        platform::logLine(QStringLiteral("Warning: ") + message);
}

// --- archive ---

void KTFrameLayer::encode(platform::KeyedArchiver &coder) const
{
    KTLayer::encode(coder);
    // An empty GUID is not written; on decoding no string is found and the layer reads as missing.
    const QString guid = frameGUID();
    if (!guid.isEmpty())
        coder.encodeString(guid, QString::fromLatin1(kFrameGUIDKey));
    coder.encodeBool(m_dropShadow, QStringLiteral("dropShadow"));
    // The doubles are narrowed to 32-bit floats, so decoded values may differ in the last digits.
    coder.encodeFloat(float(m_shadowLength), QStringLiteral("shadowLength"));
    coder.encodeFloat(float(m_shadowOffsetScaleFactor), QStringLiteral("shadowOffsetScaleFactor"));
}

void KTFrameLayer::decode(platform::KeyedUnarchiver &coder)
{
    KTLayer::decode(coder);
    // Cleared first, so the flags reflect only this decoding.
    m_missesFrameInLibrary = false;
    m_picturesLackMemory = false;
    m_dropShadow = coder.decodeBoolForKey(QStringLiteral("dropShadow"));
    // A damaged archive's non-numbers would poison the shadow geometry.
    m_shadowLength = finiteOr(coder.decodeFloatForKey(QStringLiteral("shadowLength")), 1.0);
    m_shadowOffsetScaleFactor = finiteOr(coder.decodeFloatForKey(QStringLiteral("shadowOffsetScaleFactor")), 0.03);
    const QVariant guidValue = coder.decodeObjectForKey(QString::fromLatin1(kFrameGUIDKey));
    // A missing or non-string value gives an empty GUID, which leads to the missing-frame path
    // below.
    m_frameGUID = guidValue.typeId() == QMetaType::QString ? guidValue.toString() : QString();
    // On an archive error the lookup is skipped: no warning is posted, and the link fields stay as
    // decoded.
    if (coder.hasError())
        return;

    // The library is the one the caller of the decoding lent the unarchiver.
    auto *library = qobject_cast<platform::ManagedObjectContext *>(coder.decodingContext());
    Frame *frame = m_frameGUID.isEmpty() ? nullptr : Frame::frameWithGUID(m_frameGUID, library);
    if (frame) {
        m_theFrame = frame;
        setLayerName(frame->name());
        const QImage icon = frame->iconImage();
        if (!icon.isNull())
            setIcon(VLImage::initWithNSImage(icon, 0));
        // Pictures gone from the graphics folder, or damaged, leave a frame
        // that can't be drawn: it stands as a missing one.
        if (!loadImages() || missesPictures()) {
            // setLayerName ran first, so the warning names the library frame.
            postWarning(QString::fromLatin1(kMissingPicturesWarning).arg(layerName()));
            markAsMissing();
        }
    } else {
        // Here the layer name is the one KTLayer::decode read from the archive.
        postWarning(QString::fromLatin1(kMissingFrameWarning).arg(layerName()));
        setIcon(VLImage::initWithNSImage(noIconImage(), 0));
        m_missesFrameInLibrary = true;
        m_theFrame = nullptr;
    }
}

std::shared_ptr<KTLayer> KTFrameLayer::copyForRendering() const
{
    // Makes a plain base layer; subclasses override this to copy their own fields.
    auto copy = std::make_shared<KTFrameLayer>();
    copy->copyFrameFieldsFrom(*this);
    return copy;
}

void KTFrameLayer::copyFrameFieldsFrom(const KTFrameLayer &other)
{
    copyBaseFieldsFrom(other);
    // The library frame lives in the main thread's context and copies are
    // drawn on other threads: a copy names its frame by GUID only, so it can
    // never read or write the store.
    m_theFrame = nullptr;
    m_frameGUID = other.m_frameGUID;
    // The load and failure flags travel with the copy, so it reports the same missing or loaded
    // state as the original.
    m_imagesLoaded = other.m_imagesLoaded;
    m_dropShadow = other.m_dropShadow;
    m_shadowLength = other.m_shadowLength;
    m_shadowOffsetScaleFactor = other.m_shadowOffsetScaleFactor;
    m_missesFrameInLibrary = other.m_missesFrameInLibrary;
    m_picturesLackMemory = other.m_picturesLackMemory;
}
