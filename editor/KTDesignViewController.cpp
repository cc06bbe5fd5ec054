/*
 * Drives the design canvas: it loads the view, follows the document's template through
 * notifications, and turns canvas drags and wheel turns on the selected layer into undo steps. A
 * press snapshots the layer as a KTCanvasDragState, and endDrag compares that with the state after
 * release to push one KTCanvasDragCommand. Wheel turns change widths at once and are gathered per
 * gesture into one KTCanvasWheelCommand, merged on the stack or held aside while redo has steps,
 * until a rest, a press or other input ends the gesture. Both paths mark the document unedited
 * again when an edit ends exactly where it began. Pinch zoom sets the zoom to the gesture's
 * starting zoom plus its running magnification.
 */
#include "editor/KTDesignViewController.h"

#include "app/KTViewState.h"
#include "app/KTDesignDocumentInterface.h"
#include "design/KTColorMatLayer.h"
#include "design/KTImageLayer.h"
#include "design/KTLayer.h"
#include "design/KTMoldingFrameLayer.h"
#include "design/KTOverlayLayer.h"
#include "design/KTTemplate.h"
#include "design/KTTextOverlayLayer.h"
#include "editor/KTBoundControls.h"
#include "editor/KTDesignView.h"
#include "editor/KTLayersPaletteController.h"
#include "platform/archive/StyledText.h"
#include "platform/ui/Document.h"
#include "platform/render/DrawingContext.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>
#include <QWheelEvent>

#include <algorithm>

// What a drag on the canvas changes of a layer: an overlay's place and size
// (and a text's alignment, which follows its anchor), the photo's crop.
struct KTCanvasDragState {
    KTOverlayPositioning positioning;
    double scale = 0;
    platform::StyledText text;
    double crop[4] = {0, 0, 0, 0}; // left, top, right, bottom
    // Compares every field, so a drag counts as no change only when positioning, scale, text and
    // all four crop sides match.
    bool operator==(const KTCanvasDragState &) const = default;

    // Fills only what the layer's kind has: other fields keep their defaults, so two snapshots of
    // one layer differ only in what it can change. Layers that are neither overlays nor photos
    // always snapshot equal.
    static KTCanvasDragState of(const KTLayer &layer)
    {
        KTCanvasDragState state;
        if (const auto *overlay = qobject_cast<const KTOverlayLayer *>(&layer)) {
            state.positioning = overlay->positioning();
            state.scale = overlay->scale();
            if (const auto *text = qobject_cast<const KTTextOverlayLayer *>(overlay))
                state.text = text->overlayText();
        } else if (const auto *photo = qobject_cast<const KTImageLayer *>(&layer)) {
            state.crop[0] = photo->cropLeft();
            state.crop[1] = photo->cropTop();
            state.crop[2] = photo->cropRight();
            state.crop[3] = photo->cropBottom();
        }
        return state;
    }
    void applyTo(KTLayer &layer) const
    {
        if (auto *overlay = qobject_cast<KTOverlayLayer *>(&layer)) {
            overlay->setScale(scale);
            overlay->setPositioning(positioning);
            // The text is set only when it differs from the snapshot's.
            if (auto *written = qobject_cast<KTTextOverlayLayer *>(overlay); written && written->overlayText() != text)
                written->setOverlayText(text);
        } else if (auto *photo = qobject_cast<KTImageLayer *>(&layer)) {
            // Each side is bounded by its opposite as it is set: the last two
            // settle what the first two may have moved.
            photo->setCropLeft(crop[0]);
            photo->setCropTop(crop[1]);
            photo->setCropRight(crop[2]);
            photo->setCropBottom(crop[3]);
        }
    }
};

