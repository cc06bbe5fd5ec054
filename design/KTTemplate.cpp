/*
 * Keeps a design as an ordered list of shared layers, index 0 topmost and the photo (image) layer
 * last, together with shadow, aspect-ratio, real-width and export-metadata settings. Archiving and
 * packaging are handed to KTTemplatePackage, and geometry, drawing and export to
 * KTTemplateRenderer, both given the design itself. Layer signals reach observeValueForKeyPath
 * over direct connections; it records which layer, or the whole design, needs high-quality
 * drawing, posts notifications through the default NotificationCenter and refreshes the
 * framed-size string. While m_isDrawing is set, the list-changing methods do nothing. While
 * m_replacingLayers is set, model-changed notifications are held back.
 */
#include "design/KTTemplate.h"

#include "design/KTFrameLayer.h"
#include "design/KTImageLayer.h"
#include "design/KTImageOverlayLayer.h"
#include "design/KTLayer.h"
#include "design/KTLayerKinds.h"
#include "design/KTOverlayLayer.h"
#include "design/KTTemplatePackage.h"
#include "design/KTTemplateRenderer.h"
#include "design/VLImage.h"
#include "design/VLImageMetadataManager.h"
#include "platform/Assert.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/imaging/ImageProperties.h"
#include "stores/Frame.h"

#include <QDateTime>
#include <QLocale>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

// Built once as QString so that replaceExistingImageLayerWith can use them as metadata and
// export-metadata keys.
const QString kDPIWidthKey = QString::fromLatin1(platform::ImageProperty::kDPIWidth);
const QString kDPIHeightKey = QString::fromLatin1(platform::ImageProperty::kDPIHeight);

// Forwards to the renderer, so the reports and the framed-size string accept the same sizes that
// drawing does.
bool isUsableSize(double w, double h)
{
    return KTTemplateRenderer::isUsableSize(w, h);
}

} // namespace

// Uses the default name and defaultLengthString as the size formatter. The design's own
// modelChangedFastRedraw is connected directly, so a shadow setter reaches observeValueForKeyPath
// with a null layer on the thread that emitted it.
KTTemplate::KTTemplate()
    : m_name(QString::fromLatin1(kDefaultName))
    , m_imageSizeFormatter(&KTTemplate::defaultLengthString)
{
    connect(this, &KTTemplate::modelChangedFastRedraw, this,
            [this] { observeValueForKeyPath(ObservedKey::ModelChangedFastRedraw, nullptr); },
            Qt::DirectConnection);
}

KTTemplate::~KTTemplate()
{
    // Layers are shared and may outlive the design, so each one is disconnected and loses its
    // observers of this design before the design goes.
    platform::NotificationCenter::defaultCenter().removeObservers(this);
    for (const LayerPtr &layer : std::as_const(m_layers)) {
        stopObservingLayer(layer.get());
        layer->removeObserversFromTemplate(this);
    }
    // A debouncer owned by another thread is not destroyed from here. It is released and handed to
    // deleteLater, so its own thread ends it.
    if (m_forcedRedraw && m_forcedRedraw->thread() != QThread::currentThread())
        m_forcedRedraw.release()->deleteLater();
}

// --- archive and package: KTTemplatePackage ---

QStringList KTTemplate::archiveClassNames() const
{
    // The class names come from this object's Qt meta object.
    return classNamesFromMetaObject(metaObject());
}

// This method and the archive and package methods below forward to KTTemplatePackage, passing the
// design where the call needs it.
void KTTemplate::encode(platform::KeyedArchiver &coder) const
{
    KTTemplatePackage::encode(*this, coder);
}

void KTTemplate::decode(platform::KeyedUnarchiver &coder)
{
    KTTemplatePackage::decode(*this, coder);
}

void KTTemplate::registerArchiveClass()
{
    KTTemplatePackage::registerArchiveClass();
}

QByteArray KTTemplate::dataForArchiving() const
{
    return KTTemplatePackage::dataForArchiving(*this);
}

std::shared_ptr<KTTemplate> KTTemplate::templateFromData(const QByteArray &data,
                                                         platform::ManagedObjectContext *library,
                                                         platform::Error *error)
{
    return KTTemplatePackage::templateFromData(data, library, error);
}

std::shared_ptr<KTTemplate> KTTemplate::templateFromVariation(const Variation *variation,
                                                              platform::ManagedObjectContext *library,
                                                              platform::Error *error)
{
    return KTTemplatePackage::templateFromVariation(variation, library, error);
}

platform::FileWrapper KTTemplate::fileWrapperWithImageLayer(bool withImage, const QStringList &tagNames,
                                                            const QString &guid)
{
    return KTTemplatePackage::fileWrapperWithImageLayer(*this, withImage, tagNames, guid);
}

bool KTTemplate::saveToURL(const QUrl &url, const QStringList &tagNames, const QString &guid, bool withImage)
{
    return KTTemplatePackage::saveToURL(*this, url, tagNames, guid, withImage);
}

