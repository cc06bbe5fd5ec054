/*
 * Exercises the window's editing fields against the document's undo stack and its edited mark. The
 * fixture shows and activates the window so fields can hold the focus. It then gives helpers that
 * type into a field and commit with a key, press the undo keys, trigger menu commands, and send
 * drags and wheel turns through the platform window, as a user's input arrives. The tests check
 * that Undo and Redo from keys, menus and context menus take whole document steps. They check that
 * fields show the layer's value after each change, and that drags and wheel turns count as one
 * step only when something changed.
 */
#include "DocumentWindowTestSupport.h"

#include "app/KTMainLayoutViewController.h"
#include "app/KTPanelViewController.h"
#include "design/KTColorMatLayer.h"
#include "design/KTImageLayer.h"
#include "design/KTMoldingFrameLayer.h"
#include "design/KTTemplatePackage.h"
#include "design/KTTextOverlayLayer.h"
#include "design/TemplatesStore.h"
#include "editor/KTBoundControls.h"
#include "design/Variation.h"
#include "editor/KTLayersPaletteController.h"
#include "editor/KTLayersPaletteView.h"
#include "editor/KTOverlayControlsViewController.h"
#include "kit/ui/VLColorWell.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QUndoStack>
#include <QWheelEvent>

namespace {

// The window shown and active: a field being typed in has the focus.
struct DocumentWindowFields : DocumentWindow {
    // Keyboard focus, and so the key-routed Undo, needs the window shown and active before any
    // test begins.
    void SetUp() override
    {
        DocumentWindow::SetUp();
        window->window()->show();
        window->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->window(), testsupport::kHangGuardMs));
    }
    KTMainLayoutViewController *layout() const { return window->mainLayoutViewController(); }
    // Finds a line edit by object name in the panel of the layer now selected; null if that panel
    // has none.
    QLineEdit *layerField(const char *name) const
    {
        return layout()->controlsPanelViewController()->customViewController()->view()->findChild<QLineEdit *>(
            QString::fromLatin1(name));
    }
    KTOverlayControlsViewController *overlays() const
    {
        return qobject_cast<KTOverlayControlsViewController *>(layout()->overlayControlsViewController());
    }
    // Select-all first so the typed text replaces the field's contents; the end key (Return unless
    // given) commits it.
    void type(QWidget *field, const QString &text, Qt::Key end = Qt::Key_Return)
    {
        field->setFocus();
        if (auto *line = qobject_cast<QLineEdit *>(field))
            line->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, end);
    }
    // A key as the user types it; the Edit menu's commands run as the event loop turns.
    void press(QWidget *field, Qt::KeyboardModifiers modifiers)
    {
        // Control+Z undoes and Control+Shift+Z redoes; the posted events are sent so the command
        // has run before the caller checks.
        QTest::keyClick(field, Qt::Key_Z, modifiers);
        QCoreApplication::sendPostedEvents();
    }
    void menu(const char *command)
    {
        // Installing the menu again gives the window's menu, and its action is found by object
        // name.
        KTMainMenu::install(window)->action(QString::fromLatin1(command))->trigger();
        QCoreApplication::sendPostedEvents();
    }
    // Mouse events through the window, as the platform sends them; a drag in design points.
    QPoint inWindow(QWidget *widget, QPoint at) const { return widget->mapTo(window->window(), at); }
    // Points are in design coordinates with y upward, so y is flipped: on a canvas 400 high, y 100
    // is widget row 300. The events go to the window handle so the window routes them as it would
    // a real press.
    void drag(QWidget *canvas, const QList<QPointF> &points)
    {
        auto at = [&](QPointF p) { return inWindow(canvas, QPoint(int(p.x()), int(canvas->height() - p.y()))); };
        QTest::mousePress(window->window()->windowHandle(), Qt::LeftButton, {}, at(points.first()));
        for (const QPointF &point : points.mid(1))
            QTest::mouseMove(window->window()->windowHandle(), at(point));
        QTest::mouseRelease(window->window()->windowHandle(), Qt::LeftButton, {}, at(points.last()));
    }
    // A notch is 120; `ms` is when the platform says it turned.
    void wheel(QWidget *over, int angleY, quint64 ms, Qt::KeyboardModifiers modifiers = {})
    {
        const QPointF at = inWindow(over, over->rect().center());
        QWheelEvent turn(at, window->window()->mapToGlobal(at), {}, {0, angleY}, Qt::NoButton, modifiers,
                         Qt::NoScrollPhase, false);
        turn.setTimestamp(ms);
        QCoreApplication::sendEvent(window->window()->windowHandle(), &turn);
    }
};

} // namespace

