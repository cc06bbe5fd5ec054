#pragma once

#include <QList>
#include <QSize>

class QWidget;

namespace platform {

// Gives a top-level window its first place: `preferred` (or its own size when
// that is invalid), no larger than the screen the user works on leaves room
// for, and in that screen's middle with its title bar on the screen.
void placeWindowOnScreen(QWidget *window, QSize preferred = {});

// Places a new window a title bar down and right of the last of `others`
// shown (the active one, else the last in the list), further on while one of
// them sits there, so no window hides another; starts again at the top left
// of that window's screen when it would leave the screen.
void cascadeFromWindows(QWidget *window, const QList<QWidget *> &others);

// Keeps a window the program shows, grows or moves (a panel, a popover, a
// window whose content grows after it is placed) on the screen that shows
// its parent, its own without one: moved as little as it takes, now if it is
// shown and at every later show and every change the program makes to it;
// the user's own moves and resizes are left alone.
void keepOnParentScreen(QWidget *window);

} // namespace platform
