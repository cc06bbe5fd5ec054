/*
 * Checks window placement against the primary screen's available area. A window that fits keeps
 * its size and is centred; one asked larger is shrunk until it is whole on the area, title bar
 * included. A cascaded window steps down and right by equal amounts from the windows given, and
 * starts again at the area's top left when a step would leave the screen.
 */
#include "platform/ui/WindowPlacement.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

TEST(WindowPlacement, AWindowFitsTheScreenAndSitsInItsMiddle)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();

    QWidget small;
    small.resize(200, 100);
    platform::placeWindowOnScreen(&small);
    EXPECT_EQ(small.size(), QSize(200, 100));
    EXPECT_TRUE(area.contains(small.frameGeometry()));
    // One pixel of slack allows for rounding when an odd difference is halved.
    EXPECT_LE(std::abs(small.geometry().center().x() - area.center().x()), 1);

    // Asked for more than the screen holds: whole on it, title bar included.
    QWidget large;
    platform::placeWindowOnScreen(&large, area.size() * 2);
    EXPECT_LT(large.height(), area.height());
    EXPECT_LE(large.width(), area.width());
    EXPECT_GE(large.y(), area.top());
    EXPECT_GE(large.x(), area.left());
    EXPECT_LE(large.geometry().bottom(), area.bottom());
}

TEST(WindowPlacement, AWindowOpenedOnAnotherMovesDownItsTitleBarAndStaysOnTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget first, second, third;
    for (QWidget *each : {&first, &second, &third})
        each->setGeometry(QRect(area.topLeft() + QPoint(10, 10), area.size() / 2));
    first.show();
    platform::cascadeFromWindows(&second, {&first});
    EXPECT_GT(second.y(), first.y());
    // Equal x and y offsets: the step is diagonal.
    EXPECT_EQ(second.y() - first.y(), second.x() - first.x());
    second.show();
    platform::cascadeFromWindows(&third, {&first, &second});
    EXPECT_GT(third.y(), second.y());
    EXPECT_TRUE(area.contains(third.frameGeometry()));

    // Next to a window low on the screen: again from the top left, whole on it.
    QWidget low, next;
    low.setGeometry(QRect(area.center(), area.size() / 2 - QSize(10, 10)));
    next.resize(low.size());
    low.show();
    platform::cascadeFromWindows(&next, {&low});
    next.show();
    // The frame, not the client area, is put at the area's top left, so the title bar is on the
    // screen too.
    EXPECT_EQ(next.frameGeometry().topLeft(), area.topLeft());
    EXPECT_TRUE(area.contains(next.frameGeometry()));
}
