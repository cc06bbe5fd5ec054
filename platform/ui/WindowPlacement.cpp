#include "platform/ui/WindowPlacement.h"

#include <algorithm>

#include <QApplication>
#include <QRect>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace platform {

namespace {

void moveOntoParentScreen(QWidget *window)
{
    const QWidget *parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    const QScreen *screen = parent && parent->screen() ? parent->screen() : window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    // Too large for the screen: its top left corner, with the title bar, stays on it.
    const QPoint at(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width())),
                    std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height())));
    if (at != frame.topLeft())
        window->move(at);
}

// Watches one window for the program's shows, moves and growth.
class ParentScreenKeeper : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = static_cast<QWidget *>(watched);
        const QEvent::Type type = event->type();
        if (type == QEvent::Show
            || ((type == QEvent::Resize || type == QEvent::Move) && !event->spontaneous() && window->isVisible()))
            moveOntoParentScreen(window);
        return false;
    }
};

} // namespace

void placeWindowOnScreen(QWidget *window, QSize preferred)
{
    if (!window)
        return;
    const QWidget *active = QApplication::activeWindow();
    const QScreen *screen = active && active != window ? active->screen() : window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The window manager adds a title bar (and a border) around the size set
    // here; keep room for them, and the title bar on the screen.
    const QRect area = screen->availableGeometry();
    const QSize size = (preferred.isValid() ? preferred : window->size()).boundedTo(area.size() - QSize(0, 60));
    window->resize(size);
    QRect frame(QPoint(0, 0), window->size() + QSize(0, 40));
    frame.moveCenter(area.center());
    window->move(std::max(frame.left(), area.left()), std::max(frame.top(), area.top()));
}

void cascadeFromWindows(QWidget *window, const QList<QWidget *> &others)
{
    if (!window)
        return;
    QList<const QWidget *> shown;
    for (const QWidget *other : others) {
        if (other && other != window && other->isVisible())
            shown.append(other);
    }
    if (shown.isEmpty())
        return;
    // The window the user works in, else the one opened last.
    const QWidget *active = QApplication::activeWindow();
    const QWidget *last = shown.contains(active) ? active : shown.last();
    const QScreen *screen = last->screen() ? last->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // A shown window knows its title bar from the window manager's frame.
    int step = std::max(20, window->style()->pixelMetric(QStyle::PM_TitleBarHeight));
    for (const QWidget *other : shown)
        step = std::max(step, other->geometry().top() - other->frameGeometry().top());
    // Frames are compared with frames. The new window's own place is not
    // read: before it shows it may hold its client area's (restored) or its frame's.
    auto taken = [&](QPoint at) {
        return std::any_of(shown.begin(), shown.end(), [&](const QWidget *other) {
            return (other->frameGeometry().topLeft() - at).manhattanLength() < step;
        });
    };
    // Where the frame's top left may go: whole on the screen, or for a window
    // larger than the screen, a title bar in from its top left at most.
    const QRect area = screen->availableGeometry();
    const QSize frame = window->size() + last->frameGeometry().size() - last->size();
    const QRect room(area.topLeft(), QSize(std::max(area.width() - frame.width(), step) + 1,
                                           std::max(area.height() - frame.height(), step) + 1));
    QPoint at = last->frameGeometry().topLeft() + QPoint(step, step);
    int restarts = 0;
    // Bounded: on a crowded screen the last place tried is kept.
    for (int tries = 0; tries < 100; ++tries) {
        if (!room.contains(at))
            at = area.topLeft() + QPoint(std::min(step * restarts++, room.width() - 1), 0);
        if (!taken(at))
            break;
        at += QPoint(step, step);
    }
    // Placed by its frame, whether it is shown yet or not.
    window->move(at);
}

void keepOnParentScreen(QWidget *window)
{
    const QString name = QStringLiteral("parentScreenKeeper");
    if (!window || window->findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
        return;
    auto *keeper = new ParentScreenKeeper(window);
    keeper->setObjectName(name);
    window->installEventFilter(keeper);
    if (window->isVisible())
        moveOntoParentScreen(window);
}

} // namespace platform