std::shared_ptr<KTTemplate> KTTemplate::templateFromFileWrapper(const platform::FileWrapper &wrapper,
                                                                platform::ManagedObjectContext *library,
                                                                QStringList *tagNames, platform::Error *error)
{
    return KTTemplatePackage::templateFromFileWrapper(wrapper, library, tagNames, error);
}

std::optional<platform::FileWrapper> KTTemplate::fileWrapperForURL(const QUrl &url)
{
    return KTTemplatePackage::fileWrapperForURL(url);
}

bool KTTemplate::isTemplateAtURL(const QUrl &url)
{
    return KTTemplatePackage::isTemplateAtURL(url);
}

QString KTTemplate::imageFilePathInPackage(const QUrl &url)
{
    return KTTemplatePackage::imageFilePathInPackage(url);
}

int KTTemplate::importTemplatesFromURLs(const QList<QUrl> &urls, platform::ManagedObjectContext *moc,
                                        platform::ManagedObjectContext *library, QStringList *guids)
{
    return KTTemplatePackage::importTemplatesFromURLs(urls, moc, library, guids);
}



// --- layer list ---

KTTemplate::LayerPtr KTTemplate::layerAtIndex(qsizetype index) const
{
    // An index out of range gives null rather than failing.
    if (index < 0 || index >= m_layers.size())
        return nullptr;
    return m_layers.at(index);
}

KTTemplate::LayerPtr KTTemplate::topmostLayer() const
{
    // Index 0 is the topmost layer.
    return m_layers.isEmpty() ? nullptr : m_layers.first();
}

bool KTTemplate::isImageLayer(const KTLayer *layer)
{
    // qobject_cast gives null for a null layer, so a null layer is not an image layer.
    return qobject_cast<const KTImageLayer *>(layer) != nullptr;
}

// Only the first layer that is not an overlay is looked at. If that layer is not a frame layer the
// result is null, even when a frame lies further down; for example [overlay, image] gives null.
std::shared_ptr<KTFrameLayer> KTTemplate::topmostFrameLayer() const
{
    for (const LayerPtr &layer : m_layers) {
        if (KTLayerKinds::isOverlay(layer.get()))
            continue;
        return std::dynamic_pointer_cast<KTFrameLayer>(layer);
    }
    return nullptr;
}

// Layers are tried from the top down, so the topmost layer hit at the point wins.
KTTemplate::LayerPtr KTTemplate::layerAtHitPoint(const QPointF &point) const
{
    for (const LayerPtr &layer : m_layers) {
        if (layer->isHitAtPoint(point))
            return layer;
    }
    return nullptr;
}

// Compares raw pointers in a linear scan and gives -1 for a layer not in the list; callers rely on
// that to skip the change.
qsizetype KTTemplate::indexOfLayer(const KTLayer *layer) const
{
    for (qsizetype i = 0; i < m_layers.size(); ++i) {
        if (m_layers.at(i).get() == layer)
            return i;
    }
    return -1;
}

void KTTemplate::observeLayer(KTLayer *layer)
{
    // Direct connections: a design copied for export is drawn on a worker
    // thread and must hear its layers there, not on the main thread.
    connect(layer, &KTLayer::layerChanged, this,
            [this, layer] { observeValueForKeyPath(ObservedKey::LayerChanged, layer); },
            Qt::DirectConnection);
    // The fast-redraw signal takes its own path through observeValueForKeyPath, where an overlay
    // that only redraws does not mark an edit.
    connect(layer, &KTLayer::layerChangedFastRedraw, this,
            [this, layer] { observeValueForKeyPath(ObservedKey::LayerChangedFastRedraw, layer); },
            Qt::DirectConnection);
}

void KTTemplate::stopObservingLayer(KTLayer *layer)
{
    // Only these two signals to this design are cut; any other connections the layer has stay.
    disconnect(layer, &KTLayer::layerChanged, this, nullptr);
    disconnect(layer, &KTLayer::layerChangedFastRedraw, this, nullptr);
}

void KTTemplate::insertLayer(const LayerPtr &layer, qsizetype index)
{
    // The list is not changed while it is being drawn, and a null layer is ignored.
    if (m_isDrawing || !layer)
        return;
    // index may equal the size, which appends the layer at the bottom.
    KT_ASSERT(index >= 0 && index <= m_layers.size(),
              QStringLiteral("layer index %1 beyond bounds 0..%2").arg(index).arg(m_layers.size()));
    // The layer learns its design before it goes into the list and before anything is told of the
    // change.
    layer->setInTemplate(this);
    // Icons and previews are no use of the frame: the recent list stays as it was.
    if (auto *frameLayer = qobject_cast<KTFrameLayer *>(layer.get());
        frameLayer && frameLayer->theFrame() && !m_usedForIconGeneration)
        frameLayer->theFrame()->setLastUsed(QDateTime::currentDateTime());
    m_layers.insert(index, layer);
    observeLayer(layer.get());
    postModelChangedNotification();
}