TEST_F(DocumentWindowFields, UndoAndRedoTypedInAFieldTakeBackAndBringBackTheDocumentsLastChange)
{
    auto moulding = std::make_shared<KTMoldingFrameLayer>();
    // Stored through a float, the width is near but not equal to 0.1, as a value read back from a
    // file would be.
    moulding->setFrameWidth(double(0.1f)); // as a design read back holds it
    doc->docTemplate()->addTopmostFrameLayer(moulding);
    layout()->selectLayer(moulding);
    QLineEdit *width = layerField("Width field");
    const double was = moulding->frameWidth();
    type(width, QStringLiteral("15"));
    // The field shows the width in hundredths, so typing 15 stores 0.15.
    ASSERT_FLOAT_EQ(moulding->frameWidth(), 0.15f);
    QUndoStack *undo = doc->undoManager();
    const int steps = undo->index();
    press(width, Qt::ControlModifier);
    EXPECT_EQ(undo->index(), steps - 1);
    EXPECT_EQ(moulding->frameWidth(), was);
    EXPECT_EQ(width->text(), KTPanelSlider::formatNumber(was, 100));
    // The field already shows the undone value, so Tab commits nothing and the index stays where
    // Undo left it.
    QTest::keyClick(width, Qt::Key_Tab); // leaving the field as it shows the design changes nothing
    EXPECT_EQ(undo->index(), steps - 1);
    press(width, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(undo->index(), steps);
    EXPECT_FLOAT_EQ(moulding->frameWidth(), 0.15f);
    EXPECT_EQ(width->text(), QStringLiteral("15"));

    // In the overlay's text the key takes back the typing as the step it is.
    overlays()->setCurrentOverlayType(1);
    overlays()->addTextOverlay();
    QTextEdit *text = overlays()->textView();
    text->setFocus();
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, QStringLiteral("ABC"));
    // A new text overlay starts as "Overlay", and the typing goes on after it.
    ASSERT_EQ(layerOf<KTTextOverlayLayer>(doc)->overlayText().string(), QStringLiteral("OverlayABC"));
    const int typed = undo->index();
    press(text, Qt::ControlModifier);
    EXPECT_EQ(undo->index(), typed - 1);
    EXPECT_EQ(layerOf<KTTextOverlayLayer>(doc)->overlayText().string(), QStringLiteral("Overlay"));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("Overlay"));
}

