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

} // namespace platform