void KTTemplate::addLayer(const LayerPtr &layer, const LayerPtr &above)
{
    // A null reference layer inserts nothing.
    if (!above)
        return;
    const qsizetype index = indexOfLayer(above.get());
    // A layer that is not in the design marks no place to insert at.
    if (index < 0)
        return;
    // The new layer takes the reference layer's index, so it lands just above it: with the
    // reference at 2, the new layer is at 2 and the reference moves to 3.
    insertLayer(layer, index);
}

void KTTemplate::addTopmostLayer(const LayerPtr &layer)
{
    insertLayer(layer, 0);
}

void KTTemplate::addTopmostFrameLayer(const LayerPtr &layer)
{
    qsizetype index = 0;
    // Skips the leading overlays so the frame goes just below them: for [overlay, overlay, frame,
    // photo] the index is 2.
    while (index < m_layers.size() && KTLayerKinds::isOverlay(m_layers.at(index).get()))
        ++index;
    insertLayer(layer, index);
}

void KTTemplate::removeLayer(const LayerPtr &layer)
{
    if (m_isDrawing || !layer)
        return;
    // The layer is disconnected before it leaves the list. A layer not found in the list still
    // causes a notification.
    stopObservingLayer(layer.get());
    layer->removeObserversFromTemplate(this);
    const qsizetype index = indexOfLayer(layer.get());
    if (index >= 0)
        m_layers.removeAt(index);
    postModelChangedNotification();
}

void KTTemplate::moveLayer(const LayerPtr &layer, const LayerPtr &above)
{
    if (m_isDrawing)
        return;
    // The moved layer takes the index the reference layer had. For [A,B,C,D], moving D to B gives
    // [A,D,B,C], and moving A to C gives [B,C,A,D].
    const qsizetype from = indexOfLayer(layer.get());
    const qsizetype to = indexOfLayer(above.get());
    if (from >= 0 && to >= 0 && from != to)
        m_layers.move(from, to);
    // Posts even when nothing moved, but not while drawing, because of the early return.
    postModelChangedNotification();
}

void KTTemplate::replaceLayer(const LayerPtr &oldLayer, const LayerPtr &newLayer)
{
    if (m_isDrawing)
        return;
    // The new layer goes in just above the old one, and the old one is then removed, so the new
    // one takes its place. Each step posts its own notification, and a last one follows. An old
    // layer not in the list leaves the new one out.
    addLayer(newLayer, oldLayer);
    removeLayer(oldLayer);
    postModelChangedNotification();
}

void KTTemplate::replaceDesignWith(const std::shared_ptr<KTTemplate> &other)
{
    if (m_isDrawing || !other || other.get() == this)
        return;
    // The name is set with no notification. Each shadow setter emits a fast redraw, which goes
    // through observeValueForKeyPath.
    setName(other->name());
    setDrawShadows(other->drawShadows());
    setShadowAngle(other->shadowAngle());
    setShadowOffset(other->shadowOffset());
    setExportExternalShadow(other->exportExternalShadow());

    // One announcement for the whole exchange: one per layer would each
    // measure every layer again, as many times over as there are layers.
    {
        // postModelChangedNotification returns at once while this is set, so removing and adding
        // layers posts nothing. The rollback restores the earlier value when the block ends, and
        // the single notification at the end then goes out.
        const QScopedValueRollback<bool> replacing(m_replacingLayers, true);
        // Removes every layer above this design's photo, keeping the photo layer. A design with no
        // image layer is emptied.
        while (!m_layers.isEmpty() && !isImageLayer(m_layers.first().get()))
            removeLayer(m_layers.first());

        const LayerList theirs = other->layers();
        // Their photo counts only when it is their last layer. Otherwise every one of their layers
        // is taken over.
        const KTLayer *theirPhoto =
            (!theirs.isEmpty() && isImageLayer(theirs.last().get())) ? theirs.last().get() : nullptr;
        // Walks their layers from the bottom up, putting each on top, so their order holds: [O, F,
        // P] becomes [O, F, my photo].
        for (qsizetype i = theirs.size() - 1; i >= 0; --i) {
            const LayerPtr &layer = theirs.at(i);
            if (layer.get() == theirPhoto) {
                const auto from = std::static_pointer_cast<KTImageLayer>(layer);
                // Their photo is not taken over. Only its crop and its hidden state are copied
                // onto this design's photo, and they are dropped when this design has none.
                if (const auto mine = imageLayer()) {
                    mine->setCropBottom(from->cropBottom());
                    mine->setCropLeft(from->cropLeft());
                    mine->setCropRight(from->cropRight());
                    mine->setCropTop(from->cropTop());
                    mine->setHidden(from->hidden());
                }
                continue;
            }
            // The layer now belongs to this design alone.
            other->stopObservingLayer(layer.get());
            // The same layer objects are added, not copies, so they also stay in the other
            // design's list.
            addTopmostLayer(layer);
        }
    }
    postModelChangedNotification();
}

