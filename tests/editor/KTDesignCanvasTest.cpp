/*
 * Tests for the design canvas, built on the Canvas fixture and its test layers: the page's
 * placement and zoom, how clicks, drags and releases are routed between the selected layer and the
 * layer on top, undoable drags, pinch zoom, which regions a change repaints and at what quality,
 * and wheel-driven mat widths. Coordinates passed to layers are in design space, which is y-up;
 * viewPoint turns them into view pixels before events are sent. PaintLog records the paint regions
 * a widget receives. countSelections counts layer-selected notifications from the shared default
 * NotificationCenter while an action runs. RoutingCanvas stacks a frame and two overlapping
 * overlays over the photo for the mouse tests.
 */
#include "EditorTestLayers.h"

#include "design/KTColorMatLayer.h"
#include "design/KTTextOverlayLayer.h"
#include "platform/NotificationCenter.h"
#include "platform/archive/StyledText.h"
#include "support/ImagingTools.h"

#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPointingDevice>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

#include <gtest/gtest.h>

using namespace editortest;

namespace {

// Collects the regions the canvas is asked to paint.
class PaintLog : public QObject
{
public:
    // Filtering starts at construction, and Qt drops the filter when this object is destroyed, so
    // a stack instance records only within its scope.
    explicit PaintLog(QWidget *w) { w->installEventFilter(this); }
    QList<QRect> rects;

protected:
    // Only the bounding rectangle of each paint region is kept, so a region of several rectangles
    // is recorded as one.
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            rects << static_cast<QPaintEvent *>(e)->region().boundingRect();
        // Returning false lets the paint go ahead after it has been logged.
        return false;
    }
};

// The lambda captures n by reference, so the observer has to be removed before n goes out of
// scope; otherwise a later notification would write to a dead stack slot.
int countSelections(const std::function<void()> &action)
{
    int n = 0;
    auto &center = platform::NotificationCenter::defaultCenter();
    auto id = center.addObserver(QString::fromLatin1(KTLayersPaletteController::kLayerSelectedNotification), nullptr,
                                 [&](const platform::Notification &) { ++n; });
    action();
    center.removeObserver(id);
    return n;
}

// Photo, a frame round it and two overlays over its middle; overlay A
// (outermost) covers the left half of overlay B.
struct RoutingCanvas : Canvas {
    std::shared_ptr<RingFrame> frame = std::make_shared<RingFrame>(0.1);
    std::shared_ptr<MouseLayer> overlayB;
    std::shared_ptr<MouseLayer> overlayA;
    QRectF photoRect;
    RoutingCanvas()
    {
        // Settling first gives the image layer a drawn rectangle, and the overlays are placed from
        // it.
        addTopmost(frame);
        settle();
        photoRect = design->imageLayer()->lastDrawRect();
        const QPointF c = photoRect.center();
        // With photo centre c, B spans c.x-40 to c.x+40 and A spans c.x-80 to c.x, both 40 high,
        // so they overlap between c.x-40 and c.x.
        overlayB = std::make_shared<MouseLayer>(QRectF(c.x() - 40, c.y() - 20, 80, 40));
        overlayA = std::make_shared<MouseLayer>(QRectF(c.x() - 80, c.y() - 20, 80, 40));
        // B is added first and A second, which makes A the outermost layer.
        design->addTopmostLayer(overlayB);
        design->addTopmostLayer(overlayA);
        // The palette has to show the design before overlays can be added to it and selected.
        palette->showDesign(*design);
        palette->addOverlayLayer(overlayB);
        palette->addOverlayLayer(overlayA);
        settle();
    }
    // Takes a design-space (y-up) point and clicks the view at the matching pixel.
    void click(QPointF designPoint) { QTest::mouseClick(view, Qt::LeftButton, {}, viewPoint(designPoint)); }
    std::shared_ptr<KTLayer> selected() const { return palette->selectedRepresentedObject(); }
};

} // namespace

