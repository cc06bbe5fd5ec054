/*
 * Keeps the layers strip in step with a design and serves as the strip's delegate. The strip holds
 * overlays from index 0, a separator, frames, a second separator, then the image at overlays plus
 * frames plus two; m_countOfOverlays and m_countOfFrames track that split. showDesign rebuilds the
 * strip from scratch. Removals through the strip take the layer out of the design and push a
 * KTLayerListCommand, and layerWasAdded pushes one for an addition. Undo and Redo replay those
 * commands with m_replayingUndo set, so the replay pushes no new step. Selection is mirrored onto
 * each layer's isSelected and posted as a notification.
 */
#include "editor/KTLayersPaletteController.h"

#include "design/KTColorMatLayer.h"
#include "design/KTFrameLayer.h"
#include "design/KTImageLayer.h"
#include "design/KTOverlayLayer.h"
#include "design/KTLayer.h"
#include "design/KTTemplate.h"
#include "design/VLImage.h"
#include "editor/KTLayersPaletteView.h"
#include "kit/ui/XSViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Document.h"
#include "platform/ui/WindowController.h"

#include <QAction>
#include <QMenu>
#include <QUndoCommand>

#include <algorithm>


KTLayersPaletteController::KTLayersPaletteController(QObject *parent)
    : QObject(parent)
{
}

KTLayersPaletteController::~KTLayersPaletteController()
{
    // Stops observing, and clears the strip's delegate only while it still points here.
    platform::NotificationCenter::defaultCenter().removeObservers(this);
    if (m_layersPalette && m_layersPalette->delegate() == this)
        m_layersPalette->setDelegate(nullptr);
}

KTLayersPaletteView *KTLayersPaletteController::layersPalette() const
{
    return m_layersPalette;
}

XSViewController *KTLayersPaletteController::designViewController() const
{
    return m_designViewController;
}

void KTLayersPaletteController::setLayersPalette(KTLayersPaletteView *palette)
{
    // Detaches from the old strip only if it still points here, so another controller's delegate
    // is left alone.
    if (m_layersPalette && m_layersPalette->delegate() == this)
        m_layersPalette->setDelegate(nullptr);
    m_layersPalette = palette;
    if (palette)
        palette->setDelegate(this);
}

void KTLayersPaletteController::setDesignViewController(XSViewController *controller,
                                                        std::function<std::shared_ptr<KTTemplate>()> docTemplate)
{
    m_designViewController = controller;
    // The design is taken from a function, so each call gets the design current at that time.
    m_docTemplate = std::move(docTemplate);
}

void KTLayersPaletteController::awakeFromNib()
{
    if (!m_designViewController)
        return;
    // The window controller learns of it when it asks for it by name.
    if (auto *windowController = m_designViewController->windowController()) {
        // Invoked only when the window controller has a method of that exact signature; otherwise
        // nothing happens.
        if (windowController->metaObject()->indexOfMethod("setLayersPaletteController(KTLayersPaletteController*)") >= 0)
            QMetaObject::invokeMethod(windowController, "setLayersPaletteController", Q_ARG(KTLayersPaletteController *, this));
    }
}

bool KTLayersPaletteController::isImageLayer(const KTLayer *layer)
{
    return qobject_cast<const KTImageLayer *>(layer) != nullptr;
}

bool KTLayersPaletteController::isFrameLayer(const KTLayer *layer)
{
    return qobject_cast<const KTFrameLayer *>(layer) != nullptr;
}

bool KTLayersPaletteController::isOverlayLayer(const KTLayer *layer)
{
    return qobject_cast<const KTOverlayLayer *>(layer) != nullptr;
}

std::shared_ptr<KTTemplate> KTLayersPaletteController::docTemplate() const
{
    // Null without a design view controller or without a function to ask.
    return m_designViewController && m_docTemplate ? m_docTemplate() : nullptr;
}

QSizeF KTLayersPaletteController::iconSize() const
{
    // Without a strip, icons are made at 76 by 76.
    return m_layersPalette ? m_layersPalette->iconSize() : QSizeF(76, 76);
}

QImage KTLayersPaletteController::iconForLayer(const KTLayer &layer) const
{
    const auto icon = layer.icon();
    const QSizeF size = iconSize();
    if (!icon)
        return {};
    // Icons come from the centred square of the original. Example: 300×200 gives (50, 0, 200,
    // 200); 200×300 gives (0, 50, 200, 200). A zero or negative side, or no icon, gives an empty
    // image.
    const QSizeF o = icon->originalSize();
    const double w = o.width(), h = o.height();
    if (w <= 0 || h <= 0)
        return {};
    // The centred square of the picture.
    const QRectF square = h > w ? QRectF(0, (h - w) / 2, w, w) : QRectF((w - h) / 2, 0, h, h);
    return icon->newCGImageOfSize(size, square);
}