void KTTemplate::doFromInnerLayer(const std::function<bool(const LayerPtr &)> &block) const
{
    // Works on a copy of the list, so the block may change the layers. It goes from the photo up
    // to the topmost layer and stops as soon as the block answers false.
    const LayerList snapshot = m_layers;
    for (qsizetype i = snapshot.size() - 1; i >= 0; --i) {
        if (!block(snapshot.at(i)))
            return;
    }
}

// --- settings ---

void KTTemplate::setName(const QString &name)
{
    // Renaming posts no notification.
    m_name = name;
}

void KTTemplate::setDrawShadows(bool draw)
{
    m_drawShadows = draw;
    // Through the connection made in the constructor, this marks the whole design for high-quality
    // drawing and refreshes the framed size.
    emit modelChangedFastRedraw();
}

void KTTemplate::setShadowAngle(double degrees)
{
    m_shadowAngle = degrees;
    emit modelChangedFastRedraw();
}

void KTTemplate::setShadowOffset(double offset)
{
    m_shadowOffset = offset;
    emit modelChangedFastRedraw();
}

void KTTemplate::setExportExternalShadow(bool on)
{
    m_exportExternalShadow = on;
    // The external shadow changes the framed geometry, so a full model change is posted rather
    // than a fast redraw.
    postModelChangedNotification();
}

void KTTemplate::setIsLockedAspectRatio(bool locked)
{
    m_isLockedAspectRatio = locked;
    // Turning the lock off posts nothing. Turning it on posts, and posting crops the design to the
    // locked ratio.
    if (locked)
        postModelChangedNotification();
}

void KTTemplate::setLockedAspectRatio(double ratio)
{
    m_lockedAspectRatio = ratio;
    // While unlocked, the ratio is only stored; it takes effect when the lock is next turned on.
    if (m_isLockedAspectRatio)
        postModelChangedNotification();
}

void KTTemplate::setRealWidth(double width)
{
    m_realWidth = width;
    // Only the framed-size string depends on the real width, so it is recomputed and nothing is
    // posted.
    updateFramedSize();
}

void KTTemplate::setMetadataManager(std::shared_ptr<VLImageMetadataManager> manager)
{
    m_metadataManager = std::move(manager);
    emit metadataManagerChanged();
}

QString KTTemplate::defaultLengthString(double length)
{
    // Non-finite lengths give an empty string.
    if (!std::isfinite(length))
        return QString();
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Two decimals in the current locale, without group separators, so 1234.5 shows as "1234.50"
    // before trimming.
    QString text = locale.toString(length, 'f', 2);
    const QString point = locale.decimalPoint();
    // Trailing zeros and then a bare decimal point are trimmed: "12.50" gives "12.5" and "3.00"
    // gives "3".
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(point.size());
    }
    // A tiny negative such as -0.001 rounds to "-0.00", trims to "-0", and is shown as "0".
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text;
}

void KTTemplate::setImageSizeFormatter(LengthFormatter formatter)
{
    // A null formatter is allowed; lengthStringFrom then falls back to defaultLengthString.
    m_imageSizeFormatter = std::move(formatter);
}

const QObject *KTTemplate::onlyHQLayer() const
{
    // Three states: the design itself when it was flagged as a whole, otherwise the one flagged
    // layer, or null when nothing is flagged.
    if (m_onlyHQIsDesign)
        return this;
    return m_onlyHQLayer.get();
}

void KTTemplate::setOnlyHQLayer(const LayerPtr &layer)
{
    m_onlyHQLayer = layer;
    m_onlyHQIsDesign = false;
}

void KTTemplate::setOnlyHQLayerToDesign()
{
    m_onlyHQLayer.reset();
    m_onlyHQIsDesign = true;
}

void KTTemplate::clearOnlyHQLayer()
{
    m_onlyHQLayer.reset();
    m_onlyHQIsDesign = false;
}

// --- export metadata ---

void KTTemplate::setMetadataValue(const QVariant &value, const QString &key)
{
    // An invalid value removes the key, so clearing a setting leaves no entry at all.
    if (value.isValid())
        m_metadataForExport.insert(key, value);
    else
        m_metadataForExport.remove(key);
}

QVariant KTTemplate::exportMetadataForKey(const QString &key) const
{
    return m_metadataForExport.value(key);
}

// --- notifications ---