TEST(EditorCanvasBasics, TheDesignFillsTheAreaAboveTheStrip)
{
    Canvas c({800, 600}, 1.0);
    c.addTopmost(std::make_shared<RingFrame>(0.1, Qt::red));
    c.settle();

    // In y-up design space the strip takes the bottom stripH units, so the design area starts at y
    // = stripH and keeps the full 800 width.
    const QRectF area = c.view->lastDesignDrawRect();
    const int stripH = c.strip->height();
    EXPECT_EQ(area, QRectF(0, stripH, 800, 600 - stripH));
    // At zoom 1 the framed design touches two sides of the area.
    const QRectF drawn = c.controller->lastDrawRect();
    // Half a unit of slack on each side allows for rounding of the fitted rectangle.
    EXPECT_TRUE(area.adjusted(-0.5, -0.5, 0.5, 0.5).contains(drawn));
    // A largest ratio of 1 means the fitted design reaches the area on one axis, touching two
    // opposite sides.
    EXPECT_NEAR(std::max(drawn.width() / area.width(), drawn.height() / area.height()), 1.0, 0.01);
    EXPECT_EQ(c.controller->lastDrawnSize(), drawn.size());

    // At zoom 0.5 it fits half the area, centred.
    c.viewState->setZoom(0.5);
    c.settle();
    const QRectF half = c.controller->lastDrawRect();
    EXPECT_NEAR(half.center().x(), area.center().x(), 1);
    EXPECT_NEAR(half.center().y(), area.center().y(), 1);
    EXPECT_NEAR(std::max(half.width() / area.width(), half.height() / area.height()), 0.5, 0.01);

    // The frame is painted where the model says, y-up turned y-down.
    const QImage shot = c.view->grab().toImage();
    // Three units inside the left edge of the half-size design lands on the red frame ring.
    const QPointF onFrame(half.left() + 3, half.center().y());
    EXPECT_EQ(shot.pixelColor(c.viewPoint(onFrame)), QColor(Qt::red));
    // Five units in from the area's bottom-left corner is outside the half-size, centred design,
    // so the backdrop colour shows there.
    EXPECT_EQ(shot.pixelColor(c.viewPoint(QPointF(5, area.y() + area.height() - 5))), QColor(30, 30, 30));
}

TEST(EditorCanvasMouse, ASelectedOverlayKeepsTheMouseUnderAnother)
{
    RoutingCanvas c;
    c.palette->selectLayer(c.overlayB.get());
    // Left part of B, where A lies over it: B keeps the click.
    const QPointF p(c.photoRect.center().x() - 20, c.photoRect.center().y());
    ASSERT_TRUE(c.overlayA->isHitAtPoint(p));
    ASSERT_TRUE(c.overlayB->isHitAtPoint(p));
    c.click(p);
    EXPECT_EQ(c.overlayB->downs.size(), 1u);
    EXPECT_EQ(c.overlayA->downs.size(), 0u);
    EXPECT_EQ(c.selected(), c.overlayB);
    EXPECT_EQ(c.overlayB->ups.size(), 1u);

    // Off B, on the photo: the photo takes over the selection and the click.
    const QPointF onPhoto(c.photoRect.x() + 10, c.photoRect.y() + 10);
    c.click(onPhoto);
    EXPECT_EQ(c.selected(), c.design->imageLayer());
    EXPECT_EQ(c.overlayB->downs.size(), 1u);
}

TEST(EditorCanvasMouse, WithThePhotoSelectedTheLayerOnTopTakesTheClick)
{
    RoutingCanvas c;
    ASSERT_EQ(c.selected(), c.design->imageLayer());
    // The photo is hit under A, but A lies over it.
    const QPointF p(c.photoRect.center().x() - 60, c.photoRect.center().y());
    c.click(p);
    EXPECT_EQ(c.selected(), c.overlayA);
    EXPECT_EQ(c.overlayA->downs.size(), 1u);
    // The photo must not begin a drag from a click that another layer took.
    EXPECT_FALSE(c.design->imageLayer()->isDragging());
}

TEST(EditorCanvasMouse, AClickOnAFrameSelectsItAndAFrameTakesNoFurtherClicks)
{
    RoutingCanvas c;
    // Five units left of the photo falls on the frame ring around it.
    const QPointF onFrame(c.photoRect.left() - 5, c.photoRect.center().y());
    ASSERT_TRUE(c.frame->isHitAtPoint(onFrame));
    int selections = countSelections([&] { c.click(onFrame); });
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(c.selected(), c.frame);
    EXPECT_TRUE(c.frame->isSelected());
    EXPECT_FALSE(c.design->imageLayer()->isSelected());
    EXPECT_EQ(c.frame->downs, 1); // passed on although frames take no mouse events

    // Clicking the selected frame again does nothing at all.
    selections = countSelections([&] { c.click(onFrame); });
    EXPECT_EQ(selections, 0);
    EXPECT_EQ(c.frame->downs, 1);
}