namespace {

// One drag on the canvas, done already when it is recorded.
class KTCanvasDragCommand : public QUndoCommand
{
public:
    KTCanvasDragCommand(const QString &name, std::shared_ptr<KTLayer> layer, const KTCanvasDragState &before,
                        const KTCanvasDragState &after)
        : QUndoCommand(name)
        , m_layer(std::move(layer))
        , m_before(before)
        , m_after(after)
    {
    }
    void undo() override { m_before.applyTo(*m_layer); }
    // Also run by QUndoStack::push, which writes the after state the layer already holds.
    void redo() override { m_after.applyTo(*m_layer); }

private:
    // Shared ownership keeps the layer alive while the step is on the stack.
    std::shared_ptr<KTLayer> m_layer;
    KTCanvasDragState m_before;
    KTCanvasDragState m_after;
};

// Shared by every wheel step: QUndoStack offers mergeWith only to a command with the same id.
constexpr int kCanvasWheelCommandId = 0x4b5457;

// Widths of one layer the wheel changed, as they were and as they are.
using KTWheelWidths = QList<QPair<QByteArray, double>>;

// The turns of one wheel gesture on one layer: one step.
class KTCanvasWheelCommand : public QUndoCommand
{
public:
    // `gesture` is the controller's gesture counter, so turns of different gestures never merge.
    KTCanvasWheelCommand(std::shared_ptr<KTLayer> layer, KTWheelWidths before, KTWheelWidths after, int gesture)
        : QUndoCommand(QObject::tr("Change Width"))
        , m_layer(std::move(layer))
        , m_before(std::move(before))
        , m_after(std::move(after))
        , m_gesture(gesture)
    {
    }
    int id() const override { return kCanvasWheelCommandId; }
    // The earliest before and latest after are kept per key. Example: a turn taking frameWidth
    // from 0.10 to 0.11, then one from 0.11 to 0.12, merge into one step from 0.10 to 0.12.
    bool mergeWith(const QUndoCommand *other) override
    {
        const auto *next = static_cast<const KTCanvasWheelCommand *>(other);
        if (next->m_layer != m_layer || next->m_gesture != m_gesture)
            return false;
        // Relies on each turn's before and after lists holding the same keys at the same indexes,
        // as scrollWheelLines builds them.
        for (qsizetype i = 0; i < next->m_after.size(); ++i) {
            const QByteArray &key = next->m_after.at(i).first;
            const auto known =
                std::find_if(m_after.begin(), m_after.end(), [&](const auto &w) { return w.first == key; });
            if (known != m_after.end()) {
                known->second = next->m_after.at(i).second;
            } else { // first changed in this turn: as it was before it
                m_before.append(next->m_before.at(i));
                m_after.append(next->m_after.at(i));
            }
        }
        // Turned back to where the gesture began, as the fields show it: no
        // step at all, and the widths exactly as they were.
        const bool back = std::equal(m_after.begin(), m_after.end(), m_before.begin(), m_before.end(),
                                     [](const auto &a, const auto &b) { return sameAsShown(a.second, b.second); });
        // An obsolete step is dropped by the stack after a merge, and endWheelGesture does not
        // push a held one.
        setObsolete(back);
        if (back)
            apply(m_before);
        return true;
    }
    void undo() override { apply(m_before); }
    void redo() override
    {
        // m_done starts true, so only the first redo, the one from push, is skipped; redos after
        // an undo apply the after widths.
        if (m_done) { // the wheel has set them already
            m_done = false;
            return;
        }
        apply(m_after);
    }

private:
    // Two widths count as equal when both round to the same hundredths after the wheel field's
    // multiplier.
    static bool sameAsShown(double a, double b)
    {
        constexpr double multiplier = KTDesignViewController::kWheelFieldMultiplier;
        return KTPanelSlider::roundedAsShown(a, multiplier) == KTPanelSlider::roundedAsShown(b, multiplier);
    }
    void apply(const KTWheelWidths &widths)
    {
        for (const auto &[key, value] : widths)
            m_layer->setProperty(key.constData(), value);
    }