void KTTemplate::observeValueForKeyPath(ObservedKey key, KTLayer *layer)
{
    // In export mode, layer changes are ignored: nothing is flagged or posted, and the framed size
    // stays as it is.
    if (m_exportMode)
        return;
    if (key == ObservedKey::LayerChanged) {
        // A layer not owned by a shared pointer gives an empty lock, and then the whole design is
        // flagged instead.
        LayerPtr strong = layer ? layer->weak_from_this().lock() : nullptr;
        if (strong)
            setOnlyHQLayer(strong);
        else
            setOnlyHQLayerToDesign();
        postLayerChangedNotification();
    } else {
        // An overlay's handles or guides come or go: no edit of the design.
        const auto *overlay = qobject_cast<const KTOverlayLayer *>(layer);
        if (overlay && overlay->isRedrawingOnly()) {
            // Posts a plain redraw: nothing is flagged for high quality and the framed size is
            // left alone.
            forceRedraw();
            return;
        }
        // A fast redraw of any other layer, or of the design (null layer), flags the whole design.
        setOnlyHQLayerToDesign();
        postLayerChangedNotification();
    }
    // Every change that is not a redraw-only overlay change refreshes the framed-size string.
    updateFramedSize();
}

void KTTemplate::postModelChangedNotification()
{
    // While layers are being replaced, this returns before cropping, posting or refreshing the
    // size.
    if (m_replacingLayers)
        return;
    // Crops before posting, so observers see the geometry already fitted to the locked ratio.
    if (m_isLockedAspectRatio)
        cropToFitToLockedAspectRatio();
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kModelChangedNotification), this);
    updateFramedSize();
}

void KTTemplate::postLayerChangedNotification()
{
    // Guards against re-entry. Cropping may change layers whose signals come back here, and such a
    // change posts nothing more. The scope guard clears the flag on every way out.
    if (m_suppressLayerChangedNotification)
        return;
    m_suppressLayerChangedNotification = true;
    const auto reset = qScopeGuard([this] { m_suppressLayerChangedNotification = false; });
    if (m_isLockedAspectRatio)
        cropToFitToLockedAspectRatio();
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kLayerChangedNotification), this);
}

void KTTemplate::forceRedraw()
{
    // Unlike postLayerChangedNotification, this passes an empty map along with the notification
    // and skips cropping.
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kLayerChangedNotification), this,
                                                       QVariantMap());
}

void KTTemplate::scheduleForcedRedraw()
{
    // A debouncer made on another thread is handed off to deleteLater and made again on the
    // calling thread.
    if (m_forcedRedraw && m_forcedRedraw->thread() != QThread::currentThread())
        m_forcedRedraw.release()->deleteLater();
    if (!m_forcedRedraw) {
        // The timer may outlive the design when the design ends on another
        // thread; a weak link keeps the late request from reaching it.
        std::weak_ptr<KTTemplate> weak = weak_from_this();
        // weak_from_this is empty for a design not owned by a shared pointer. The callback then
        // calls forceRedraw through this directly instead of through the weak link.
        const bool shared = !weak.expired();
        m_forcedRedraw = std::make_unique<platform::Debouncer>(kForcedRedrawDelay, [this, weak, shared] {
            if (!shared) {
                forceRedraw();
            } else if (auto self = weak.lock()) {
                self->forceRedraw();
            }
        });
    }
    // Re-arming replaces the request that is still pending.
    m_forcedRedraw->schedule();
}

// --- queries ---

bool KTTemplate::hasLayersThatMissGraphics() const
{
    // True when either a frame layer misses its library frame or an overlay misses its picture.
    return !namesOfLayersThatMissGraphics().isEmpty() || !namesOfMissingOverlayPictures().isEmpty();
}

QStringList KTTemplate::namesOfMissingOverlayPictures() const
{
    QStringList names;
    for (const LayerPtr &layer : m_layers) {
        const auto *overlay = qobject_cast<const KTImageOverlayLayer *>(layer.get());
        // Names are listed once per overlay, so two overlays missing the same picture list it
        // twice.
        if (overlay && overlay->missesPicture())
            names << overlay->missingPictureName();
    }
    return names;
}

QStringList KTTemplate::namesOfUnreadOverlayPictures() const
{
    QStringList names;
    for (const LayerPtr &layer : m_layers) {
        const auto *overlay = qobject_cast<const KTImageOverlayLayer *>(layer.get());
        if (overlay && overlay->carriesUnreadPicture())
            names << overlay->missingPictureName();
    }
    return names;
}

QStringList KTTemplate::namesOfFramesLackingMemory() const
{
    QStringList names;
    for (const LayerPtr &layer : m_layers) {
        const auto *frame = qobject_cast<const KTFrameLayer *>(layer.get());
        if (frame && frame->picturesLackMemory())
            names << frame->layerName();
    }
    // Several frame layers of the same name are listed once.
    names.removeDuplicates();
    return names;
}

QStringList KTTemplate::namesOfLayersThatMissGraphics(bool undrawableOnly) const
{
    QStringList names;
    for (const LayerPtr &layer : m_layers) {
        const auto *frame = qobject_cast<const KTFrameLayer *>(layer.get());
        // With undrawableOnly, frames that can still draw without their library frame are left
        // out.
        if (frame && frame->missesFrameInLibrary() && !(undrawableOnly && frame->drawsWithoutLibraryFrame()))
            names << frame->layerName();
    }
    return names;
}