TEST_F(DocumentWindowFields, EveryFieldShowsTheDesignAsItIsAfterUndoACanvasDragAndApplyDesign)
{
    auto moulding = std::make_shared<KTMoldingFrameLayer>();
    doc->docTemplate()->addTopmostFrameLayer(moulding);
    layout()->selectLayer(moulding);
    QLineEdit *width = layerField("Width field");
    const QString was = width->text();
    type(width, QStringLiteral("25"));
    // Undo from the menu while the width field still has the focus.
    menu("undoAction");
    EXPECT_EQ(width->text(), was) << "the focused field after Undo";

    // The crop as a drag on the canvas sets it, the field being typed in.
    layout()->selectLayer(doc->docTemplate()->imageLayer());
    QLineEdit *top = layerField("Crop top field");
    top->setFocus();
    top->selectAll();
    QTest::keyClicks(top, QStringLiteral("7"));
    // The crop is set straight on the layer while "7" sits uncommitted in the field; the field
    // must show the layer's 0.2 as 20.
    doc->docTemplate()->imageLayer()->setCropTop(0.2);
    EXPECT_EQ(top->text(), QStringLiteral("20"));

    overlays()->setCurrentOverlayType(1);
    overlays()->addTextOverlay();
    // The text page's, after the picture page's.
    QLineEdit *scale = overlays()->view()->findChildren<QLineEdit *>(QStringLiteral("Scale field")).last();
    const QString shown = scale->text();
    type(scale, QStringLiteral("40"));
    menu("undoAction");
    EXPECT_EQ(scale->text(), shown);
    const int undone = doc->undoManager()->index();
    QTest::keyClick(scale, Qt::Key_Tab);
    EXPECT_EQ(scale->text(), shown);
    EXPECT_EQ(doc->undoManager()->index(), undone) << "leaving the field changes nothing";

    // A refused paste says why; the design that takes the overlay away takes the note and the text.
    QTextEdit *text = overlays()->textView();
    text->selectAll();
    // A 10001-character paste is refused and the limit note is shown.
    text->textCursor().insertText(QString(10001, QLatin1Char('x')));
    QCoreApplication::sendPostedEvents();
    ASSERT_FALSE(overlays()->limitNote()->isHidden());
    auto design = std::make_shared<KTTemplate>();
    design->addTopmostLayer(std::make_shared<KTImageLayer>());
    auto mat = std::make_shared<KTColorMatLayer>();
    mat->setMatColor(Qt::red);
    design->addTopmostLayer(mat);
    QTemporaryDir folder;
    TemplatesStore store(folder.path());
    Variation *saved = KTTemplatePackage::variationFromTemplate(design.get(), store.templatesManagedObjectContext());
    // The applied design has no text overlay, so the note is hidden and the text field is emptied.
    layout()->replaceTemplateWithVariation(saved);
    EXPECT_TRUE(overlays()->limitNote()->isHidden());
    EXPECT_TRUE(text->toPlainText().isEmpty());
    const int steps = doc->undoManager()->index();
    text->setFocus();
    QTest::keyClicks(text, QStringLiteral("ABC"));
    // Typing into the text field with no overlay behind it makes no undo step.
    EXPECT_EQ(doc->undoManager()->index(), steps) << "typing for no overlay is no step";

    // The strip shows the mat in its colour, after Undo with another layer's panel open too.
    auto *palette = qobject_cast<KTLayersPaletteController *>(window->layersPaletteController());
    const auto opened = layerOf<KTColorMatLayer>(doc);
    ASSERT_TRUE(opened);
    auto colourOfIcon = [&] {
        // The palette's icon is sampled at pixel (2, 20), which the test takes to show the mat's
        // colour.
        return palette->layersPalette()->itemForRepresentedObject(opened.get())->icon().pixelColor(2, 20).name();
    };
    EXPECT_EQ(colourOfIcon(), "#ff0000");
    layout()->selectLayer(opened);
    // Emitting colorEdited acts as a user's pick in the colour well.
    emit layout()->controlsPanelViewController()->customViewController()->view()->findChild<VLColorWell *>(
        QStringLiteral("Mat well"))->colorEdited(QColor(Qt::blue));
    EXPECT_EQ(colourOfIcon(), "#0000ff");
    layout()->selectLayer(doc->docTemplate()->imageLayer());
    // The undo runs while the photo's panel is open, and the strip's icon must still go back to
    // red.
    menu("undoAction");
    EXPECT_EQ(colourOfIcon(), "#ff0000");
}

