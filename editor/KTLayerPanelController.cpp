/*
 * Builds the settings panel of a layer in code and binds its controls to that layer. Each
 * subclass's buildControls adds rows through KTBoundControls, which reads and writes the target
 * layer's properties by name and gets its undo stack from undoStack(). setRepresentedObject loads
 * the view before it retargets the controls, then calls layerWasSet. The image and colour-mat
 * panels take some sliders off the default binding and write several properties in one call
 * instead, steered by a KTAltLock whose lock flips while Alt is held. registerControllers makes
 * the panel classes constructible by name through KTControllerRegistry.
 */
#include "editor/KTLayerPanelController.h"

#include "app/KTControllerRegistry.h"
#include "design/KTColorMatLayer.h"
#include "design/KTFrameLayer.h"
#include "design/KTImageLayer.h"
#include "design/KTLayer.h"
#include "editor/KTBoundControls.h"
#include "editor/KTEyedropper.h"
#include "editor/KTLayersPaletteController.h"
#include "editor/KTTemplateControlsViewController.h"
#include "editor/KTOverlayControlsViewController.h"
#include "editor/VLRotateView.h"
#include "kit/ui/VLColorWell.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Document.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QWindow>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>

KTLayerPanelController::KTLayerPanelController(const QString &nibName, platform::WindowController *windowController,
                                               QObject *parent)
    : XSViewController(nibName, windowController, parent)
    , m_controls(new KTBoundControls(this))
{
    // A lambda rather than a fixed stack: the stack is looked up each time the provider is called,
    // so a palette controller handed over later through useLayersPaletteController is still used.
    m_controls->setUndoStackProvider([this] { return undoStack(); });
}

KTLayer *KTLayerPanelController::layer() const
{
    // Null when no target is set or the target is not a KTLayer.
    return qobject_cast<KTLayer *>(m_controls->target());
}

KTLayersPaletteController *KTLayerPanelController::layersPaletteController() const
{
    // Kept as a plain QObject guarded pointer; the cast gives null once that object is gone or
    // when it is not a palette controller.
    return qobject_cast<KTLayersPaletteController *>(m_layersPaletteController.data());
}

void KTLayerPanelController::useLayersPaletteController(QObject *controller)
{
    m_layersPaletteController = controller;
}

QUndoStack *KTLayerPanelController::undoStack() const
{
    // The palette's stack wins; the window document's undo manager is the fallback. The result is
    // null when neither gives one, so callers must allow for no stack.
    if (KTLayersPaletteController *palette = layersPaletteController()) {
        if (QUndoStack *stack = palette->undoStack())
            return stack;
    }
    platform::WindowController *window = windowController();
    auto *document = window ? qobject_cast<platform::Document *>(window->document()) : nullptr;
    return document && document->hasUndoManager() ? document->undoManager() : nullptr;
}

void KTLayerPanelController::setRepresentedObject(const QVariant &object)
{
    XSViewController::setRepresentedObject(object);
    // Called only for its effect: the view, and with it the controls that loadView builds, must
    // exist before the target is set on them.
    view();
    // A variant holding no KTLayer leaves the controls with a null target.
    m_controls->setTarget(qobject_cast<KTLayer *>(object.value<QObject *>()));
    layerWasSet();
}

void KTLayerPanelController::activateViewController()
{
    // Does nothing without a palette controller or without a layer.
    if (KTLayersPaletteController *palette = layersPaletteController(); palette && layer())
        palette->selectLayer(layer());
}

QWidget *KTLayerPanelController::loadView()
{
    auto *view = new QWidget;
    view->setObjectName(nibName());
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(8, 6, 8, 8);
    layout->setSpacing(4);
    // The subclass fills the layout; the stretch after it keeps the rows packed at the top.
    buildControls(layout);
    layout->addStretch(1);
    return view;
}