    std::shared_ptr<KTLayer> m_layer;
    KTWheelWidths m_before;
    KTWheelWidths m_after;
    int m_gesture;
    bool m_done = true;
};

// These keys leave a held wheel step running, so a modifier can be pressed in the middle of a
// gesture.
bool isModifierKey(int key)
{
    return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta
           || key == Qt::Key_AltGr;
}

// The widths the wheel changes on a layer, each with the most the layer takes
// (the least is 0), in the order they are set.
QList<QPair<const char *, double>> wheelWidthsOf(const KTLayer &layer, bool commandHeld)
{
    // Molding frames: Control turns the part over the image, otherwise the frame width.
    if (qobject_cast<const KTMoldingFrameLayer *>(&layer)) {
        if (commandHeld)
            return {{"frameOverImage", KTMoldingFrameLayer::kMaxFrameOverImage}};
        return {{"frameWidth", KTMoldingFrameLayer::kMaxFrameWidth}};
    }
    // Mats: Control turns the bevel, otherwise all four sides move together; any other layer gives
    // nothing, so the wheel changes nothing.
    if (qobject_cast<const KTColorMatLayer *>(&layer)) {
        if (commandHeld)
            return {{"bevelWidth", KTColorMatLayer::kMaxBevelWidth}};
        constexpr double side = KTColorMatLayer::kMaxSideWidth;
        return {{"bottomWidth", side}, {"topWidth", side}, {"rightWidth", side}, {"leftWidth", side}};
    }
    return {};
}

} // namespace

KTDesignViewController::KTDesignViewController(const QString &nibName,
                                               platform::WindowController *windowController, QObject *parent)
    : XSViewController(nibName, windowController, parent)
{
    // The window's one palette controller comes with its canvas.
    auto *palette = new KTLayersPaletteController(this);
    // The palette gets a callback rather than a template, so it always reads the one currently
    // set.
    palette->setDesignViewController(this, [this] { return docTemplate(); });
    m_layersPaletteController = palette;
    palette->awakeFromNib();
    // Single shot and restarted on each turn while a step is held: it fires after a rest of
    // kWheelGestureRestMs and ends the gesture, pushing the held step.
    m_wheelRest = new QTimer(this);
    m_wheelRest->setSingleShot(true);
    m_wheelRest->setInterval(int(kWheelGestureRestMs));
    connect(m_wheelRest, &QTimer::timeout, this, &KTDesignViewController::endWheelGesture);
}

KTDesignViewController::~KTDesignViewController()
{
    // The filter is installed only while a wheel step is held; removing it here, with the
    // observers and view-state connection, stops callbacks into this controller once it is
    // destroyed.
    qApp->removeEventFilter(this);
    stopObservingTemplate();
    if (m_viewStateConnection)
        disconnect(m_viewStateConnection);
}

KTDesignView *KTDesignViewController::designView()
{
    // m_view is set only by loadView; view() is called first so that it has run.
    view();
    return m_view;
}

QWidget *KTDesignViewController::loadView()
{
    auto *view = new KTDesignView;
    view->setObjectName(nibName().isEmpty() ? QString::fromLatin1(kNibName) : nibName());
    view->setController(this);
    m_view = view;
    // The palette view is wired only once, when the first loaded view finds the palette without
    // one.
    if (m_layersPaletteController && !m_layersPaletteController->layersPalette()) {
        m_layersPaletteController->setLayersPalette(view->layersPaletteView());
        m_layersPaletteController->buildEmptyPalette();
    }
    return view;
}

void KTDesignViewController::viewDidLoad()
{
    // The document comes from the window when nobody handed one over.
    if (!representedObject().isValid() && windowController() && windowController()->document())
        setRepresentedObject(QVariant::fromValue(windowController()->document()));
}

void KTDesignViewController::setViewState(const std::shared_ptr<KTViewState> &viewState)
{
    // The previous view state's connection is dropped first so it no longer redraws this view;
    // each change then redraws in normal quality.
    if (m_viewStateConnection)
        disconnect(m_viewStateConnection);
    m_viewState = viewState;
    if (viewState) {
        m_viewStateConnection = connect(viewState.get(), &KTViewState::viewStateChanged, this,
                                        [this] { redrawWithHighQuality(false); });
    }
}

KTLayersPaletteController *KTDesignViewController::layersPaletteController() const
{
    return m_layersPaletteController;
}