TEST(EditorCanvasMouse, AClickOnNoLayerKeepsTheSelection)
{
    RoutingCanvas c;
    c.palette->selectLayer(c.overlayB.get());
    // A point near a corner of the view, outside the photo and every layer.
    const int selections = countSelections([&] { c.click(QPointF(3, c.view->height() - 3)); });
    EXPECT_EQ(selections, 0);
    EXPECT_EQ(c.selected(), c.overlayB);
    EXPECT_TRUE(c.overlayB->downs.empty());
}

TEST(EditorCanvasMouse, DragsAndReleasesGoToTheSelectedLayerInDesignSpace)
{
    RoutingCanvas c;
    c.palette->selectLayer(c.overlayB.get());
    const QPointF start = c.photoRect.center() + QPointF(10, 5);
    QTest::mousePress(c.view, Qt::LeftButton, {}, c.viewPoint(start));
    // Moves carry the held button in buttons and NoButton as the event's button, as Qt reports
    // them.
    QMouseEvent move(QEvent::MouseMove, c.viewPoint(start + QPointF(30, 20)), c.view->mapToGlobal(c.viewPoint(start)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(c.view, &move);
    QTest::mouseRelease(c.view, Qt::LeftButton, {}, c.viewPoint(start + QPointF(30, 20)));
    ASSERT_EQ(c.overlayB->drags.size(), 1u);
    // y-up: dragging up the screen raises y.
    EXPECT_NEAR(c.overlayB->drags[0].x(), start.x() + 30, 1);
    EXPECT_NEAR(c.overlayB->drags[0].y(), start.y() + 20, 1);
    EXPECT_EQ(c.overlayB->ups.size(), 1u);

    // A selected frame takes neither drags nor releases.
    c.palette->selectLayer(c.frame.get());
    // The same move is sent again with the frame selected; B's drag count must not change.
    QApplication::sendEvent(c.view, &move);
    EXPECT_EQ(c.overlayB->drags.size(), 1u);
}

TEST(EditorCanvasMouse, ADragIsOneUndoStepAndTheStripShowsATextOverlaysNewIcon)
{
    Canvas c;
    QUndoStack stack;
    c.palette->setUndoStack(&stack);
    auto text = std::make_shared<KTTextOverlayLayer>();
    text->setOverlayText(platform::StyledText(QStringLiteral("Overlay")));
    c.design->addTopmostLayer(text);
    c.palette->addOverlayLayer(text);
    c.palette->selectLayer(text.get());
    c.settle();
    // Selects the layer first so the press, move and release go to it as one drag.
    auto drag = [&](const std::shared_ptr<KTLayer> &layer, QPointF from, QPointF by) {
        c.palette->selectLayer(layer.get());
        QTest::mousePress(c.view, Qt::LeftButton, {}, c.viewPoint(from));
        QMouseEvent move(QEvent::MouseMove, c.viewPoint(from + by), c.view->mapToGlobal(c.viewPoint(from + by)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(c.view, &move);
        QTest::mouseRelease(c.view, Qt::LeftButton, {}, c.viewPoint(from + by));
    };
    const KTOverlayPositioning placed = text->positioning();
    const platform::StyledText written = text->overlayText();
    // A move of 250 to the left carries the text from its centre onto the left snapping anchor,
    // which changes hSnap.
    drag(text, text->lastDrawingRect().center(), QPointF(-250, 50));
    const KTOverlayPositioning moved = text->positioning();
    ASSERT_NE(moved.hSnap, placed.hSnap) << "onto the left anchor, the text aligned left";
    ASSERT_EQ(stack.count(), 1);
    EXPECT_EQ(stack.undoText(), "Move Overlay");
    stack.undo();
    EXPECT_EQ(text->positioning(), placed);
    // Undo restores the text as well as the position, since the text's alignment changed with the
    // anchor.
    EXPECT_EQ(text->overlayText(), written) << "the alignment that followed the anchor too";
    stack.redo();
    EXPECT_EQ(text->positioning(), moved);
    c.settle();
    // A click without a move must not push a second undo step.
    QTest::mouseClick(c.view, Qt::LeftButton, {}, c.viewPoint(text->lastDrawingRect().center()));
    EXPECT_EQ(stack.count(), 1) << "a click moves nothing";

    // The photo's crop moves the same way.
    auto *photo = qobject_cast<KTImageLayer *>(c.photo().get());
    // A left crop of 0.2 leaves room to shift the crop window sideways.
    photo->setCropLeft(0.2);
    c.settle();
    // Dragging the photo 40 units right lowers cropLeft and raises cropRight by the same amount,
    // so their sum stays 0.2.
    drag(c.photo(), photo->lastDrawRect().topLeft() + QPointF(20, 20), QPointF(40, 0));
    ASSERT_LT(photo->cropLeft(), 0.2);
    EXPECT_DOUBLE_EQ(photo->cropLeft() + photo->cropRight(), 0.2) << "a drag moves the crop and crops nothing";
    stack.undo();
    EXPECT_DOUBLE_EQ(photo->cropLeft(), 0.2);
    EXPECT_DOUBLE_EQ(photo->cropRight(), 0);

    // The strip shows the overlay's text as it is now, after Undo too.
    const KTLayersPaletteItemPtr item = c.strip->itemForRepresentedObject(text.get());
    // The icon is taken before the text changes, then compared with the icon built from the new
    // text.
    const QImage typed = item->icon();
    text->setOverlayText(platform::StyledText(QStringLiteral("Something else")));
    EXPECT_NE(item->icon(), typed);
    EXPECT_EQ(item->icon(), c.palette->iconForLayer(*text));
}

TEST(EditorCanvasGestures, PinchZoomsWithinTheViewStatesBounds)
{
    // The starting zoom is 0.6.
    Canvas c({800, 600}, 0.6);
    const QPointingDevice *device = QPointingDevice::primaryPointingDevice();
    // Each event carries an increment: macOS-style zoom gestures add their value to the current
    // zoom.
    auto send = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent e(type, device, 2, QPointF(100, 100), QPointF(100, 100), QPointF(100, 100), value,
                              QPointF());
        QApplication::sendEvent(c.view, &e);
    };
    send(Qt::BeginNativeGesture, 0);
    send(Qt::ZoomNativeGesture, 0.1);
    send(Qt::ZoomNativeGesture, 0.15);
    // 0.6 + 0.1 + 0.15 = 0.85.
    EXPECT_NEAR(c.viewState->zoom(), 0.85, 1e-9); // the steps add up
    send(Qt::ZoomNativeGesture, 0.5);
    // 0.85 + 0.5 would be 1.35, which the view state caps at 1.0.
    EXPECT_DOUBLE_EQ(c.viewState->zoom(), 1.0);
    send(Qt::EndNativeGesture, 0);

    send(Qt::BeginNativeGesture, 0);
    send(Qt::ZoomNativeGesture, -2);
    // 1.0 - 2 falls below the floor, so the zoom is held at the view state's minimum of 0.3.
    EXPECT_DOUBLE_EQ(c.viewState->zoom(), 0.3);
    send(Qt::EndNativeGesture, 0);

    // The touch pinch reports its total scale: a pinch to half is -0.5.
    c.controller->handleMagnification(KTDesignViewController::GestureBegan, 0);
    c.controller->handleMagnification(KTDesignViewController::GestureChanged, 0.4);
    // The value is measured from the zoom at GestureBegan: 0.3 + 0.4 = 0.7.
    EXPECT_NEAR(c.viewState->zoom(), 0.7, 1e-9);
    c.controller->handleMagnification(KTDesignViewController::GestureChanged, 0.2);
    // Still measured from the start, not added to 0.7: 0.3 + 0.2 = 0.5.
    EXPECT_NEAR(c.viewState->zoom(), 0.5, 1e-9);
    // Ended and other states change nothing.
    c.controller->handleMagnification(KTDesignViewController::GestureEnded, 0.9);
    EXPECT_NEAR(c.viewState->zoom(), 0.5, 1e-9);
}

TEST(EditorCanvasRedraw, ALayerChangeRepaintsOnlyTheDesignArea)
{
    Canvas c;
    auto frame = std::make_shared<RingFrame>(0.1);
    c.addTopmost(frame);
    c.settle();
    PaintLog canvasLog(c.view);
    PaintLog stripLog(c.strip);
    std::vector<bool> onlyDesign;
    // Records, at each draw of the frame, whether the controller had limited the redraw to the
    // design.
    frame->onDraw = [&] { onlyDesign.push_back(c.controller->redrawOnlyDesign()); };

    frame->touch();
    // Two draws are expected: the quick one for the touch and the full-quality pass that follows
    // it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return onlyDesign.size() >= 2; }));
    // The change and the design's own full-quality request after it.
    EXPECT_EQ(onlyDesign, (std::vector<bool>{true, true}));
    // Each paint the view received must be clipped to the design area.
    for (const QRect &r : std::as_const(canvasLog.rects))
        EXPECT_EQ(r, c.view->designAreaInViewCoordinates());
    EXPECT_TRUE(stripLog.rects.isEmpty());
    EXPECT_FALSE(c.controller->redrawOnlyDesign()); // cleared by the drawing

    // The backdrop's shadow just above the strip survives the quick redraw.
    const QImage shot = c.view->grab().toImage();
    const int y = c.strip->y() - 2;
    // Two rows above the strip is darker than thirty rows above it, so the backdrop's shadow was
    // not painted over.
    EXPECT_LT(shot.pixelColor(3, y).lightness(), shot.pixelColor(3, y - 30).lightness());

    // A change of the design's list repaints everything.
    onlyDesign.clear();
    // A change to the model's layer list, unlike a change in one layer, should lead to a full
    // redraw.
    c.design->postModelChangedNotification();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !onlyDesign.empty(); }));
    EXPECT_FALSE(onlyDesign.front());
}

