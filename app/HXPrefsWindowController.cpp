/*
 * Runs a preferences window that shows one registered pane at a time under a toolbar with one
 * checkable button per pane. addView records each pane and its toolbar action under its label.
 * showWindow throws away the previous registrations and calls setupToolbar, which must leave at
 * least one pane registered. It then rebuilds the toolbar, shows the first pane and restores the
 * saved frame. displayViewForIdentifier swaps the pane in the central layout, sizes the window to
 * fit it and may cross-fade from the old pane. crossFadeView and endCrossFade share the running
 * animation and the fading pane, and windowWillClose stores the frame that showWindow later reads
 * back.
 */
#include "app/HXPrefsWindowController.h"

#include "platform/Assert.h"
#include "platform/UserDefaults.h"
#include "platform/ui/WindowPlacement.h"

#include <QAction>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QActionGroup>
#include <QIcon>
#include <QMainWindow>
#include <QToolBar>
#include <QVBoxLayout>

HXPrefsWindowController::HXPrefsWindowController(QObject *parent)
    : platform::WindowController(QString::fromLatin1(kNibName), parent)
{
}

HXPrefsWindowController::~HXPrefsWindowController() = default;

QWidget *HXPrefsWindowController::loadWindow()
{
    // The window has no parent and is flagged as a dialog. Its central widget holds the panes in a
    // zero-margin vertical layout.
    auto *window = new QMainWindow(nullptr, Qt::Dialog);
    window->setObjectName(windowNibName());
    m_contentSubview = new QWidget(window);
    m_contentSubview->setObjectName(QStringLiteral("contentSubview"));
    auto *layout = new QVBoxLayout(m_contentSubview);
    layout->setContentsMargins(0, 0, 0, 0);
    window->setCentralWidget(m_contentSubview);
    // A pane larger than the last one grows the window down from where it is.
    platform::keepOnParentScreen(window);
    return window;
}

void HXPrefsWindowController::windowWillClose()
{
    // The frame is saved only when a window exists, as the bytes of saveGeometry that showWindow
    // hands back to restoreGeometry.
    if (QWidget *w = isWindowLoaded() ? window() : nullptr)
        platform::UserDefaults::standard().setObject(QString::fromLatin1(kFrameAutosaveName), w->saveGeometry());
}

void HXPrefsWindowController::addView(QWidget *view, const QString &label)
{
    // The label doubles as the icon name.
    addView(view, label, label);
}

void HXPrefsWindowController::addView(QWidget *view, const QString &label, const QString &imageName)
{
    // A null view is asserted; where the assert does not stop the program, the call does nothing.
    KT_ASSERT(view, kNilView);
    if (!view)
        return;
    // The label is the key for all three containers. With a duplicate label the identifier is
    // listed twice, while the maps keep only the later pane and action.
    const QString identifier = label;
    m_toolbarIdentifiers.append(identifier);
    m_toolbarViews.insert(identifier, view);
    // The icon is looked up in the icon theme under the lower-cased image name.
    auto *item = new QAction(QIcon::fromTheme(imageName.toLower()), label, this);
    item->setObjectName(identifier);
    item->setCheckable(true);
    // The identifier is captured by value; a toolbar click always asks for the animated switch.
    connect(item, &QAction::triggered, this, [this, identifier] { displayViewForIdentifier(identifier, true); });
    m_toolbarItems.insert(identifier, item);
}

void HXPrefsWindowController::showWindow()
{
    auto *window = static_cast<QMainWindow *>(this->window());
    // Registrations are rebuilt on every showing. The old actions are deleted, and the QPointer
    // skips any that are already gone, so setupToolbar can register afresh.
    m_toolbarIdentifiers.clear();
    m_toolbarViews.clear();
    for (const QPointer<QAction> &item : std::as_const(m_toolbarItems))
        delete item.data();
    m_toolbarItems.clear();
    setupToolbar();
    KT_ASSERT(!m_toolbarIdentifiers.isEmpty(), kNoItems);
    if (m_toolbarIdentifiers.isEmpty())
        return;
    // The toolbar is created once and reused; it is only emptied on later showings.
    if (!m_toolbar) {
        m_toolbar = window->addToolBar(QString::fromLatin1(kToolbarIdentifier));
        m_toolbar->setObjectName(QString::fromLatin1(kToolbarIdentifier));
        m_toolbar->setMovable(false);
        m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        window->setContextMenuPolicy(Qt::NoContextMenu);
    }
    m_toolbar->clear();
    // The group makes the checkable actions exclusive, so checking one unchecks the rest.
    auto *group = new QActionGroup(m_toolbar);
    for (const QString &identifier : std::as_const(m_toolbarIdentifiers)) {
        group->addAction(m_toolbarItems.value(identifier));
        m_toolbar->addAction(m_toolbarItems.value(identifier));
    }
    // Without clearing the current view, a first pane that was already shown would hit the early
    // return in displayViewForIdentifier and not be laid out again. This first display is never
    // animated.
    m_currentView.clear();
    displayViewForIdentifier(m_toolbarIdentifiers.constFirst());
    const QByteArray frame =
        platform::UserDefaults::standard().dataForKey(QString::fromLatin1(kFrameAutosaveName));
    // A saved frame wins. Otherwise the window is placed only if it is not already on screen.
    if (!frame.isEmpty())
        window->restoreGeometry(frame);
    else if (!window->isVisible())
        platform::placeWindowOnScreen(window); // the first time: not stuck in a corner
    platform::WindowController::showWindow();
    window->raise();
    window->activateWindow();
}