void KTLayerPanelController::addFrameColorControls(QVBoxLayout *layout)
{
    auto *row = new QHBoxLayout;
    QCheckBox *colorize = m_controls->addCheckBox(row, tr("Colorize"), "colorize");
    m_colorizeColorWell = m_controls->addColorWell(row, QString(), "colorizationColor");
    addEyedropper(row, m_colorizeColorWell);
    row->addStretch(1);
    m_rotateView = new VLRotateView;
    row->addWidget(m_rotateView);
    layout->addLayout(row);
    // A click only brings the well forward when Colorize ended up checked and the shared colour
    // dialog is open (see activateColorWell).
    connect(colorize, &QCheckBox::clicked, this, [this] { activateColorWell(); });
    QPointer<VLRotateView> rotate(m_rotateView);
    // The turn control is not bound to a property: this refresher pushes the layer's rotation into
    // it, and the guarded pointer skips the call once the view is gone.
    m_controls->addRefresher([this, rotate] {
        if (rotate)
            rotate->displayRotation(m_controls->read("rotation").toUInt(), rotate->isVisible());
    });
    // The other direction: a turn made by the user is written back as the rotation property. The
    // context object is m_controls, so the connection ends with them.
    connect(m_rotateView, &VLRotateView::rotationEdited, m_controls,
            [this](unsigned rotation) { m_controls->write("rotation", rotation); });

    m_controls->addSlider(layout, tr("Saturation"), "saturationShift", 0.0, 2.0, 100, 1.0);
    m_controls->addSlider(layout, tr("Lightness"), "lightnessShift", -3.0, 3.0, 10, 0.0);
    m_controls->addSlider(layout, tr("Opacity"), "opacity", 0.0, 1.0, 100);

    // The user's choice of a shadow is also the one the next new frame takes.
    QCheckBox *shadow = m_controls->addCheckBox(layout, tr("Drop shadow"), "dropShadow");
    // Besides the bound property, a click on a frame layer also goes through setDropShadowByUser.
    // The next-layer settings are read from the defaults before the call and saved after it, so
    // whatever the call records in them is kept. Other layers get only the bound write.
    connect(shadow, &QCheckBox::clicked, this, [this](bool on) {
        auto *frame = qobject_cast<KTFrameLayer *>(layer());
        if (!frame)
            return;
        platform::UserDefaults &defaults = platform::UserDefaults::standard();
        KTFrameLayer::NewLayerSettings next = KTFrameLayer::NewLayerSettings::fromDefaults(defaults);
        frame->setDropShadowByUser(on, next);
        next.saveTo(defaults);
    });
    // The shadow's length counts only while the frame casts one.
    QPointer<KTPanelSlider> length = m_controls->addSlider(layout, tr("Shadow"), "shadowLength", 0.0, 1.0, 100);
    // Enabled only while the dropShadow property reads true; the guarded pointer skips the call
    // once the slider is gone.
    m_controls->addRefresher([this, length] {
        if (length)
            length->setEnabled(m_controls->read("dropShadow").toBool());
    });
}

void KTLayerPanelController::addEyedropper(QBoxLayout *row, VLColorWell *well)
{
    auto *button = new QToolButton;
    // A cross-hair drawn here: no font is sure to hold such a sign.
    QPixmap mark(16, 16);
    mark.fill(Qt::transparent);
    {
        QPainter p(&mark);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen takes the button's text colour as it is at build time: a circle of radius 4.5
        // round the centre and four ticks from the edges, leaving a gap round the circle.
        p.setPen(QPen(button->palette().color(QPalette::ButtonText), 1.4));
        p.drawEllipse(QPointF(8, 8), 4.5, 4.5);
        p.drawLine(QPointF(8, 1), QPointF(8, 5));
        p.drawLine(QPointF(8, 11), QPointF(8, 15));
        p.drawLine(QPointF(1, 8), QPointF(5, 8));
        p.drawLine(QPointF(11, 8), QPointF(15, 8));
    }
    button->setIcon(QIcon(mark));
    button->setToolTip(tr("Pick a colour from the window (Escape cancels)"));
    button->setAutoRaise(true);
    row->addWidget(button);
    // Guarded, so a click after the well is deleted passes null rather than a dangling pointer.
    QPointer<VLColorWell> target(well);
    connect(button, &QToolButton::clicked, this, [target] { KTEyedropper::pickColorForWell(target); });
}

void KTLayerPanelController::activateColorWell()
{
    // All three must hold: a well exists, Colorize is on, and the shared colour dialog is showing.
    if (m_colorizeColorWell && m_controls->read("colorize").toBool() && VLColorWell::sharedColorDialogIsVisible())
        m_colorizeColorWell->activate();
}

void KTFullFrameLayerPanelController::buildControls(QVBoxLayout *layout)
{
    // The full frame adds only a scale slider to the shared colour rows.
    addFrameColorControls(layout);
    m_controls->addSlider(layout, tr("Scale"), "scale", 0.25, 2.0, 100, 1.0);
}

void KTMoldingFrameLayerPanelController::buildControls(QVBoxLayout *layout)
{
    // The molding frame adds its width and how far it reaches over the photo.
    addFrameColorControls(layout);
    m_controls->addSlider(layout, tr("Width"), "frameWidth", 0.0, 0.4, 100);
    m_controls->addSlider(layout, tr("Over photo"), "frameOverImage", 0.0, 1.0, 100);
}

