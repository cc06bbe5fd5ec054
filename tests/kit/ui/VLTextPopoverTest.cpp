/*
 * Tests the text popover: it sits on the requested side of an anchor rectangle given in the
 * parent's coordinates, and it takes its size from its text plus fixed padding. It deletes itself
 * when closed, stays on the screen when the parent is at the screen's edge, and is not made
 * without a parent.
 */
#include "kit/ui/VLTextPopover.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWidget>

using VLTextPopover::Edge;

TEST(KitUiTextPopover, SitsOnTheAskedEdgeAndSizesToItsText)
{
    QWidget window;
    window.setGeometry(200, 150, 300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testsupport::kHangGuardMs));
    const QRect anchor(100, 80, 40, 20);

    QPointer<QWidget> below = VLTextPopover::displayPopoverWithText("Copied", &window, Edge::Bottom, anchor);
    ASSERT_TRUE(below);
    EXPECT_TRUE(below->isVisible());
    // The width and height are the text's bounding size plus 30 and 20 pixels of padding.
    EXPECT_EQ(below->size(), QFontMetrics(below->font()).size(0, "Copied") + QSize(30, 20));
    // QRect::bottom() is top + height - 1, so the anchor (100, 80, 40, 20) has bottom 99, and the
    // popover's top must be window y 100, mapped to global.
    EXPECT_EQ(below->geometry().top(), window.mapToGlobal(QPoint(0, anchor.bottom() + 1)).y());
    EXPECT_NEAR(below->geometry().center().x(), window.mapToGlobal(anchor.center()).x(), 1);
    below->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(below.isNull()); // closing deletes it

    QWidget *left = VLTextPopover::displayPopoverWithText("Hi", &window, Edge::Left, QRect());
    // An empty anchor puts the popover's right edge one pixel left of the window's own left edge.
    EXPECT_EQ(left->geometry().right(), window.mapToGlobal(QPoint(-1, 0)).x());
    left->close();
    // Left of a window at the screen's edge: on the screen all the same.
    const QRect area = window.screen()->availableGeometry();
    window.move(area.topLeft());
    left = VLTextPopover::displayPopoverWithText("Hi", &window, Edge::Left, QRect());
    EXPECT_TRUE(area.contains(left->geometry()));
    left->close();
    // With no parent there is nothing to place it against, so no popover is returned.
    EXPECT_EQ(VLTextPopover::displayPopoverWithText("x", nullptr, Edge::Top, anchor), nullptr);
}