void KTDesignViewController::setLayersPaletteController(KTLayersPaletteController *controller)
{
    m_layersPaletteController = controller;
}

std::shared_ptr<KTTemplate> KTDesignViewController::docTemplate() const
{
    return m_docTemplate;
}

void KTDesignViewController::setDocTemplate(const std::shared_ptr<KTTemplate> &design)
{
    // An equal template does nothing; otherwise observers move from the old template to the new
    // one and the canvas repaints.
    if (design == m_docTemplate)
        return;
    stopObservingTemplate();
    m_docTemplate = design;
    observeTemplate();
    if (m_view)
        m_view->update();
}

void KTDesignViewController::setRepresentedObject(const QVariant &object)
{
    XSViewController::setRepresentedObject(object);
    // Only an object that is a design document sets the template; any other leaves the current
    // one.
    if (auto *doc = KTDesignDocumentInterface::fromObject(object.value<QObject *>()))
        setDocTemplate(doc->docTemplate());
}

void KTDesignViewController::observeTemplate()
{
    if (!m_docTemplate)
        return;
    auto &center = platform::NotificationCenter::defaultCenter();
    // Model changes repaint the whole view; layer changes repaint only the design area and set
    // m_redrawOnlyDesign, which drawDesignHighQuality clears after drawing.
    m_observers << center.addObserver(
        QString::fromLatin1(KTTemplate::kModelChangedNotification), m_docTemplate.get(),
        [this](const platform::Notification &) {
            if (m_view)
                m_view->update();
        },
        this);
    m_observers << center.addObserver(
        QString::fromLatin1(KTTemplate::kLayerChangedNotification), m_docTemplate.get(),
        [this](const platform::Notification &) {
            m_redrawOnlyDesign = true;
            if (m_view)
                m_view->update(m_view->designAreaInViewCoordinates());
        },
        this);
}

void KTDesignViewController::stopObservingTemplate()
{
    for (auto id : std::as_const(m_observers))
        platform::NotificationCenter::defaultCenter().removeObserver(id);
    m_observers.clear();
}

void KTDesignViewController::redrawWithHighQuality(bool highQuality)
{
    if (!m_view)
        return;
    m_view->setDrawHighQuality(highQuality);
    m_view->update();
}

void KTDesignViewController::drawDesignHighQuality(bool highQuality, const QRectF &rect)
{
    auto *context = platform::DrawingContext::current();
    if (context)
        context->beginTransparencyLayer();
    // Recorded even when there are no layers to draw; empty with no template.
    m_lastDrawRect = m_docTemplate ? m_docTemplate->finalFramedRectFittingStartRect(rect) : QRectF();
    if (m_docTemplate && !m_docTemplate->layers().isEmpty())
        m_docTemplate->drawToRect(rect, highQuality, false, nullptr, false);
    if (context)
        context->endTransparencyLayer();
    m_redrawOnlyDesign = false;
}

void KTDesignViewController::showPause()
{
    if (auto *v = designView())
        v->showPause();
}

void KTDesignViewController::hidePause()
{
    if (auto *v = designView())
        v->hidePause();
}