KTAltLock::KTAltLock(bool locked, QObject *parent)
    : QObject(parent)
    , m_lockSliders(locked)
{
    // Each flags-changed notification carries a key event as its sender; one without a sender is
    // ignored. The observer is removed again in the destructor.
    m_observer = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("flagsChangedNotification"), nullptr,
        [this](const platform::Notification &notification) {
            const auto *event = static_cast<const QKeyEvent *>(notification.sender);
            if (!event)
                return;
            // The Alt key's own press and release say it best; other keys carry it in their modifiers.
            altState(event->key() == Qt::Key_Alt ? event->type() == QEvent::KeyPress
                                                 : bool(event->modifiers() & Qt::AltModifier));
        },
        this);
    // Alt let go in another window never reaches this one: look again when a window becomes active.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] {
        // Only acts when Alt was last seen down and the keyboard now reports it up, which releases
        // the inverted lock.
        if (m_altWasPressed && !(QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier))
            altState(false);
    });
}

KTAltLock::~KTAltLock()
{
    platform::NotificationCenter::defaultCenter().removeObserver(m_observer);
}

void KTAltLock::setLockSliders(bool locked)
{
    // No signal when the value does not change, which also ends the round trip between the
    // checkbox and lockChanged.
    if (locked == m_lockSliders)
        return;
    m_lockSliders = locked;
    emit lockChanged(locked);
}

void KTAltLock::altState(bool down)
{
    // Repeats of the same Alt state are ignored, so each real press or release flips the lock
    // once. Example: lock off, Alt pressed gives on, Alt released gives off again. A click on the
    // box while Alt is held is flipped too on release.
    if (down == m_altWasPressed)
        return;
    m_altWasPressed = down;
    setLockSliders(!m_lockSliders);
}

namespace {

QCheckBox *addLockBox(QVBoxLayout *layout, KTAltLock *lock, const QString &title)
{
    // Two-way binding: a click sets the lock, and lockChanged sets the box. setChecked does not
    // emit clicked, so the two do not feed each other.
    auto *box = new QCheckBox(title);
    box->setToolTip(QObject::tr("Hold Alt to switch"));
    box->setChecked(lock->lockSliders());
    layout->addWidget(box);
    QObject::connect(box, &QCheckBox::clicked, lock, &KTAltLock::setLockSliders);
    QObject::connect(lock, &KTAltLock::lockChanged, box, &QCheckBox::setChecked);
    return box;
}

} // namespace

// The crop lock starts off; the mat's width lock starts on.
KTImageLayerPanelController::KTImageLayerPanelController(const QString &nibName,
                                                         platform::WindowController *windowController, QObject *parent)
    : KTLayerPanelController(nibName, windowController, parent)
    , m_lock(new KTAltLock(false, this))
{
}

void KTImageLayerPanelController::buildControls(QVBoxLayout *layout)
{
    const double maxCrop = KTImageLayer::kMaxCrop;
    struct Side {
        QString title;
        const char *key;
    };
    const Side sides[] = {{tr("Crop left"), "cropLeft"},
                          {tr("Crop right"), "cropRight"},
                          {tr("Crop top"), "cropTop"},
                          {tr("Crop bottom"), "cropBottom"}};
    for (const Side &side : sides) {
        KTPanelSlider *slider = m_controls->addSlider(layout, side.title, side.key, 0.0, maxCrop, 100);
        // Every connection from this slider's edited to the controls is cut, so the value is not
        // also written through the single-property binding; the handler below writes instead.
        disconnect(slider, &KTPanelSlider::edited, m_controls, nullptr);
        // The key is copied into the lambda, and QByteArray compares by content with the string
        // literals.
        const QByteArray key(side.key);
        // starts marks the first edit of a slide; it is passed on negated as continuing, so later
        // edits of the same slide are written as continuing the first one.
        connect(slider, &KTPanelSlider::edited, this, [this, key](double value, bool starts) {
            if (key == "cropLeft") {
                cropLeftMoved(value, !starts);
                return;
            }
            // A crop may move the opposite one: all four go in one step, so Undo puts both back.
            KTBoundControls::Values values;
            for (const char *other : {"cropLeft", "cropRight", "cropTop", "cropBottom"}) {
                if (key != other)
                    values.append({other, m_controls->read(other)});
            }
            values.append({key, value});
            m_controls->write(values, !starts);
        });
    }
    addLockBox(layout, m_lock, tr("Crop all sides alike"));
}

// Writes all four crops in one call, with the left one last in both branches.
void KTImageLayerPanelController::cropLeftMoved(double value, bool continuing)
{
    const float v = float(value);
    double crop = v;
    const bool locked = m_lock->lockSliders();
    // With the lock on, each crop is capped so two opposite ones add up to at most 0.95. Example:
    // 0.5 gives 2 × 0.5 = 1.0 > 0.95, so all four become 0.475; 0.4 gives 0.8 and stays 0.4,
    // widened from float.
    if (locked && 2 * v > 0.95f)
        crop = 0.475;
    KTBoundControls::Values values;
    if (locked) {
        values = {{"cropRight", crop}, {"cropBottom", crop}, {"cropTop", crop}, {"cropLeft", crop}};
    } else {
        // Lock off: the other three are read and written back unchanged alongside the left one,
        // and the left crop has no cap.
        for (const char *other : {"cropRight", "cropTop", "cropBottom"})
            values.append({other, m_controls->read(other)});
        values.append({"cropLeft", crop});
    }
    m_controls->write(values, continuing);
}