TEST(EditorCanvasRedraw, TheCanvasShowsTheShadowsAnExportDraws)
{
    // The mat's shadow falls on its bevel; the canvas draws the design in a
    // transparency layer of its own.
    Canvas c;
    auto mat = std::make_shared<KTColorMatLayer>();
    c.addTopmost(mat);
    // The export bitmap has the size of the design area, which is the view less the strip below
    // it.
    const QSize area(800, 600 - c.strip->height());
    std::vector<QRgb> canvas, exported;
    for (bool shadows : {true, false}) {
        c.design->setDrawShadows(shadows);
        c.settle();
        // Just inside the top of the mat's window, y down.
        const QRectF window = mat->drawRectInside();
        // window.bottom is y-up; subtracting it from the view height gives the y-down row, and +1
        // moves just inside the window. With the strip at the bottom, view rows counted from the
        // top match rows of the area-sized bitmap.
        const QPoint at(int(window.center().x()), int(c.view->height() - window.bottom()) + 1);
        canvas.push_back(c.view->grab().toImage().pixel(at));
        // The rendering copy in export mode gives the reference pixel the canvas must match.
        auto copy = c.design->copyForRendering();
        copy->setExportMode(true);
        exported.push_back(copy->newCGBitmapContextOfSize(QSizeF(area), nullptr).pixel(at));
    }
    // Turning shadows off changes the exported pixel by at least 10 in some channel, so the point
    // does sample the shadow.
    EXPECT_GE(testsupport::channelDifference(exported[0], exported[1]), 10);
    // The canvas matches the export to within 2 per channel, both with shadows and without.
    EXPECT_LE(testsupport::channelDifference(canvas[0], exported[0]), 2);
    EXPECT_LE(testsupport::channelDifference(canvas[1], exported[1]), 2);
}