void KTDesignViewController::mouseDown(QMouseEvent *event)
{
    if (!m_docTemplate || !m_view)
        return;
    const QPointF point = m_view->designPointFromViewPoint(event->position());
    const auto hit = m_docTemplate->layerAtHitPoint(point);
    const auto selected = m_layersPaletteController ? m_layersPaletteController->selectedRepresentedObject() : nullptr;
    // As the press found the window: selecting the layer it lands on is no edit either.
    const platform::Document *document = windowDocument();
    // With the undo position below, lets endDrag mark the document unedited again when the press
    // changed nothing.
    m_uneditedAtPress = document && !document->isDocumentEdited();
    // Before the stack position is read, so a held wheel step pushed here is not taken for a step
    // made during the drag.
    endWheelGesture(); // a press ends a wheel gesture
    const QUndoStack *stack = m_layersPaletteController ? m_layersPaletteController->undoStack() : nullptr;
    m_undoIndexAtPress = stack ? stack->index() : -1;
    m_undoCountAtPress = stack ? stack->count() : -1;

    // A selected overlay or frame keeps the mouse wherever it is hit, even
    // under another layer; the photo only where nothing lies over it.
    auto pressOn = [&](const std::shared_ptr<KTLayer> &layer) {
        m_draggedLayer = layer;
        m_dragStart = std::make_unique<KTCanvasDragState>(KTCanvasDragState::of(*layer));
        layer->mouseDownAtPoint(point, event);
    };
    // Example: a selected frame under the photo keeps the press when its own hit test passes,
    // though the photo is the hit layer; a selected photo under an overlay loses it, and the
    // overlay is selected and pressed instead.
    if (selected && selected->acceptsMouseEvents()
        && (hit == selected
            || (!KTLayersPaletteController::isImageLayer(selected.get()) && selected->isHitAtPoint(point)))) {
        pressOn(selected);
        return;
    }
    // A press on empty canvas, or on the selected layer when it refuses mouse events, changes
    // neither selection nor layer.
    if (hit && hit != selected) {
        if (m_layersPaletteController)
            m_layersPaletteController->selectLayer(hit.get());
        pressOn(hit);
    }
}

void KTDesignViewController::mouseDragged(QMouseEvent *event)
{
    // Drag and release go to the currently selected layer, not to m_draggedLayer.
    const auto selected = m_layersPaletteController ? m_layersPaletteController->selectedRepresentedObject() : nullptr;
    if (selected && selected->acceptsMouseEvents() && m_view)
        selected->mouseDraggedAtPoint(m_view->designPointFromViewPoint(event->position()), event);
}

void KTDesignViewController::mouseUp(QMouseEvent *event)
{
    const auto selected = m_layersPaletteController ? m_layersPaletteController->selectedRepresentedObject() : nullptr;
    if (selected && selected->acceptsMouseEvents() && m_view)
        selected->mouseUpAtPoint(m_view->designPointFromViewPoint(event->position()), event);
    // After the layer's release handling, so the after snapshot holds what that handling set.
    endDrag();
}

void KTDesignViewController::endDrag()
{
    const std::shared_ptr<KTLayer> layer = m_draggedLayer.lock();
    // Taken out of the members first, so every return below leaves no drag pending.
    const std::unique_ptr<KTCanvasDragState> before = std::move(m_dragStart);
    m_draggedLayer.reset();
    // A layer gone since the press, or a release without a press on a layer, records nothing.
    if (!layer || !before)
        return;
    const KTCanvasDragState after = KTCanvasDragState::of(*layer);
    QUndoStack *stack = m_layersPaletteController ? m_layersPaletteController->undoStack() : nullptr;
    if (after == *before) {
        // Moved and brought back, never moved, or only selected: the window
        // is left as unedited as the press found it, unless a step was taken meanwhile.
        platform::Document *document = windowDocument();
        // Only when the document was unedited at the press and the stack's index and count are
        // still those the press found.
        if (m_uneditedAtPress && document && stack && stack->index() == m_undoIndexAtPress
            && stack->count() == m_undoCountAtPress)
            document->updateChangeCount(platform::Document::ChangeKind::Cleared);
        return;
    }
    if (!stack)
        return;
    // Any change that is not an overlay's is a photo crop, since other layers always snapshot
    // equal; an overlay whose scale changed is named a resize.
    QString name = tr("Move Photo");
    if (qobject_cast<KTOverlayLayer *>(layer.get()))
        name = after.scale != before->scale ? tr("Resize Overlay") : tr("Move Overlay");
    stack->push(new KTCanvasDragCommand(name, layer, *before, after));
}