void KTLayersPaletteController::followIconOf(const std::shared_ptr<KTLayer> &layer)
{
    // UniqueConnection keeps repeated calls, one per rebuild of the strip, from stacking
    // connections.
    connect(layer.get(), &KTLayer::iconChanged, this, &KTLayersPaletteController::layerIconChanged,
            Qt::UniqueConnection);
    // A mat's icon is its colour, however the colour came: a saved design, Undo, the panel.
    if (auto *mat = qobject_cast<KTColorMatLayer *>(layer.get())) {
        connect(mat, &KTLayer::layerChangedFastRedraw, this, &KTLayersPaletteController::matChanged,
                Qt::UniqueConnection);
        // The colour cache is keyed by pointer, so its entry goes with the mat; a later object at
        // the same address is not taken for it.
        connect(mat, &QObject::destroyed, this, &KTLayersPaletteController::forgetMat, Qt::UniqueConnection);
        showColorOfMat(mat);
    }
}

void KTLayersPaletteController::matChanged()
{
    if (auto *mat = qobject_cast<KTColorMatLayer *>(sender()))
        showColorOfMat(mat);
}

void KTLayersPaletteController::forgetMat(QObject *mat)
{
    m_matIconColors.remove(mat);
}

void KTLayersPaletteController::showColorOfMat(KTColorMatLayer *mat)
{
    // Skips the icon update when the recorded colour already matches, so redraw signals that did
    // not change the colour make no new icon; otherwise it records the colour and asks the mat for
    // a new icon.
    const auto shown = m_matIconColors.constFind(mat);
    if (shown != m_matIconColors.cend() && *shown == mat->matColor())
        return;
    m_matIconColors.insert(mat, mat->matColor());
    mat->updateIcon(); // the strip follows its iconChanged
}

void KTLayersPaletteController::layerIconChanged()
{
    // A sender that is not a layer gives null, which refreshIconForLayer ignores.
    refreshIconForLayer(qobject_cast<KTLayer *>(sender()));
}

KTLayersPaletteItemPtr KTLayersPaletteController::itemCommonInitWithLayer(const std::shared_ptr<KTLayer> &layer) const
{
    // A null layer gets an item with an empty icon.
    return std::make_shared<KTLayersPaletteItem>(KTLayersPaletteItem::LayerItem, layer,
                                                 layer ? iconForLayer(*layer) : QImage());
}

void KTLayersPaletteController::buildEmptyPalette()
{
    // Counters and selection reset first; the old layer loses isSelected, but no selection
    // notification is posted here.
    m_countOfOverlays = 0;
    m_countOfFrames = 0;
    if (auto selected = m_selected.lock())
        selected->setIsSelected(false);
    m_selected.reset();
    if (m_layersPalette)
        m_layersPalette->setItems({KTLayersPaletteItem::separator(), KTLayersPaletteItem::separator()});
}

void KTLayersPaletteController::addFrameLayer(const std::shared_ptr<KTLayer> &layer)
{
    if (!layer || !m_layersPalette)
        return;
    // Each new frame goes just below the first separator, on top of the frames already there.
    m_layersPalette->insertItem(itemCommonInitWithLayer(layer), m_countOfOverlays + 1);
    followIconOf(layer);
    ++m_countOfFrames;
}

void KTLayersPaletteController::addOverlayLayer(const std::shared_ptr<KTLayer> &layer)
{
    if (!layer || !m_layersPalette)
        return;
    // Each new overlay goes to the very top, above the others.
    m_layersPalette->insertItem(itemCommonInitWithLayer(layer), 0);
    followIconOf(layer);
    ++m_countOfOverlays;
}

void KTLayersPaletteController::setImageLayer(const std::shared_ptr<KTLayer> &layer)
{
    if (!layer || !m_layersPalette)
        return;
    // Example: 2 overlays and 3 frames give 7: overlays at 0–1, a separator at 2, frames at 3–5, a
    // separator at 6, the image at 7. An existing item there is replaced, otherwise one is
    // inserted.
    const qsizetype index = m_countOfOverlays + m_countOfFrames + 2;
    const auto item = itemCommonInitWithLayer(layer);
    followIconOf(layer);
    if (index < m_layersPalette->items().size())
        m_layersPalette->replaceItemAtIndex(index, item);
    else
        m_layersPalette->insertItem(item, index);
}