QVariantMap KTTemplate::dictionaryForAnalytics() const
{
    QVariantMap d;
    // Counts one fewer than the layers and never goes below zero: 3 layers give 2, and none gives
    // 0.
    d.insert(QStringLiteral("Total Layers"), int(std::max<qsizetype>(0, m_layers.size() - 1)));
    // Every kind that has a label starts at 0, so kinds absent from the design still appear in the
    // dictionary.
    for (const KTLayerKind &kind : KTLayerKinds::all()) {
        if (!kind.countedLabel.isEmpty())
            d.insert(kind.countedLabel, 0);
    }
    for (const LayerPtr &layer : m_layers) {
        if (const KTLayerKind *kind = KTLayerKinds::of(layer.get()); kind && !kind->countedLabel.isEmpty())
            d[kind->countedLabel] = d.value(kind->countedLabel).toInt() + 1;
    }
    d.insert(QStringLiteral("Shadow"), m_exportExternalShadow);
    return d;
}

QVariantList KTTemplate::reportForRealSize() const
{
    const QSizeF size = sizeOfPreFramedImageForWidth(m_realWidth);
    // An empty pre-framed size gives an empty report.
    if (size.isEmpty())
        return {};
    return reportForRealSize(size);
}

QVariantList KTTemplate::reportForRealSize(const QSizeF &size) const
{
    QVariantList report;
    if (!isUsableSize(size.width(), size.height()))
        return report;
    QSizeF current = size;
    // Goes from the photo outward. Each layer reports at the size it receives, and the rect it
    // produces becomes the size for the next layer. For example, a 10x8 photo inside a frame
    // adding 1 on each side hands 12x10 to the layer above.
    doFromInnerLayer([&](const LayerPtr &layer) {
        // Hidden layers are skipped, except the photo, which always reports.
        if (layer->hidden() && !isImageLayer(layer.get()))
            return true;
        report.append(layer->reportForRealSize(current));
        current = layer->resultingRectForRect(QRectF(QPointF(0, 0), current)).size();
        return true;
    });
    return report;
}

void KTTemplate::updateFramedSize()
{
    // Designs made for icons keep no framed-size string.
    if (m_usedForIconGeneration)
        return;
    const QSizeF pre = sizeOfPreFramedImageForWidth(m_realWidth);
    QString text;
    // An unusable size leaves the string empty, but the change is still announced.
    if (isUsableSize(pre.width(), pre.height())) {
        const QRectF framed = finalRectFromStartRect(QRectF(QPointF(0, 0), pre), true);
        // Measured with the outer shadow, as "W x H" in the formatter's lengths.
        text = QStringLiteral("%1 x %2").arg(lengthStringFrom(framed.width()), lengthStringFrom(framed.height()));
    }
    m_framedSizeString = text;
    emit framedSizeStringChanged();
}

QString KTTemplate::lengthStringFrom(double length) const
{
    return m_imageSizeFormatter ? m_imageSizeFormatter(length) : defaultLengthString(length);
}


// Builds a separate design for drawing elsewhere. Settings are copied over, and each layer is
// replaced by its own rendering copy, with layers that give no copy left out. The high-quality
// flag, export mode and drawing state are not copied, so they start as a new design's do.
// make_shared means weak_from_this works for the copy.
std::shared_ptr<KTTemplate> KTTemplate::copyForRendering() const
{
    auto copy = std::make_shared<KTTemplate>();
    copy->m_name = m_name;
    copy->m_metadataForExport = m_metadataForExport;
    copy->m_drawShadows = m_drawShadows;
    copy->m_shadowAngle = m_shadowAngle;
    copy->m_shadowOffset = m_shadowOffset;
    copy->m_metadataManager = m_metadataManager;
    copy->m_exportExternalShadow = m_exportExternalShadow;
    copy->m_usedForIconGeneration = m_usedForIconGeneration;
    copy->m_isLockedAspectRatio = m_isLockedAspectRatio;
    copy->m_realWidth = m_realWidth;
    copy->m_framedSizeString = m_framedSizeString;
    copy->m_lockedAspectRatio = m_lockedAspectRatio;
    copy->m_variationGUID = m_variationGUID;
    copy->m_imageSizeFormatter = m_imageSizeFormatter;
    for (const LayerPtr &layer : m_layers) {
        LayerPtr layerCopy = layer->copyForRendering();
        if (!layerCopy)
            continue;
        layerCopy->setInTemplate(copy.get());
        copy->m_layers.append(layerCopy);
        // Observed with direct connections, so the copy hears its layers on the thread that draws
        // it.
        copy->observeLayer(layerCopy.get());
    }
    return copy;
}

// --- photo ---