TEST(EditorCanvasRedraw, OneFullQualityPassFollowsTheLastQuickOne)
{
    Canvas c;
    auto frame = std::make_shared<RingFrame>(0.1);
    c.addTopmost(frame);
    c.settle();
    frame->qualities.clear();

    // Three view-state changes in a row: each draws quickly at once.
    for (double zoom : {0.9, 0.8, 0.7}) {
        c.viewState->setZoom(zoom);
        c.view->repaint();
    }
    ASSERT_EQ(frame->qualities.size(), 3u);
    EXPECT_EQ(frame->qualities, (std::vector<bool>{false, false, false}));
    EXPECT_FALSE(c.view->drawHighQuality());

    // The full-quality pass comes later, from a timer or a posted event.
    ASSERT_TRUE(testsupport::waitUntil([&] { return frame->qualities.size() > 3; }));
    // Nothing further is pending: no timer armed, no repaint queued.
    for (QTimer *timer : c.view->findChildren<QTimer *>())
        EXPECT_FALSE(timer->isActive());
    // Flushing posted events would run any queued repaint; the list must still end with one true.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(frame->qualities, (std::vector<bool>{false, false, false, true}));
    EXPECT_TRUE(c.view->drawHighQuality());
}

TEST(EditorCanvasRedraw, ALiveResizeDrawsQuicklyThenOnceInFull)
{
    Canvas c;
    auto frame = std::make_shared<RingFrame>(0.1);
    c.addTopmost(frame);
    c.settle();
    frame->qualities.clear();
    // Each resize followed by an immediate repaint stands for one step of a live resize.
    c.view->resize(820, 610);
    c.view->repaint();
    c.view->resize(840, 620);
    c.view->repaint();
    EXPECT_EQ(frame->qualities, (std::vector<bool>{false, false}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !frame->qualities.back() == false; }));
    EXPECT_TRUE(frame->qualities.back());
}