TEST_F(DocumentWindowFields, TheTextOverlaysFieldsTakeWhatItsLayerTakesAndFieldMenusUndoAsTheKeysDo)
{
    window->window()->resize(1300, 1000); // room for the overlay's text box, on the text page after the picture's
    overlays()->setCurrentOverlayType(1);
    overlays()->addTextOverlay();
    const auto text = layerOf<KTTextOverlayLayer>(doc);
    auto field = [&](const char *name) { return overlays()->view()->findChildren<QLineEdit *>(name).last(); };
    // Typing 3.5 stores 0.035; typing 80 stores 0.5, not the 0.8 the hundredths rule would give.
    for (const auto &[typed, stored] : {std::pair{"3.5", 0.035}, {"80", 0.5}}) {
        type(field("Scale field"), QString::fromLatin1(typed));
        EXPECT_DOUBLE_EQ(text->scale(), stored) << typed;
    }
    // Set straight on the layer, 0.8 stands: Return on the field, which shows that value, does not
    // send it back through the field's limit.
    text->setScale(0.8); // a handle drag's, which the field keeps as it shows it
    QTest::keyClick(field("Scale field"), Qt::Key_Return);
    EXPECT_DOUBLE_EQ(text->scale(), 0.8);

    KTMainMenu *commands = KTMainMenu::install(window);
    auto rightClick = [&](QWidget *widget) {
        // Waits until the widget is visible and a hit test at its centre lands on it or on one of
        // its children, so the click reaches it.
        EXPECT_TRUE(testsupport::waitUntil([&] { // once its panel has slid open and no panel covers it
            const QWidget *under = window->window()->childAt(inWindow(widget, widget->rect().center()));
            return widget->isVisible() && (under == widget || widget->isAncestorOf(under));
        }));
        QTest::mouseClick(window->window()->windowHandle(), Qt::RightButton, {},
                          inWindow(widget, widget->rect().center()));
        auto *shown = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // The first two items of a field's context menu must be the window's own Undo and Redo
        // actions.
        EXPECT_EQ(shown ? shown->actions().mid(0, 2) : QList<QAction *>(),
                  QList<QAction *>({commands->action("undoAction"), commands->action("redoAction")}));
        return shown;
    };
    // The popup returned here is deleted so that the next right-click opens a menu of its own.
    delete rightClick(overlays()->textView()->viewport());
    layout()->openTemplatesPanel();
    auto *search = window->window()->findChild<QLineEdit *>("searchField");
    QTest::keyClicks(search, QStringLiteral("Gal"));
    QMenu *shown = rightClick(search);
    ASSERT_TRUE(shown);
    // The first item is Undo: it takes back the document's last step, from 0.5 to 0.035, and
    // leaves the search text alone.
    QTest::mouseClick(shown, Qt::LeftButton, {}, shown->actionGeometry(shown->actions().first()).center());
    QCoreApplication::sendPostedEvents();
    EXPECT_DOUBLE_EQ(text->scale(), 0.035) << "the design's last step, not the field's typing";
    EXPECT_EQ(search->text(), "Gal");

    // With the overlay undone, nothing of it stays shown or alive.
    while (layerOf<KTTextOverlayLayer>(doc) && doc->undoManager()->canUndo())
        press(search, Qt::ControlModifier);
    for (const char *name : {"Opacity field", "Scale field"})
        EXPECT_TRUE(!field(name)->isEnabled() && field(name)->text().isEmpty()) << name;
    for (QPushButton *button : overlays()->textView()->parentWidget()->findChildren<QPushButton *>())
        EXPECT_EQ(button->isEnabled(), button->text() == "Add Text Overlay") << button->text().toStdString();
    EXPECT_FALSE(overlays()->metadataPopUpButton()->isEnabled() || overlays()->textView()->isEnabled());
}

TEST_F(DocumentWindowFields, ADragOnTheCanvasThatChangesNothingLeavesTheWindowUnedited)
{
    const auto photo = doc->docTemplate()->imageLayer();
    // The canvas must have drawn the photo before its rectangle can be used as a drag point.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !photo->lastDrawRect().isEmpty(); }));
    QSignalSpy marks(doc, &platform::Document::documentEditedChanged);
    drag(layout()->designView(), {photo->lastDrawRect().center(), photo->lastDrawRect().center() + QPointF(40, 30)});
    // An uncropped photo cannot move, so the drag must not mark the document edited even for a
    // moment and then clear it.
    EXPECT_EQ(marks.count(), 0) << "an uncropped photo has nothing to move, not even for a moment";

    overlays()->addTextOverlay();
    // Saved, with the photo selected: the drag's press selects the overlay again.
    layout()->selectLayer(photo);
    // Cleared as if saved, so any change after this sets the edited mark.
    doc->updateChangeCount(platform::Document::ChangeKind::Cleared);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !overlays()->textOverlayLayer()->lastDrawingRect().isEmpty(); }));
    const QPointF on = overlays()->textOverlayLayer()->lastDrawingRect().center();
    // A drag that returns to its start point leaves the document unedited.
    drag(layout()->designView(), {on, on + QPointF(-80, 0), on});
    EXPECT_FALSE(doc->isDocumentEdited()) << "moved and brought back";
    drag(layout()->designView(), {on, on + QPointF(-80, 0)});
    // A drag that ends elsewhere edits the document and leaves a step to undo.
    EXPECT_TRUE(doc->isDocumentEdited() && doc->undoManager()->canUndo());
}