std::shared_ptr<KTImageLayer> KTTemplate::imageLayer() const
{
    if (m_layers.isEmpty())
        return nullptr;
    const LayerPtr &last = m_layers.last();
    // The last layer is required to be the image layer; photoLayer is the variant that gives null
    // instead.
    KT_ASSERT(isImageLayer(last.get()), QStringLiteral("[XSDocument imageLayer] returned non-image layer"));
    return std::static_pointer_cast<KTImageLayer>(last);
}

std::shared_ptr<KTImageLayer> KTTemplate::photoLayer() const
{
    // Frame-only designs (icons, previews) have no photo: their geometry
    // simply has no photo size, which is no misuse.
    if (m_layers.isEmpty() || !isImageLayer(m_layers.last().get()))
        return nullptr;
    return std::static_pointer_cast<KTImageLayer>(m_layers.last());
}

bool KTTemplate::importImage(const QUrl &fileUrl, std::shared_ptr<VLImage> decoded)
{
    if (m_isDrawing)
        return false;
    // The new layer is built in full before the design is touched. A layer that ends with no image
    // returns false and leaves the design as it was.
    auto layer = std::make_shared<KTImageLayer>();
    layer->setImageFileName(fileUrl.toLocalFile());
    layer->setLayerName(QString::fromLatin1(kImageLayerName));
    layer->setControlNibName(QString::fromLatin1(kImageLayerControlNibName));
    // An image that is already decoded is used as given; otherwise the layer reads the file
    // itself.
    if (decoded)
        layer->loadDecodedImage(std::move(decoded));
    else
        layer->loadImage();
    if (!layer->image())
        return false;
    return replaceExistingImageLayerWith(layer);
}

bool KTTemplate::importCGImage(const QImage &image, const QUrl &originatedFrom, const platform::ImageMetadata &metadata)
{
    if (m_isDrawing)
        return false;
    auto layer = std::make_shared<KTImageLayer>();
    layer->setImageFileName(originatedFrom.toLocalFile());
    layer->setLayerName(QString::fromLatin1(kImageLayerName));
    layer->setControlNibName(QString::fromLatin1(kImageLayerControlNibName));
    layer->loadCGImage(image, originatedFrom, metadata);
    if (!layer->image())
        return false;
    return replaceExistingImageLayerWith(layer);
}

bool KTTemplate::replaceExistingImageLayerWith(const std::shared_ptr<KTImageLayer> &layer)
{
    // The old photo is replaced in place. A design without one gets the new layer at index 0,
    // which is also its last index when the list is empty.
    if (const auto old = imageLayer())
        replaceLayer(old, layer);
    else
        insertLayer(layer, 0);
    const platform::ImageMetadata metadata = layer->image() ? layer->image()->metadata() : platform::ImageMetadata();
    // Only the width DPI is read, and it is stored as both width and height DPI. When it is absent
    // the value is 72.
    QVariant dpi = metadata.isNull() ? QVariant() : metadata.value(kDPIWidthKey);
    if (!dpi.isValid())
        dpi = 72;
    setMetadataValue(dpi, kDPIWidthKey);
    setMetadataValue(dpi, kDPIHeightKey);
    // A new manager for the new photo's metadata replaces the old one and announces the change.
    auto manager = std::make_shared<VLImageMetadataManager>();
    manager->setMetadata(metadata);
    setMetadataManager(manager);
    return true;
}

platform::ImageMetadata KTTemplate::originalMetadata() const
{
    const auto layer = photoLayer();
    // With no photo, or no image in it, the metadata is empty.
    if (!layer || !layer->image())
        return {};
    return layer->image()->metadata();
}


// --- export: rendering and encoding ---

void KTTemplate::setExportQuality(double quality)
{
    // Stored as export metadata under the lossy compression key, which exportQuality reads back.
    setMetadataValue(quality, QString::fromLatin1(platform::ImageProperty::kLossyCompressionQuality));
}

std::optional<double> KTTemplate::exportQuality() const
{
    const QVariant v = exportMetadataForKey(QString::fromLatin1(platform::ImageProperty::kLossyCompressionQuality));
    bool ok = false;
    const double q = v.toDouble(&ok);
    // An absent, non-numeric or non-finite value gives no quality at all.
    if (!v.isValid() || !ok || !std::isfinite(q))
        return std::nullopt;
    // Other values are clamped into 0..1, so 1.4 gives 1.0 and -0.2 gives 0.0.
    return std::clamp(q, 0.0, 1.0);
}

// --- geometry, drawing and export: KTTemplateRenderer ---

QRectF KTTemplate::finalRectFromStartRect(const QRectF &rect, bool withOuterShadow) const
{
    // This method and the geometry, drawing and export methods below forward to
    // KTTemplateRenderer, passing the design.
    return KTTemplateRenderer::finalRectFromStartRect(*this, rect, withOuterShadow);
}