void KTDesignViewController::scrollWheel(QWheelEvent *event)
{
    // A wheel that rested, or a touchpad's new gesture, starts a step of its own.
    const quint64 at = event->timestamp();
    // A gesture starts on a touchpad's begin phase, when the timestamp runs backwards, or after a
    // pause longer than kWheelGestureRestMs.
    const bool starts =
        event->phase() == Qt::ScrollBegin || at < m_lastWheelTime || at - m_lastWheelTime > kWheelGestureRestMs;
    m_lastWheelTime = at;
    if (starts)
        endWheelGesture();
    const double lines = event->angleDelta().y() / kWheelDeltaPerLine;
    // Horizontal-only scrolls have no vertical delta and change nothing.
    if (lines == 0)
        return;
    // A modified number field loses focus first, so its typing is ended before the wheel changes
    // the value under it.
    takeFieldTyping();
    scrollWheelLines(lines, event->modifiers() & Qt::ControlModifier, starts);
}

void KTDesignViewController::takeFieldTyping()
{
    QWidget *window = m_view ? m_view->window() : nullptr;
    auto *field = qobject_cast<QLineEdit *>(window ? window->focusWidget() : nullptr);
    if (field && field->hasFocus() && field->isModified())
        field->clearFocus();
}

void KTDesignViewController::scrollWheelLines(double lines, bool commandHeld, bool startsGesture)
{
    const auto selected = m_layersPaletteController ? m_layersPaletteController->selectedRepresentedObject() : nullptr;
    QUndoStack *stack = m_layersPaletteController ? m_layersPaletteController->undoStack() : nullptr;
    if (!selected)
        return;
    // A turn adds to the gesture's step, unless another step came or went between.
    const bool continues = !startsGesture && m_wheel.live && m_wheel.layer == selected.get() && stack
                           && stack->index() == m_wheel.index && stack->count() == m_wheel.count
                           && (stack->index() == 0 || stack->command(stack->index() - 1) == m_wheel.top);
    if (!continues && stack)
        beginWheelGesture(stack, selected.get());
    // Scrolling down widens.
    const double d = lines / kWheelLinesPerUnit;
    KTWheelWidths before;
    KTWheelWidths after;
    // Keys come in wheelWidthsOf's order, so before and after line up index by index for
    // mergeWith.
    for (const auto &[key, maximum] : wheelWidthsOf(*selected, commandHeld)) {
        const double was = selected->property(key).toDouble();
        // Kept on the fields' grid, so that turns there and back meet again.
        const double next = std::clamp(KTPanelSlider::roundedAsShown(was + d, kWheelFieldMultiplier), 0.0, maximum);
        // At its bound the layer would keep what it shows: not set, nothing announced.
        if (KTPanelSlider::roundedAsShown(next, kWheelFieldMultiplier)
            == KTPanelSlider::roundedAsShown(was, kWheelFieldMultiplier))
            continue;
        selected->setProperty(key, next); // the layer's setter bounds it
        before.append({key, was});
        // The value is read back, since the layer's setter may bound it further.
        after.append({key, selected->property(key).toDouble()});
    }
    if (!stack)
        return;
    if (!after.isEmpty()) {
        auto turn = std::make_unique<KTCanvasWheelCommand>(selected, before, after, m_wheelGesture);
        bool back = false;
        // A held step never reaches the stack, so turns merge into it directly.
        if (m_heldWheelStep) {
            m_heldWheelStep->mergeWith(turn.get()); // the same layer and gesture: always taken
            back = m_heldWheelStep->isObsolete();
        } else if (stack->index() < stack->count()) {
            // Redo has steps: the gesture becomes a step only once it ends.
            m_heldWheelStep = std::move(turn);
            qApp->installEventFilter(this);
        } else {
            stack->push(turn.release());
            // The stack merges this turn into the gesture's step and drops that step once it is
            // obsolete, which brings index and count back to the gesture's start values.
            back = stack->index() == m_wheel.indexAtStart && stack->count() == m_wheel.countAtStart;
        }
        // Back where it began: as unedited as the gesture found the window.
        platform::Document *document = windowDocument();
        if (back && m_wheel.uneditedAtStart && document)
            document->updateChangeCount(platform::Document::ChangeKind::Cleared);
    }
    if (m_heldWheelStep)
        m_wheelRest->start();
    // A turn that changed nothing still records the position, so the next turn continues the
    // gesture.
    m_wheel.index = stack->index();
    m_wheel.count = stack->count();
    m_wheel.top = stack->index() > 0 ? stack->command(stack->index() - 1) : nullptr;
}