void KTLayersPaletteController::showDesign(const KTTemplate &design)
{
    buildEmptyPalette();
    design.doFromInnerLayer([this](const KTTemplate::LayerPtr &layer) {
        if (isImageLayer(layer.get()))
            setImageLayer(layer);
        else if (isFrameLayer(layer.get()))
            addFrameLayer(layer);
        else if (isOverlayLayer(layer.get()))
            addOverlayLayer(layer);
        return true;
    });
    // After a rebuild the image layer is the selected one.
    if (auto image = design.imageLayer())
        selectLayer(image.get());
}

void KTLayersPaletteController::selectLayer(const KTLayer *layer)
{
    if (m_layersPalette && layer)
        m_layersPalette->setSelectedRepresentedObject(layer);
}

// A layer added to the design (a frame from the library, an overlay) or
// taken out of it through the strip. Undo does the opposite, a layer coming
// back in its place and selected; Redo does it again.
class KTLayerListCommand : public QUndoCommand
{
public:
    KTLayerListCommand(bool added, KTLayersPaletteController *palette, const std::shared_ptr<KTTemplate> &design,
                       const std::shared_ptr<KTLayer> &layer, qsizetype index)
        : QUndoCommand(added ? QObject::tr("Add Layer") : QObject::tr("Remove Layer"))
        , m_added(added)
        , m_palette(palette)
        , m_design(design)
        , m_layer(layer)
        , m_index(index)
    {
    }
    void undo() override { putIn(!m_added); }
    void redo() override
    {
        // QUndoStack::push calls redo once at once; that first call is skipped because the layer
        // is already in or out.
        if (m_first) { // the change itself has already happened
            m_first = false;
            return;
        }
        putIn(m_added);
    }

private:
    void putIn(bool in)
    {
        const auto design = m_design.lock();
        // Nothing happens once the design or the palette is gone, or when the layer's presence in
        // the design already matches the wanted one.
        if (!design || !m_palette || (design->indexOfLayer(m_layer.get()) >= 0) == in)
            return;
        if (in) {
            // The stored index is capped at the list's length, in case the design has shrunk
            // since.
            design->insertLayer(m_layer, std::min(m_index, design->layers().size()));
            // The strip is rebuilt from the design rather than patched, then the restored layer is
            // selected.
            m_palette->showDesign(*design);
            m_palette->selectLayer(m_layer.get());
        } else {
            // The flag is set around the call, so any layerWasAdded or deletedObject reached from
            // it pushes no new step.
            m_palette->m_replayingUndo = true;
            m_palette->removeLayer(m_layer.get());
            m_palette->m_replayingUndo = false;
        }
    }

    bool m_added;
    QPointer<KTLayersPaletteController> m_palette;
    std::weak_ptr<KTTemplate> m_design;
    // Owned, so a layer taken out of the design stays alive for Undo or Redo to put back; the
    // design is only weakly held.
    std::shared_ptr<KTLayer> m_layer;
    qsizetype m_index;
    bool m_first = true;
};

void KTLayersPaletteController::layerWasAdded(const std::shared_ptr<KTLayer> &layer)
{
    const auto design = docTemplate();
    const qsizetype at = design && layer ? design->indexOfLayer(layer.get()) : -1;
    // No step while replaying, and none when the layer is not in the design (index -1).
    if (QUndoStack *stack = m_replayingUndo || at < 0 ? nullptr : undoStack())
        stack->push(new KTLayerListCommand(true, this, design, layer, at));
}

void KTLayersPaletteController::removeLayer(const KTLayer *layer)
{
    if (!m_layersPalette || !layer)
        return;
    const qsizetype index = m_layersPalette->indexOfRepresentedObject(layer);
    // A layer not in the strip is ignored.
    if (index != KTLayersPaletteView::kNotFound)
        m_layersPalette->removeItemAtIndex(index);
}

void KTLayersPaletteController::refreshIconForLayer(const KTLayer *layer)
{
    if (!m_layersPalette || !layer)
        return;
    // A layer with no item in the strip is ignored.
    if (const auto item = m_layersPalette->itemForRepresentedObject(layer)) {
        item->setIcon(iconForLayer(*layer));
        m_layersPalette->updateIconForItem(item);
    }
}

// --- strip delegate ---

void KTLayersPaletteController::selectedObject(const std::shared_ptr<KTLayer> &object, qsizetype)
{
    const auto old = m_selected.lock();
    // Choosing the selected layer again does nothing and posts nothing; otherwise the old one is
    // cleared before the new one is marked and the notification posted.
    if (old == object)
        return;
    if (old)
        old->setIsSelected(false);
    m_selected = object;
    if (object)
        object->setIsSelected(true);
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kLayerSelectedNotification), this);
}