QRectF KTTemplate::finalRectFromStartRectForIcon(const QRectF &rect) const
{
    return KTTemplateRenderer::finalRectFromStartRectForIcon(*this, rect);
}

QRectF KTTemplate::finalFramedRectFittingStartRect(const QRectF &rect) const
{
    return KTTemplateRenderer::finalFramedRectFittingStartRect(*this, rect);
}

void KTTemplate::drawToRect(const QRectF &rect, bool highQuality, bool skipCache,
                            const ProgressCancelBlock &progressCancel, bool withOuterShadow)
{
    KTTemplateRenderer::drawToRect(*this, rect, highQuality, skipCache, progressCancel, withOuterShadow);
}

void KTTemplate::drawIconToRect(const QRectF &rect)
{
    KTTemplateRenderer::drawIconToRect(*this, rect);
}

QImage KTTemplate::iconOfSize(const QSizeF &size, bool withImageLayer)
{
    return KTTemplateRenderer::iconOfSize(*this, size, withImageLayer);
}

QSizeF KTTemplate::originalImageSize() const
{
    return KTTemplateRenderer::originalImageSize(*this);
}

QSizeF KTTemplate::sizeOfPreFramedImage() const
{
    return KTTemplateRenderer::sizeOfPreFramedImage(*this);
}

double KTTemplate::preCroppedAspectRatio() const
{
    return KTTemplateRenderer::preCroppedAspectRatio(*this);
}

QSizeF KTTemplate::sizeOfPreFramedImageForWidth(double width) const
{
    return KTTemplateRenderer::sizeOfPreFramedImageForWidth(*this, width);
}

QSizeF KTTemplate::sizeFromOriginalWithOuterShadow(bool withOuterShadow) const
{
    return KTTemplateRenderer::sizeFromOriginalWithOuterShadow(*this, withOuterShadow);
}

QSize KTTemplate::framedPixelSize() const
{
    // The framed size including the outer shadow, turned into whole pixels by the renderer.
    return KTTemplateRenderer::wholePixelSize(sizeFromOriginalWithOuterShadow(true));
}

std::optional<QSize> KTTemplate::leastPhotoSizeShown() const
{
    return KTTemplateRenderer::leastPhotoSizeShown(*this);
}

void KTTemplate::cropToFitToLockedAspectRatio()
{
    KTTemplateRenderer::cropToFitToLockedAspectRatio(*this);
}

QSizeF KTTemplate::exportSizeFromPreferencesWithLastDrawnSize(const QSizeF &lastDrawnSize,
                                                             const KTExportSizeSettings &settings) const
{
    return KTTemplateRenderer::exportSizeFromPreferencesWithLastDrawnSize(*this, lastDrawnSize, settings);
}

QColorSpace KTTemplate::colorSpace() const
{
    return KTTemplateRenderer::colorSpace(*this);
}

QColorSpace KTTemplate::copyColorSpaceForOutput() const
{
    return KTTemplateRenderer::copyColorSpaceForOutput(*this);
}

QImage KTTemplate::newCGBitmapContextOfSize(const QSizeF &size, const ProgressCancelBlock &progressCancel,
                                            platform::Error *error)
{
    return KTTemplateRenderer::newCGBitmapContextOfSize(*this, size, progressCancel, error);
}

KTTemplate::DataProvidedImage KTTemplate::newDataProvidedCGImageOfSize(const QSizeF &size,
                                                                       const ProgressBlock &progress,
                                                                       const CancelBlock &cancel,
                                                                       platform::Error *error)
{
    return KTTemplateRenderer::newDataProvidedCGImageOfSize(*this, size, progress, cancel, error);
}

QImage KTTemplate::imageWithSize(const QSizeF &size)
{
    return KTTemplateRenderer::imageWithSize(*this, size);
}

platform::ExportMetadata KTTemplate::prepareMetadataForExport(const QSize &pixelSize) const
{
    return KTTemplateRenderer::prepareMetadataForExport(*this, pixelSize);
}

std::optional<QByteArray> KTTemplate::newDataOfUti(const QString &uti, const DataProvidedImage &image,
                                                   platform::Error *error) const
{
    return KTTemplateRenderer::newDataOfUti(*this, uti, image, error);
}

bool KTTemplate::writeToURL(const QUrl &url, const QString &uti, const DataProvidedImage &image,
                            platform::Error *error) const
{
    return KTTemplateRenderer::writeToURL(*this, url, uti, image, error);
}

QString KTTemplate::reasonNotToDraw(const QSize &size, bool inBands) const
{
    return KTTemplateRenderer::reasonNotToDraw(*this, size, inBands);
}

bool KTTemplate::writeInBandsToURL(const QUrl &url, const QString &uti, const QSizeF &size,
                                   const ProgressBlock &progress, const CancelBlock &cancel, platform::Error *error,
                                   int bandRows)
{
    return KTTemplateRenderer::writeInBandsToURL(*this, url, uti, size, progress, cancel, error, bandRows);
}