void HXPrefsWindowController::displayViewForIdentifier(const QString &identifier, bool animate)
{
    // An unknown identifier, or the pane already shown, changes nothing.
    QWidget *view = m_toolbarViews.value(identifier);
    if (!view || view == m_currentView)
        return;
    // Any fade still running is finished first, so the earlier fading pane is hidden and stripped
    // of its effect before this swap.
    endCrossFade();
    // The old pane is held here because it leaves the layout below but is still needed for the
    // cross-fade.
    const QPointer<QWidget> oldView = m_currentView;
    auto *layout = static_cast<QVBoxLayout *>(m_contentSubview->layout());
    if (m_currentView) {
        layout->removeWidget(m_currentView);
        m_currentView->hide();
    }
    // A pane is reparented into the content view the first time it is shown.
    if (view->parent() != m_contentSubview)
        view->setParent(m_contentSubview);
    layout->addWidget(view, 0, Qt::AlignTop);
    view->show();
    m_currentView = view;
    if (QAction *item = m_toolbarItems.value(identifier))
        item->setChecked(true);
    // The window fits the pane; its top edge stays where it was. pos() and
    // move() both mean the frame's corner, title bar included.
    QWidget *w = window();
    const QPoint corner = w->pos();
    w->setWindowTitle(identifier);
    // The width is at least 420 and the height adds the toolbar's hint. For example, a pane hint
    // of 300×250 with a 40-pixel toolbar gives a fixed 420×290 window.
    w->setFixedSize(QSize(std::max(view->sizeHint().width(), 420),
                          view->sizeHint().height() + (m_toolbar ? m_toolbar->sizeHint().height() : 0)));
    w->move(corner);
    // Focus moves to the next widget in the chain only if it lies inside the new pane.
    if (QWidget *first = view->nextInFocusChain(); first && view->isAncestorOf(first))
        first->setFocus();
    // A fade needs three things: the caller asked for animation, cross-fading is on, and there was
    // a previous pane.
    if (animate && m_crossFade && oldView)
        crossFadeView(oldView, view);
}

void HXPrefsWindowController::crossFadeView(QWidget *oldView, QWidget *newView)
{
    // Holding Shift picks the slow duration, but only when m_shiftSlowsAnimation is set.
    const bool slow = m_shiftSlowsAnimation && (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
    const int duration = slow ? kSlowCrossFadeMilliseconds : kCrossFadeMilliseconds;
    // The old pane stays on top of the new one, outside the layout, while it fades.
    m_fadingView = oldView;
    // The old pane is outside the layout now, so it is placed by hand at the content view's origin
    // at its last size.
    oldView->setGeometry(QRect(QPoint(0, 0), oldView->size()));
    oldView->show();
    oldView->raise();
    auto *group = new QParallelAnimationGroup(this);
    // The lambda captures duration and group by reference; it is only called within this method.
    auto fade = [&](QWidget *view, double from, double to) {
        auto *effect = new QGraphicsOpacityEffect(view);
        effect->setOpacity(from);
        view->setGraphicsEffect(effect);
        // Each animation is owned by the group, and each effect by its view. setGraphicsEffect
        // replaces any effect the view had.
        auto *animation = new QPropertyAnimation(effect, "opacity", group);
        animation->setDuration(duration);
        animation->setStartValue(from);
        animation->setEndValue(to);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        group->addAnimation(animation);
    };
    fade(oldView, 1.0, 0.0);
    fade(newView, 0.0, 1.0);
    connect(group, &QAbstractAnimation::finished, this, &HXPrefsWindowController::endCrossFade);
    m_viewAnimation = group;
    // With DeleteWhenStopped the group disposes of itself once it stops. m_viewAnimation is a
    // guard pointer, so it does not outlive the group.
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void HXPrefsWindowController::endCrossFade()
{
    if (m_viewAnimation) {
        // The guard is cleared before stopping, so nothing afterwards sees a group that is being
        // torn down. Stopping leaves both fades where they are.
        QAbstractAnimation *running = m_viewAnimation;
        m_viewAnimation.clear();
        running->stop(); // deletes itself
    }
    if (m_fadingView) {
        // Removing the effects lets both panes paint at full opacity again.
        m_fadingView->hide();
        m_fadingView->setGraphicsEffect(nullptr);
        m_fadingView.clear();
    }
    if (m_currentView)
        m_currentView->setGraphicsEffect(nullptr);
}