namespace {

// angleY is in eighths of a degree, so 120 is one wheel notch; negative values scroll down. The
// event is placed at the view's horizontal middle, 50 pixels from the top.
void wheel(QWidget *w, int angleY, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QPointF at(w->width() / 2.0, 50);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, angleY), Qt::NoButton, modifiers, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST(EditorCanvasWheel, AMatWidensEvenlyAndItsBevelWithControl)
{
    Canvas c;
    auto mat = std::make_shared<KTColorMatLayer>();
    mat->setLeftWidth(0.05);
    mat->setRightWidth(0.06);
    mat->setTopWidth(0.07);
    mat->setBottomWidth(0.08);
    mat->setBevelWidth(0.02);
    c.addTopmost(mat);
    c.palette->selectLayer(mat.get());

    // One notch adds 0.01 to each side: 0.05→0.06, 0.06→0.07, 0.07→0.08, 0.08→0.09, while the
    // bevel stays at 0.02.
    wheel(c.view, -120); // one notch down: one hundredth wider
    EXPECT_NEAR(mat->leftWidth(), 0.06, 1e-9);
    EXPECT_NEAR(mat->rightWidth(), 0.07, 1e-9);
    EXPECT_NEAR(mat->topWidth(), 0.08, 1e-9);
    EXPECT_NEAR(mat->bottomWidth(), 0.09, 1e-9);
    EXPECT_NEAR(mat->bevelWidth(), 0.02, 1e-9);
    wheel(c.view, 360); // three notches up
    // Three notches up take 0.03 away: left 0.06→0.03, bottom 0.09→0.06.
    EXPECT_NEAR(mat->leftWidth(), 0.03, 1e-9);
    EXPECT_NEAR(mat->bottomWidth(), 0.06, 1e-9);

    // With Control the wheel changes only the bevel: two notches down give 0.02 + 0.02 = 0.04.
    wheel(c.view, -240, Qt::ControlModifier);
    EXPECT_NEAR(mat->bevelWidth(), 0.04, 1e-9);
    EXPECT_NEAR(mat->leftWidth(), 0.03, 1e-9);
    // The layer's own bounds hold: 0.1 for the bevel, 0 below.
    wheel(c.view, -120 * 20, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(mat->bevelWidth(), 0.1);
    // Twenty notches up would make every side negative, so each stops at 0.
    wheel(c.view, 120 * 20);
    EXPECT_DOUBLE_EQ(mat->leftWidth(), 0);
    EXPECT_DOUBLE_EQ(mat->topWidth(), 0);
}

TEST(EditorCanvasWheel, OtherLayersAndNoSelectionIgnoreTheWheel)
{
    Canvas c;
    auto frame = std::make_shared<RingFrame>(0.1);
    auto mat = std::make_shared<KTColorMatLayer>();
    c.addTopmost(mat);
    c.addTopmost(frame);
    const double left = mat->leftWidth(), bevel = mat->bevelWidth();
    c.palette->selectLayer(frame.get());
    wheel(c.view, -120);
    wheel(c.view, -120, Qt::ControlModifier);
    c.palette->selectLayer(c.photo().get());
    wheel(c.view, -120);
    // Rebuilding an empty palette leaves no layer selected, so the wheel has no target.
    c.palette->buildEmptyPalette(); // nothing selected
    wheel(c.view, -120);
    EXPECT_DOUBLE_EQ(mat->leftWidth(), left);
    EXPECT_DOUBLE_EQ(mat->bevelWidth(), bevel);
}