// Ends any earlier gesture, pushing its held step, then bumps the gesture number so new turns
// never merge into older steps.
void KTDesignViewController::beginWheelGesture(QUndoStack *stack, const KTLayer *layer)
{
    endWheelGesture();
    ++m_wheelGesture;
    const platform::Document *document = windowDocument();
    m_wheel.live = true;
    m_wheel.layer = layer;
    m_wheel.uneditedAtStart = document && !document->isDocumentEdited();
    m_wheel.indexAtStart = stack->index();
    m_wheel.countAtStart = stack->count();
}

// Safe to call with no gesture running; the filter is removed only when a step was held.
void KTDesignViewController::endWheelGesture()
{
    m_wheel.live = false;
    m_wheelRest->stop();
    std::unique_ptr<QUndoCommand> held = std::move(m_heldWheelStep);
    if (!held)
        return;
    qApp->removeEventFilter(this);
    QUndoStack *stack = m_layersPaletteController ? m_layersPaletteController->undoStack() : nullptr;
    if (stack && !held->isObsolete())
        stack->push(held.release()); // done already: the push sets nothing again
}

// Runs only while a wheel step is held; it never consumes an event.
bool KTDesignViewController::eventFilter(QObject *watched, QEvent *event)
{
    bool ends = false;
    switch (event->type()) {
    case QEvent::Wheel: // a turn elsewhere than on the canvas
        // Wheel events on the canvas or its children belong to the gesture and do not end it.
        ends = watched->isWidgetType() && m_view && watched != m_view
               && !m_view->isAncestorOf(static_cast<QWidget *>(watched));
        break;
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride: // Control alone turns the bevel
        ends = !isModifierKey(static_cast<QKeyEvent *>(event)->key());
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TabletPress:
    case QEvent::TouchBegin:
    case QEvent::ContextMenu:
    case QEvent::Close:
    case QEvent::Drop:
        ends = true;
        break;
    default:
        break;
    }
    if (ends && m_heldWheelStep)
        endWheelGesture();
    return XSViewController::eventFilter(watched, event);
}

// The zoom is the gesture's starting zoom plus its running magnification: from 1.0, a
// magnification of 0.3 gives 1.3. Any state other than began or changed ends the gesture.
void KTDesignViewController::handleMagnification(int state, double magnification)
{
    if (state == GestureBegan) {
        m_nativeGestureActive = true;
        m_nativeMagnification = 0;
    } else if (state != GestureChanged) {
        m_nativeGestureActive = false;
    }
    // The gesture flags are kept even with no view state, so native zoom deltas stay consistent.
    if (!m_viewState)
        return;
    if (state == GestureBegan)
        m_startingZoom = m_viewState->zoom();
    else if (state == GestureChanged)
        m_viewState->setZoom(m_startingZoom + magnification);
}

void KTDesignViewController::handleNativeZoomDelta(double delta)
{
    // Some platforms send zoom steps without announcing the gesture.
    if (!m_nativeGestureActive)
        handleMagnification(GestureBegan, 0);
    // Deltas add up: 0.1 then 0.2 set the zoom 0.3 above the zoom at the gesture's start, until a
    // call with another state ends it.
    m_nativeMagnification += delta;
    handleMagnification(GestureChanged, m_nativeMagnification);
}

platform::Document *KTDesignViewController::windowDocument() const
{
    // Null when the represented object is not a document.
    return qobject_cast<platform::Document *>(representedObject().value<QObject *>());
}

KTTrackingAreaHost *KTDesignViewController::trackingAreaHost()
{
    return designView();
}

void KTDesignViewController::removeAllTrackingAreas()
{
    if (KTDesignView *view = designView())
        view->removeAllTrackingAreas();
}

void KTDesignViewController::useLayersPaletteController(QObject *controller)
{
    // Any other object leaves the current palette controller in place.
    if (auto *palette = qobject_cast<KTLayersPaletteController *>(controller))
        setLayersPaletteController(palette);
}