KTColorMatFrameLayerPanelController::KTColorMatFrameLayerPanelController(
    const QString &nibName, platform::WindowController *windowController, QObject *parent)
    : KTLayerPanelController(nibName, windowController, parent)
    , m_lock(new KTAltLock(true, this))
{
}

void KTColorMatFrameLayerPanelController::buildControls(QVBoxLayout *layout)
{
    auto *wells = new QHBoxLayout;
    // Each colour well gets its own eyedropper next to it.
    m_matColorWell = m_controls->addColorWell(wells, tr("Mat"), "matColor");
    addEyedropper(wells, m_matColorWell);
    wells->addStretch(1);
    VLColorWell *bevel = m_controls->addColorWell(wells, tr("Bevel"), "bevelColor");
    addEyedropper(wells, bevel);
    layout->addLayout(wells);
    KTPanelSlider *left = m_controls->addSlider(layout, tr("Left"), "leftWidth", 0.0, KTColorMatLayer::kMaxSideWidth, 100);
    // The left slider leaves the default binding and goes through leftSliderMoved, so it can set
    // all four widths at once.
    disconnect(left, &KTPanelSlider::edited, m_controls, nullptr);
    connect(left, &KTPanelSlider::edited, this,
            [this](double value, bool starts) { leftSliderMoved(value, !starts); });
    m_controls->addSlider(layout, tr("Right"), "rightWidth", 0.0, KTColorMatLayer::kMaxSideWidth, 100);
    m_controls->addSlider(layout, tr("Top"), "topWidth", 0.0, KTColorMatLayer::kMaxSideWidth, 100);
    m_controls->addSlider(layout, tr("Bottom"), "bottomWidth", 0.0, KTColorMatLayer::kMaxSideWidth, 100);
    addLockBox(layout, m_lock, tr("Left width sets all sides"));
    m_controls->addSlider(layout, tr("Bevel"), "bevelWidth", 0.0, KTColorMatLayer::kMaxBevelWidth, 100);
    m_controls->addSlider(layout, tr("Opacity"), "opacity", 0.0, 1.0, 100);
    m_controls->addSlider(layout, tr("Shadow"), "shadowLength", 0.0, 1.0, 100);
}

void KTColorMatFrameLayerPanelController::leftSliderMoved(double value, bool continuing)
{
    const float v = float(value);
    // Lock on: all four widths take the value narrowed to float. Lock off: only the left width is
    // written, as the double value.
    if (m_lock->lockSliders())
        m_controls->write({{"rightWidth", v}, {"bottomWidth", v}, {"topWidth", v}, {"leftWidth", v}}, continuing);
    else
        m_controls->write({{"leftWidth", value}}, continuing);
}

void KTLayerPanelController::registerControllers()
{
    // Each class is registered under its own class name, with a factory that builds it from a nib
    // name, window controller and parent.
    auto add = [](const char *name, auto make) {
        KTControllerRegistry::registerClass(QString::fromLatin1(name), make);
    };
    add("KTFullFrameLayerPanelController",
        [](const QString &nib, platform::WindowController *window, QObject *parent) -> XSViewController * {
            return new KTFullFrameLayerPanelController(nib, window, parent);
        });
    add("KTMoldingFrameLayerPanelController",
        [](const QString &nib, platform::WindowController *window, QObject *parent) -> XSViewController * {
            return new KTMoldingFrameLayerPanelController(nib, window, parent);
        });
    add("KTImageLayerPanelController",
        [](const QString &nib, platform::WindowController *window, QObject *parent) -> XSViewController * {
            return new KTImageLayerPanelController(nib, window, parent);
        });
    add("KTTemplateControlsViewController",
        [](const QString &nib, platform::WindowController *window, QObject *parent) -> XSViewController * {
            return new KTTemplateControlsViewController(nib, window, parent);
        });
    add("KTOverlayControlsViewController",
        [](const QString &nib, platform::WindowController *window, QObject *parent) -> XSViewController * {
            return new KTOverlayControlsViewController(nib, window, parent);
        });
    add("KTColorMatFrameLayerPanelController",
        [](const QString &nib, platform::WindowController *window, QObject *parent) -> XSViewController * {
            return new KTColorMatFrameLayerPanelController(nib, window, parent);
        });
}