bool KTLayersPaletteController::willDeleteObject(const std::shared_ptr<KTLayer> &object, qsizetype)
{
    // A null object or the image layer can never be deleted from the strip.
    if (!object || isImageLayer(object.get()))
        return false;
    // A design in the middle of drawing refuses changes to its list; the
    // strip must not run ahead of it.
    const auto design = docTemplate();
    return !(design && design->isDrawing());
}

bool KTLayersPaletteController::willMoveObject(const std::shared_ptr<KTLayer> &, qsizetype)
{
    const auto design = docTemplate();
    return !(design && design->isDrawing());
}

// The counters and selection follow the strip even without a design; the selection is cleared
// without a notification.
void KTLayersPaletteController::deletedObject(const std::shared_ptr<KTLayer> &object, qsizetype)
{
    if (!object)
        return;
    if (isFrameLayer(object.get()))
        --m_countOfFrames;
    else if (isOverlayLayer(object.get()))
        --m_countOfOverlays;
    if (m_selected.lock() == object) {
        object->setIsSelected(false);
        m_selected.reset();
    }
    const auto design = docTemplate();
    if (!design)
        return;
    // The index is taken before removal so Undo can put the layer back in its place.
    const qsizetype at = design->indexOfLayer(object.get());
    design->removeLayer(object);
    if (QUndoStack *stack = m_replayingUndo || at < 0 ? nullptr : undoStack())
        stack->push(new KTLayerListCommand(false, this, design, object, at));
}

QUndoStack *KTLayersPaletteController::undoStack() const
{
    // A stack set on this controller overrides the window document's undo manager; the result is
    // null when neither exists.
    if (m_undoStack)
        return m_undoStack;
    platform::WindowController *window = m_designViewController ? m_designViewController->windowController() : nullptr;
    auto *document = window ? qobject_cast<platform::Document *>(window->document()) : nullptr;
    return document && document->hasUndoManager() ? document->undoManager() : nullptr;
}

void KTLayersPaletteController::moveItemFromIndex(qsizetype, qsizetype, const std::shared_ptr<KTLayer> &object,
                                                  const std::shared_ptr<KTLayer> &toObject)
{
    if (const auto design = docTemplate(); design && object && toObject)
        design->moveLayer(object, toObject);
}

QMenu *KTLayersPaletteController::menuForRepresentedObject(const std::shared_ptr<KTLayer> &object, qsizetype index)
{
    // A menu is always returned, empty for a null object; it has no parent, so the caller owns it.
    auto *menu = new QMenu;
    if (!object)
        return menu;
    if (auto *frameLayer = qobject_cast<KTFrameLayer *>(object.get())) {
        QAction *show = menu->addAction(tr(kShowFrameInLibraryTitle));
        // The frame travels as a raw pointer in the action's data; showFrameInLibrary casts it
        // back.
        show->setData(QVariant::fromValue(static_cast<void *>(frameLayer->theFrame())));
        connect(show, &QAction::triggered, this, [this, show] { showFrameInLibrary(show); });
        menu->addSeparator();
    }
    if (!isImageLayer(object.get())) {
        QAction *remove = menu->addAction(tr(kRemoveLayerTitle));
        // The index is fixed when the menu is built, and the object there is looked up again when
        // the item is chosen.
        remove->setData(QVariant::fromValue(qlonglong(index)));
        connect(remove, &QAction::triggered, this, [this, remove] { removeLayerWithMenuItem(remove); });
    }
    return menu;
}

void KTLayersPaletteController::showFrameInLibrary(QAction *menuItem)
{
    if (!menuItem)
        return;
    // Both happen: the window controller's method is called if it has one, and the signal is
    // emitted regardless.
    auto *frame = static_cast<Frame *>(menuItem->data().value<void *>());
    if (!frame)
        return;
    auto *windowController = m_designViewController ? m_designViewController->windowController() : nullptr;
    if (windowController && windowController->metaObject()->indexOfMethod("showFrameInLibrary(Frame*)") >= 0)
        QMetaObject::invokeMethod(windowController, "showFrameInLibrary", Q_ARG(Frame *, frame));
    emit showFrameInLibraryRequested(frame);
}

void KTLayersPaletteController::removeLayerWithMenuItem(QAction *menuItem)
{
    if (!menuItem || !m_layersPalette)
        return;
    const qsizetype index = menuItem->data().toLongLong();
    const auto layer = m_layersPalette->representedObjectAtIndex(index);
    // Removal goes through the strip, never for the image layer; a null object at that index also
    // does nothing.
    if (layer && !isImageLayer(layer.get()))
        m_layersPalette->removeItemAtIndex(index);
}

QWidget *KTLayersPaletteController::layersPaletteWidget() const
{
    return m_layersPalette.data();
}