TEST_F(DocumentWindowFields, OnlyAChangeMarksTheWindowEditedAndATurnOfTheWheelIsOneStep)
{
    // A focused field's panel let go while the strip has nothing selected:
    // the strip selects the photo meanwhile, and the panel shows one layer.
    auto mat = std::make_shared<KTColorMatLayer>();
    doc->docTemplate()->addTopmostFrameLayer(mat);
    layout()->selectLayer(mat);
    // The focused field's panel is replaced while the mat's panel still holds the focus.
    layerField("Left field")->setFocus();
    layout()->selectLayer(doc->docTemplate()->imageLayer());
    const QWidget *holder = layout()->controlsPanelViewController()->contentViewHolder();
    // Only one panel is left in the holder after the switch.
    EXPECT_EQ(holder->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size(), 1);

    auto *palette = qobject_cast<KTLayersPaletteController *>(window->layersPaletteController());
    KTLayersPaletteView *strip = palette->layersPalette();
    window->window()->resize(1300, 1000); // room in the strip for every layer
    ASSERT_TRUE(testsupport::waitUntil([&] { return strip->width() > 600; }));
    overlays()->addTextOverlay();
    palette->showDesign(*doc->docTemplate());
    // All four mat widths set to zero, with no undo steps, so there is nothing narrower to turn to
    // below.
    for (const char *side : {"leftWidth", "rightWidth", "topWidth", "bottomWidth"})
        mat->setProperty(side, 0.0);
    doc->updateChangeCount(platform::Document::ChangeKind::Cleared); // as saved
    doc->undoManager()->setClean();
    QSignalSpy marks(doc, &platform::Document::documentEditedChanged);
    auto click = [&](const std::shared_ptr<KTLayer> &layer) {
        // The click point is the item's position in the strip, shifted back by the strip's scroll
        // offset.
        const QPointF p = strip->layers().at(strip->indexOfRepresentedObject(layer.get()))->position;
        QTest::mouseClick(window->window()->windowHandle(), Qt::LeftButton, {},
                          inWindow(strip, QPoint(int(p.x() - strip->scrollPosition()), int(p.y()))));
        return palette->selectedRepresentedObject() == layer;
    };
    const auto text = layerOf<KTTextOverlayLayer>(doc);
    // Selecting in the strip changes the selection only; none of these clicks marks the document
    // edited.
    EXPECT_TRUE(click(text) && click(doc->docTemplate()->imageLayer()) && click(text));
    layout()->openVariationsPanel();
    layout()->addButtonPressed(); // drawn as an icon, without its handles for a moment
    EXPECT_EQ(marks.count(), 0) << "an overlay selected and shown without its handles";

    ASSERT_TRUE(click(mat));
    QUndoStack *undo = doc->undoManager();
    const int steps = undo->index();
    // A +120 turn would narrow widths that are already zero, so nothing changes and nothing is
    // marked.
    wheel(layout()->designView(), 120, 1000); // narrower than nothing
    EXPECT_EQ(marks.count(), 0);
    wheel(layout()->designView(), -120, 1100);
    // Turns 100 ms apart join one gesture: -120 and -240 are three notches and a single undo step.
    wheel(layout()->designView(), -240, 1200);
    EXPECT_EQ(undo->index(), steps + 1) << "one turn, one step";
    // 1300 ms after the last turn, this turn begins a new gesture and a second step.
    wheel(layout()->designView(), -120, 2500, Qt::ControlModifier); // after a rest
    EXPECT_EQ(undo->index(), steps + 2);
    menu("undoAction");
    // Undoing the Control turn puts the bevel back at 0.02; the bottom keeps the first gesture's
    // three notches, 0.03.
    EXPECT_NEAR(mat->bevelWidth(), 0.02, 1e-9);
    EXPECT_NEAR(mat->bottomWidth(), 0.03, 1e-9);
    menu("undoAction");
    // The second undo takes the widths back to zero and reaches the clean index, so the edited
    // mark is cleared.
    EXPECT_EQ(mat->bottomWidth() + mat->leftWidth(), 0);
    EXPECT_FALSE(doc->isDocumentEdited());
}

TEST_F(DocumentWindowFields, AWheelTurnedThereAndBackLeavesNoEditAndTypingIsTakenBeforeTheWheel)
{
    auto moulding = std::make_shared<KTMoldingFrameLayer>();
    moulding->setFrameWidth(double(0.1f)); // as a design read back holds it
    doc->docTemplate()->addTopmostFrameLayer(moulding);
    auto mat = std::make_shared<KTColorMatLayer>();
    mat->setBevelWidth(0.02);
    doc->docTemplate()->addTopmostFrameLayer(mat);
    auto *palette = qobject_cast<KTLayersPaletteController *>(window->layersPaletteController());
    palette->showDesign(*doc->docTemplate());
    auto select = [&](const std::shared_ptr<KTLayer> &layer) {
        palette->selectLayer(layer.get());
        ASSERT_EQ(palette->selectedRepresentedObject(), layer);
    };
    QWidget *canvas = layout()->designView();
    QUndoStack *undo = doc->undoManager();
    quint64 ms = 0;
    // Each notch is 150 ms after the last, so a call's notches form one gesture unless ms is moved
    // on.
    auto turn = [&](int notches, Qt::KeyboardModifiers modifiers = {}) {
        for (int i = 0; i < std::abs(notches); ++i)
            wheel(canvas, notches < 0 ? -120 : 120, ms += 150, modifiers);
    };
    // Marks the document saved and clean, then moves time 5000 ms on so the next turn starts a new
    // gesture.
    auto asSaved = [&] {
        doc->updateChangeCount(platform::Document::ChangeKind::Cleared);
        undo->setClean();
        ms += 5000; // a new gesture
    };

    // With a step to redo, and without: the widths as they were, no step, no edit.
    select(moulding);
    type(layerField("Width field"), QStringLiteral("12"));
    menu("undoAction");
    asSaved();
    const int steps = undo->index();
    const QString redo = undo->redoText();
    for (int notches : {3, 4}) {
        // Out and back inside one gesture leaves the width as it was, adds no step, leaves the
        // document unedited and keeps Redo available.
        turn(-notches);
        turn(notches);
        EXPECT_EQ(moulding->frameWidth(), double(0.1f)) << notches;
        EXPECT_FALSE(doc->isDocumentEdited() || window->window()->isWindowModified()) << notches;
        EXPECT_EQ(undo->index(), steps);
        EXPECT_EQ(undo->redoText(), redo) << "Redo kept";
        ms += 5000;
    }
    select(mat);
    // The redo moves the index past steps, so steps + 1 below means the Control turns added
    // nothing.
    menu("redoAction"); // no step left to redo
    asSaved();
    turn(-3, Qt::ControlModifier);
    turn(3, Qt::ControlModifier);
    EXPECT_EQ(mat->bevelWidth(), 0.02);
    EXPECT_EQ(undo->index(), steps + 1);
    EXPECT_FALSE(doc->isDocumentEdited());

    // A held gesture that changed something is a step before the key that follows it.
    menu("undoAction");
    select(moulding);
    ms += 5000;
    // Two notches widen 0.1 to 0.12.
    turn(-2);
    EXPECT_NEAR(moulding->frameWidth(), 0.12, 1e-9);
    // The held gesture is closed as its own step before the key's undo runs, and Redo then names
    // it.
    press(canvas->window(), Qt::ControlModifier);
    EXPECT_EQ(moulding->frameWidth(), double(0.1f));
    EXPECT_EQ(undo->redoText(), QStringLiteral("Change Width"));
    press(canvas->window(), Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_NEAR(moulding->frameWidth(), 0.12, 1e-9);

    // Typing left in the field is its own step, and the wheel turns on from it.
    QLineEdit *width = layerField("Width field");
    width->setFocus();
    width->selectAll();
    // "25" is typed but not committed before the wheel turns.
    QTest::keyClicks(width, QStringLiteral("25"));
    ms += 5000;
    turn(-1);
    // The uncommitted typing is taken first as 0.25, and the one notch then widens it to 0.26.
    EXPECT_NEAR(moulding->frameWidth(), 0.26, 1e-9);
    EXPECT_EQ(width->text(), QStringLiteral("26"));
    // Undo takes back only the wheel's step, leaving the typed 25 as its own step.
    menu("undoAction");
    EXPECT_NEAR(moulding->frameWidth(), 0.25, 1e-9);
    EXPECT_EQ(width->text(), QStringLiteral("25"));
}
