/*
 * Tests the application shell: the menu bar's commands, the open panel's filters, the welcome
 * window, the Window menu and the quit flow, where new windows open, warnings from other threads,
 * the preferences window, saved presentation, Open Recent, the bottom bar's aspect ratio controls,
 * and the design commands. The ShellCommands fixture sends desktop URL opens into a list, builds
 * an AppDelegate, and opens generated photos through the shared document controller, waiting for
 * its asynchronous callback. Tests swap the platform's panel, alert and report hooks for lambdas
 * that record each request and return scripted answers. TearDown closes every document and flushes
 * deferred deletes before it clears those global hooks and drops the delegate.
 */
#include "AppTestSupport.h"

#include "app/AppDelegate.h"
#include "app/KTAlertsViewController.h"
#include "app/KTBottomBarViewController.h"
#include "design/KTFrameLayer.h"
#include "design/KTTemplate.h"
#include "design/Variation.h"
#include "design/ui/KTReportView.h"
#include "app/KTDocumentController.h"
#include "app/KTMainLayoutViewController.h"
#include "app/KTMainMenu.h"
#include "app/KTPreferencesController.h"
#include "app/KTViewState.h"
#include "app/KTWelcomeWindow.h"
#include "app/XSDocument.h"
#include "app/XSDocumentWindowController.h"
#include "kit/ui/StoreReviewWindowController.h"
#include "platform/Alert.h"
#include "platform/TypeTable.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/FilePanels.h"
#include "platform/ui/MessageBoxPresenter.h"
#include "platform/ui/OpenWithDesktop.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QUndoCommand>
#include <QUndoStack>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QWindow>

#include <thread>

#include <gtest/gtest.h>

using namespace platform;
using namespace apptest;

namespace {

// GoogleTest builds a new fixture object for each TEST_F, so these fields start fresh in every
// test, but the document controller and UserDefaults::standard() are shared across tests.
class ShellCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Runs first, before any document window exists, so windows opened later in the test are
        // covered and menuOf can find their menu.
        KTMainMenu::installForDocumentWindows();
        // Every URL handed to the desktop is recorded in order and answered with desktopOpens; a
        // test sets that flag to false to act as if no handler exists. The lambda captures this,
        // so TearDown clears the hook before the fixture is destroyed.
        setDesktopOpener([this](const QUrl &url) {
            opened << url;
            return desktopOpens;
        });
        // Built after the opener hook is in place, so anything the delegate opens is recorded too.
        delegate = std::make_unique<AppDelegate>(services, freshDir());
        // A shared singleton that outlives each test, which is why TearDown must close its
        // documents.
        documents = KTDocumentController::sharedDocumentController();
    }
    void TearDown() override
    {
        // Documents are closed while the delegate and the hooks still exist; the controller is
        // shared, so anything left open would leak into the next test.
        documents->closeAllDocuments();
        // Runs the pending deleteLater deletions now, so closed windows are destroyed before the
        // delegate is reset rather than in some later test's event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Every presenter hook is global, and tests install lambdas that capture their own locals
        // by reference. Clearing them here keeps a later panel or alert from calling into captures
        // that no longer exist.
        setOpenPanelPresenter(nullptr);
        setSavePanelPresenter(nullptr);
        KTReportView::setReportOpener(nullptr);
        setDesktopOpener(nullptr);
        setAlertPresenter(nullptr);
        // Reset last, after its documents and windows are gone.
        delegate.reset();
    }
    // Writes a 120×80 dark cyan PNG into freshDir() and opens it with display on. The callback
    // sets the result and a done flag, and waitUntil spins until it has run. A later test relies
    // on this size: Replace Photo with Cancel leaves originalImageSize at 120×80. Returns null if
    // the open failed or the document is not an XSDocument.
    XSDocument *openPhoto(const QString &name = "photo.png")
    {
        const QString path = freshDir() + '/' + name;
        QImage image(120, 80, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.save(path);
        XSDocument *opened = nullptr;
        bool done = false;
        documents->openDocumentWithContentsOfURL(QUrl::fromLocalFile(path), true, [&](Document *doc, bool, const Error &) {
            opened = qobject_cast<XSDocument *>(doc);
            done = true;
        });
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions only compile in
        // functions returning void; a timeout is recorded as a failure and the caller gets
        // whatever was set.
        EXPECT_TRUE(testsupport::waitUntil([&] { return done; }));
        return opened;
    }
    // Each step tolerates null (no document, no window, no menu child), so callers can check the
    // result with a single ASSERT_TRUE.
    static KTMainMenu *menuOf(XSDocument *doc)
    {
        auto *window = doc ? doc->windowForSheet() : nullptr;
        return window ? window->findChild<KTMainMenu *>() : nullptr;
    }
    // Triggers the command and lets its queued run happen.
    static void run(KTMainMenu *menu, const char *name)
    {
        // A fatal failure here only returns from run, not from the calling test; the streamed name
        // shows which command was missing or disabled.
        QAction *action = menu->action(name);
        ASSERT_TRUE(action) << name;
        // This also checks the command's enablement, so a test cannot accidentally trigger a
        // command that the menu shows as unavailable.
        ASSERT_TRUE(action->isEnabled()) << name;
        action->trigger();
        // One pass of the event loop, enough for the queued slot the trigger posts; work that
        // finishes later is awaited with waitUntil at the call site.
        QCoreApplication::processEvents();
    }

    // Default-constructed and handed to the delegate in SetUp.
    AppDelegate::Services services;
    std::unique_ptr<AppDelegate> delegate;
    KTDocumentController *documents = nullptr;
    // URLs sent to the desktop opener, in call order; tests index into it by the order in which
    // they triggered commands.
    QList<QUrl> opened;
    // The answer the desktop opener gives; true means the open succeeded.
    bool desktopOpens = true;
};

TEST_F(ShellCommands, EveryCommandIsEnabledExactlyWhenItCanActAndDoesWhatItSays)
{
    XSDocument *doc = openPhoto();
    ASSERT_TRUE(doc);
    KTMainMenu *menu = menuOf(doc);
    ASSERT_TRUE(menu) << "every document window has its menu bar";
    QStringList titles;
    for (QAction *each : menu->menuBar()->actions())
        titles << each->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&View", "&Window", "&Help"}));

    // These commands stay visible in the menu but are disabled.
    for (const char *unbuilt : {"startBatchProcessingAction", "openFramesEditorAction", "showWarningsAction"})
        EXPECT_FALSE(menu->action(unbuilt)->isEnabled()) << unbuilt << " is shown, not silent";
    // Each shortcut is compared as an exact QKeySequence. Redo is pinned to Ctrl+Shift+Z instead
    // of a standard key, and the others use either QKeySequence standard keys or explicit Ctrl
    // combinations.
    for (const auto &[name, keys] : std::initializer_list<std::pair<const char *, QKeySequence>>{
             {"openDocumentAction", QKeySequence::Open}, {"closeDocumentAction", QKeySequence(Qt::CTRL | Qt::Key_W)},
             {"quitAction", QKeySequence(Qt::CTRL | Qt::Key_Q)}, {"undoAction", QKeySequence::Undo},
             {"redoAction", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}, {"zoomInAction", QKeySequence::ZoomIn},
             {"zoomOutAction", QKeySequence::ZoomOut}, {"openManualAction", QKeySequence::HelpContents}})
        EXPECT_EQ(menu->action(name)->shortcut(), keys) << name;

    // Undo and Redo follow the document's own stack.
    EXPECT_FALSE(menu->action("undoAction")->isEnabled());
    // QUndoStack::push runs the command's redo at once, so after the push value is 1. Undo brings
    // it to 0 and redo back to 1, which is what the checks below trace.
    QUndoStack *stack = doc->undoManager();
    int value = 0;
    // The command holds a reference to the test's int, and the stack owns the command after push.
    struct Step : QUndoCommand {
        int &v;
        explicit Step(int &value) : QUndoCommand("Step"), v(value) {}
        void redo() override { ++v; }
        void undo() override { --v; }
    };
    stack->push(new Step(value));
    EXPECT_TRUE(menu->action("undoAction")->isEnabled());
    // The action's text is built from the command's text "Step", with the mnemonic on Undo.
    EXPECT_EQ(menu->action("undoAction")->text(), "&Undo Step");
    EXPECT_FALSE(menu->action("redoAction")->isEnabled());
    run(menu, "undoAction");
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(menu->action("undoAction")->isEnabled());
    run(menu, "redoAction");
    EXPECT_EQ(value, 1);

    // Zoom steps within the view state's range, each end disabling its command.
    auto *window = qobject_cast<XSDocumentWindowController *>(doc->windowControllers().first());
    std::shared_ptr<KTViewState> state = window->mainLayoutViewController()->viewState();
    // At the maximum zoom, Zoom In is disabled. Zoom Out lowers zoom by exactly kZoomStep and Zoom
    // In restores it, compared within 1e-9 because the values are floating point. At the minimum
    // only Zoom Out is disabled.
    state->setZoom(KTViewState::kMaximumZoom);
    EXPECT_FALSE(menu->action("zoomInAction")->isEnabled());
    run(menu, "zoomOutAction");
    EXPECT_NEAR(state->zoom(), KTViewState::kMaximumZoom - KTMainMenu::kZoomStep, 1e-9);
    run(menu, "zoomInAction");
    EXPECT_NEAR(state->zoom(), KTViewState::kMaximumZoom, 1e-9);
    state->setZoom(KTViewState::kMinimumZoom);
    EXPECT_FALSE(menu->action("zoomOutAction")->isEnabled());
    EXPECT_TRUE(menu->action("zoomInAction")->isEnabled());

    // Web pages and the data folder go to the desktop's handlers; updates
    // come from the package manager.
    run(menu, "gotoHomepageAction");
    run(menu, "openDatabaseFolderAction");
    run(menu, "openVelmoorSoftwareTwitterAction");
    // The three commands each add one URL, in the order they were triggered.
    ASSERT_EQ(opened.size(), 3);
    // Only the host is compared, since the homepage URL carries a query that must begin with
    // "kt=".
    EXPECT_EQ(opened.at(0).host(), QUrl(KTWebAddresses::kHomepageURL).host());
    EXPECT_TRUE(opened.at(0).query().startsWith("kt="));
    EXPECT_TRUE(opened.at(1).isLocalFile());
    EXPECT_EQ(opened.at(2), QUrl(KTWebAddresses::kTwitterURL));
    // The manual ships with the resources and opens in the desktop's viewer.
    run(menu, "openManualAction");
    ASSERT_EQ(opened.size(), 4);
    // The manual is the fourth URL opened and a local file. Its first five bytes must be the PDF
    // signature "%PDF-".
    QFile manual(opened.at(3).toLocalFile());
    ASSERT_TRUE(manual.open(QIODevice::ReadOnly)) << "the build writes Kantelo_Manual.pdf";
    EXPECT_TRUE(manual.read(5).startsWith("%PDF-"));
    // The review window is made once and asks for a review on the program's page.
    run(menu, "showReviewDialogAction");
    // QPointer turns null if the controller is deleted, so the later equality shows that closing
    // the window kept the same controller and the second command reused it.
    QPointer<VLMASReviewWindowController> review = delegate->reviewWindowController();
    ASSERT_TRUE(review);
    EXPECT_TRUE(review->window()->isVisible());
    EXPECT_EQ(review->appURL(), KTWebAddresses::kReviewURL);
    review->close();
    run(menu, "showReviewDialogAction");
    EXPECT_EQ(delegate->reviewWindowController(), review.data());
    review->close();
    // Records each alert request in asked and answers from the answers list; it stays installed
    // until TearDown clears the alert presenter.
    AlertAnswers alerts;
    alerts.install();
    run(menu, "checkUpdatesAction");
    ASSERT_EQ(alerts.asked.size(), 1);
    EXPECT_EQ(alerts.asked.first().messageText, AppDelegate::kUpdatesMessage);

    // Close goes through the document's close question.
    doc->updateChangeCount(Document::ChangeKind::Done);
    alerts.answers = {"Cancel"};
    run(menu, "closeDocumentAction");
    EXPECT_TRUE(documents->documents().contains(doc)) << "cancelled";
    alerts.answers = {"Don’t Save"};
    // The document may be deleted once it is closed, so the check goes through a QPointer, which
    // becomes null instead of dangling.
    QPointer<XSDocument> gone(doc);
    run(menu, "closeDocumentAction");
    EXPECT_FALSE(documents->documents().contains(gone.data()));
}

TEST_F(ShellCommands, TheOpenPanelOffersImagesDesignsArchivesAndAllFiles)
{
    const QString dir = freshDir();
    // Empty files are enough: only their names are matched, and each temporary QFile closes at the
    // end of its statement.
    for (const char *name : {"a.jpg", "b.jpeg", "c.heic", "d.png", "e.tif", "notes.txt", "library.ktframes"})
        QFile(dir + '/' + name).open(QIODevice::WriteOnly);
    OpenPanelRequest asked;
    setOpenPanelPresenter([&](const OpenPanelRequest &request) {
        asked = request;
        return QList<QUrl>{};
    });
    documents->openDocument();
    // Four filters in a fixed order: images, designs, the one that matches .ktframes, and all
    // files.
    ASSERT_EQ(asked.nameFilters.size(), 4);
    EXPECT_TRUE(asked.nameFilters.at(0).startsWith("Images ("));
    // The name patterns of the first filter are run against the real directory. QDir sorts by name
    // by default, so the expected list is alphabetical and leaves out notes.txt and
    // library.ktframes.
    EXPECT_EQ(QDir(dir).entryList(patternsOfNameFilter(asked.nameFilters.at(0)), QDir::Files),
              (QStringList{"a.jpg", "b.jpeg", "c.heic", "d.png", "e.tif"}));
    EXPECT_EQ(asked.nameFilters.at(1), "Designs (*.KTTemplate)");
    EXPECT_EQ(QDir(dir).entryList(patternsOfNameFilter(asked.nameFilters.at(2)), QDir::Files),
              QStringList{"library.ktframes"});
    EXPECT_EQ(asked.nameFilters.at(3), "All files (*)");
    // The one filter made from the types now names the image types too.
    EXPECT_TRUE(fileDialogFilter({QString::fromLatin1(TypeTable::kImage)}).contains("*.heic"));
}

TEST_F(ShellCommands, TheWelcomeWindowStaysAboveTheStartUpPictureNotAboveAPhotoAndItsButtonsLeadSomewhere)
{
    delegate->welcomeToKantelo();
    KTWelcomeWindow *welcome = delegate->welcomeWindow();
    ASSERT_TRUE(welcome);
    QWidget *welcomeWindow = welcome->window();
    Error error;
    // An untitled start-up document, the window the welcome window is attached to first.
    auto *startup = qobject_cast<XSDocument *>(documents->openUntitledDocumentAndDisplay(true, &error));
    ASSERT_TRUE(startup);
    QWidget *startupWindow = startup->windowForSheet();
    // Compares the welcome window's transient parent with the owner's native window; a null owner
    // means the welcome window has no parent. windowHandle can be null before a window is shown,
    // hence the guard.
    auto belongsTo = [&](QWidget *owner) {
        QWindow *handle = welcomeWindow->windowHandle();
        return handle && handle->transientParent() == (owner ? owner->windowHandle() : nullptr);
    };
    // Polled, because the transient parent is set after events run, not inside the call.
    ASSERT_TRUE(testsupport::waitUntil([&] { return belongsTo(startupWindow); }))
        << "the welcome window stays above the start-up picture";

    // A photo handed over goes into that window, which comes in front.
    XSDocument *doc = openPhoto();
    // A photo opened while the untitled start-up document is showing is loaded into that same
    // document, not a new one.
    ASSERT_EQ(doc, startup);
    // After that, the welcome window detaches and the start-up window becomes active, while the
    // welcome window stays visible.
    ASSERT_TRUE(testsupport::waitUntil([&] { return belongsTo(nullptr) && QApplication::activeWindow() == startupWindow; }));
    EXPECT_TRUE(welcomeWindow->isVisible());
    XSDocument *second = openPhoto();
    ASSERT_TRUE(second && second != startup);
    QCoreApplication::processEvents();
    // A second photo gets its own document; after one event pass the welcome window must still
    // have no parent.
    EXPECT_TRUE(belongsTo(nullptr)) << "nor does it cover a photo opened later";

    EXPECT_FALSE(welcome->window()->findChild<QPushButton *>("batchProcessingButton")->isEnabled())
        << "no batch window in this build";
    int newsletters = 0;
    QObject::connect(welcome, &KTWelcomeWindow::newsletterRequested, [&] { ++newsletters; });
    // The tutorial button hides the welcome window and opens exactly one URL, tagged with the
    // query "origin=welcome"; no other desktop open happened earlier in this test.
    welcome->window()->findChild<QPushButton *>("tutorialButton")->click();
    EXPECT_FALSE(welcome->window()->isVisible());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().query(), "origin=welcome");
    // Shown again because the tutorial click hid it, so the newsletter button can be clicked. It
    // emits newsletterRequested once and hides the window.
    delegate->welcomeToKantelo();
    welcome->window()->findChild<QPushButton *>("newsletterButton")->click();
    EXPECT_EQ(newsletters, 1);
    EXPECT_FALSE(welcome->window()->isVisible());
    EXPECT_EQ(welcome->window()->findChildren<QPushButton *>().size(), 10);

    // Its check box is the start-up choice; the import's rows take room only
    // while an import runs.
    const QString showKey = "ShowWelcomeWindow";
    // The check box mirrors the ShowWelcomeWindow default, and each click writes the new value at
    // once.
    ASSERT_TRUE(welcome->showAtLaunchCheckBox()->isChecked());
    welcome->showAtLaunchCheckBox()->click();
    EXPECT_FALSE(UserDefaults::standard().boolForKey(showKey));
    welcome->showAtLaunchCheckBox()->click();
    EXPECT_TRUE(UserDefaults::standard().boolForKey(showKey));
    delegate->welcomeToKantelo();
    ASSERT_TRUE(testsupport::waitUntil([&] { return welcomeWindow->isVisible(); }));
    // Baseline height with no activity; startActivity must make the window taller, and endActivity
    // must bring it back to exactly this height.
    const int idle = welcomeWindow->height();
    welcome->startActivity("Initializing frames");
    EXPECT_TRUE(testsupport::waitUntil([&] { return welcomeWindow->height() > idle; }));
    welcome->endActivity();
    EXPECT_TRUE(testsupport::waitUntil([&] { return welcomeWindow->height() == idle; }));
}

TEST_F(ShellCommands, DocumentWindowsAreListedKeepTheirFrameAndComeForwardToBeAskedAboutAtQuit)
{
    // Its quit handler only sets a flag, so terminate can be observed without ending the test
    // process.
    Application application(nullptr);
    bool quit = false;
    application.setQuitHandler([&] { quit = true; });
    XSDocument *first = openPhoto("first.png");
    XSDocument *second = openPhoto("second.png");
    ASSERT_TRUE(first && second);
    // Only the first document is edited, so it is the only one that should be asked about at quit.
    first->updateChangeCount(Document::ChangeKind::Done);

    // The Window menu lists the open documents, this window's checked.
    QMenu *windowMenu = menuOf(second)->menuBar()->findChild<QMenu *>("windowMenu");
    // Emitting aboutToShow by hand makes the menu rebuild its entries without being shown on
    // screen.
    emit windowMenu->aboutToShow();
    QStringList listed;
    for (QAction *entry : windowMenu->findChildren<QAction *>("documentWindowAction"))
        listed << (entry->isChecked() ? "*" : "") + entry->text();
    EXPECT_EQ(listed, (QStringList{"first.png (edited)", "*second.png"}));
    // Triggering first's entry must bring its window to the front, which is polled through the
    // active window.
    windowMenu->findChildren<QAction *>("documentWindowAction").first()->trigger();
    EXPECT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == first->windowForSheet(); }));

    // Moving a window keeps its frame, without closing it.
    QWidget *moved = second->windowForSheet();
    // A move of (37, 23) must write the window's saveGeometry bytes under the autosave key, with
    // the window still open; polled because the save follows the move event.
    moved->move(moved->pos() + QPoint(37, 23));
    const QString key = XSDocumentWindowController::frameAutosaveKey();
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return UserDefaults::standard().dataForKey(key) == moved->saveGeometry(); }));

    // At quit the edited document's window is the one asked about.
    QWidget *edited = first->windowForSheet();
    QList<QWidget *> askedOver;
    // Records the window that each alert is scoped to and answers with the index of "Don’t Save",
    // so the quit goes ahead without saving.
    setAlertPresenter([&](const AlertRequest &request) {
        askedOver << AlertWindowScope::current();
        return int(request.buttons.indexOf("Don’t Save"));
    });
    // Treated as synchronous: the presenter is cleared right after, and the single question must
    // already have been asked over the edited window and the quit handler called.
    application.terminate();
    setAlertPresenter(nullptr);
    EXPECT_EQ(askedOver, QList<QWidget *>{edited});
    EXPECT_TRUE(quit);
}

TEST_F(ShellCommands, ANewDocumentWindowOpensATitleBarDownAndRightOfTheLast)
{
    XSDocument *first = openPhoto("first.png");
    ASSERT_TRUE(first);
    QWidget *last = first->windowForSheet();
    // Shrinking to the minimum size gives a known size, which the next window must copy.
    last->resize(last->minimumSize()); // its frame kept for the next window
    const QString key = XSDocumentWindowController::frameAutosaveKey();
    // Waits until the shrunk frame is stored, so the second window reads this geometry and not an
    // older one.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return UserDefaults::standard().dataForKey(key) == last->saveGeometry(); }));
    XSDocument *second = openPhoto("second.png");
    ASSERT_TRUE(second);
    const QWidget *next = second->windowForSheet();
    // The new frame's offset must be diagonal and between a title bar's height and 40. The title
    // bar is measured as geometry().top() minus frameGeometry().top(): with a 28-pixel bar the
    // offset must be 28 to 40, and with no decoration (0) the lower bound falls back to 20.
    const QPoint offset = next->frameGeometry().topLeft() - last->frameGeometry().topLeft();
    EXPECT_EQ(offset.x(), offset.y());
    EXPECT_TRUE(offset.y() >= std::max(20, last->geometry().top() - last->frameGeometry().top()) && offset.y() <= 40)
        << offset.y() << ": a title bar";
    EXPECT_EQ(next->size(), last->size());
}

TEST_F(ShellCommands, WarningsFromAnyThreadAreCountedOnceAndShownFromTheBottomBar)
{
    XSDocument *doc = openPhoto();
    ASSERT_TRUE(doc);
    auto *window = qobject_cast<XSDocumentWindowController *>(doc->windowControllers().first());
    KTBottomBarViewController *bar = window->mainLayoutViewController()->bottomBarViewController();
    KTAlertsViewController *alerts = delegate->alertsViewController();
    ASSERT_TRUE(alerts);
    // The alerts button stays hidden until a first warning arrives.
    EXPECT_TRUE(bar->alertsButton()->isHidden());
    int added = 0;
    QObject::connect(alerts, &KTAlertsViewController::warningAdded, [&] { ++added; });

    // Both warnings are posted from a plain std::thread, one through the delegate and one through
    // the static frame-layer entry point, using the missing-frame format filled with "Oak". They
    // reach the GUI thread through the event loop, hence the wait after join.
    std::thread worker([&] {
        delegate->postWarning("first");
        KTFrameLayer::postWarning(QString::fromLatin1(KTFrameLayer::kMissingFrameWarning).arg("Oak"));
    });
    worker.join();
    ASSERT_TRUE(testsupport::waitUntil([&] { return added == 2; }));
    // A further event pass followed by the same count shows that each warning was delivered once,
    // not twice.
    QCoreApplication::processEvents();
    EXPECT_EQ(added, 2);
    EXPECT_EQ(alerts->newAlerts(), 2);
    // A batch starts with a newline and each warning ends with one, giving "\nfirst\n…library\n".
    EXPECT_EQ(alerts->text(), "\nfirst\nCouldn't find frame 'Oak' in the frame library\n");
    EXPECT_FALSE(bar->alertsButton()->isHidden());
    EXPECT_EQ(bar->alertsButton()->text(), "⚠ 2");
    // install returns this window's menu, and Show Warnings becomes enabled once there are
    // warnings.
    EXPECT_TRUE(KTMainMenu::install(window)->action("showWarningsAction")->isEnabled());

    // Looking resets the count; the button stays while there is text.
    bar->alertsButtonPressed();
    ASSERT_TRUE(bar->alertsPopup());
    EXPECT_EQ(alerts->infoLabel()->text(), "2 new alerts");
    EXPECT_EQ(alerts->textView()->toPlainText(), alerts->text());
    bar->alertsPopup()->hide();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(alerts->newAlerts(), 0);
    EXPECT_FALSE(bar->alertsButton()->isHidden());
    EXPECT_EQ(bar->alertsButton()->text(), "⚠") << "read: no count left";

    // A warning after reading starts a new batch, so its leading newline follows the previous
    // trailing one and leaves an empty line. The count restarts at 1, with the singular label.
    delegate->postWarning("again");
    ASSERT_TRUE(testsupport::waitUntil([&] { return added == 3; }));
    EXPECT_TRUE(alerts->text().endsWith("library\n\nagain\n")) << "a new batch starts after an empty line";
    EXPECT_EQ(alerts->newAlerts(), 1);
    EXPECT_EQ(alerts->infoLabel()->text(), "1 new alert");

    // Cleared and closed: the button goes.
    bar->alertsButtonPressed();
    ASSERT_TRUE(bar->alertsPopup());
    // Clearing while the popup is open, then closing it, leaves no text, so the button hides.
    alerts->clearPressed();
    bar->alertsPopup()->hide();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(bar->alertsButton()->isHidden());
}

TEST_F(ShellCommands, PreferencesShowTheDefaultsAndWriteWhatTheUserChanges)
{
    UserDefaults &defaults = UserDefaults::standard();
    const QStringList keys{KTPreferenceKeys::kOutputImageFormatKey, KTPreferenceKeys::kOutputImageQualityKey,
                           KTPreferenceKeys::kExportSizeModificationKey, KTPreferenceKeys::kExportFixWidthKey,
                           KTPreferenceKeys::kExportFilenameAppendTextKey, KTPreferenceKeys::kLibraryCheckAtStartupKey};
    // Factory values are registered, then two keys are overridden: format index 2, and a
    // non-numeric quality that the pane must replace with the factory value.
    defaults.registerDefaults(AppDelegate::factoryDefaults());
    defaults.setInteger(KTPreferenceKeys::kOutputImageFormatKey, 2);
    defaults.setObject(KTPreferenceKeys::kOutputImageQualityKey, QStringLiteral("abc")); // shown as the factory 90

    delegate->showPreferences();
    KTPreferencesController *prefs = KTPreferencesController::sharedPrefsWindowController();
    QWidget *window = prefs->window();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Export");
    // On its first showing the window sits below the top of the screen's available area.
    EXPECT_GT(window->y(), window->screen()->availableGeometry().top()) << "the first time, not in a corner";
    EXPECT_EQ(prefs->toolbarIdentifiers(), (QStringList{"Export", "Updates"}));
    auto *format = window->findChild<QComboBox *>("ExFileFormat");
    // The pane reads its values from the defaults; with format index 2 the quality box is
    // disabled, as is the width box under the stored size choice.
    EXPECT_EQ(format->currentIndex(), 2) << "the pane shows the defaults";
    EXPECT_EQ(window->findChild<QSpinBox *>("ExQuality")->value(), 90);
    EXPECT_FALSE(window->findChild<QSpinBox *>("ExQuality")->isEnabled()) << "no quality for PNG";
    EXPECT_FALSE(window->findChild<QSpinBox *>("ExWidth")->isEnabled());

    // Every change below is written to the defaults as it happens, with no save step. Format 0
    // enables quality, size choice 3 enables width only, and the second file-name choice enables
    // the append text, typed key by key.
    format->setCurrentIndex(0);
    EXPECT_TRUE(window->findChild<QSpinBox *>("ExQuality")->isEnabled());
    window->findChild<QSpinBox *>("ExQuality")->setValue(55);
    window->findChild<QRadioButton *>("ExSize3")->click();
    window->findChild<QSpinBox *>("ExWidth")->setValue(1024);
    EXPECT_TRUE(window->findChild<QSpinBox *>("ExWidth")->isEnabled());
    EXPECT_FALSE(window->findChild<QSpinBox *>("ExHeight")->isEnabled());
    window->findChild<QRadioButton *>("ExFileName2")->click();
    auto *append = window->findChild<QLineEdit *>("ExAppendText");
    append->clear();
    QTest::keyClicks(append, "_copy");
    EXPECT_EQ(defaults.integerForKey(KTPreferenceKeys::kOutputImageFormatKey), 0);
    EXPECT_EQ(defaults.integerForKey(KTPreferenceKeys::kOutputImageQualityKey), 55);
    EXPECT_EQ(defaults.integerForKey(KTPreferenceKeys::kExportSizeModificationKey), 3);
    EXPECT_EQ(defaults.integerForKey(KTPreferenceKeys::kExportFixWidthKey), 1024);
    EXPECT_EQ(defaults.stringForKey(KTPreferenceKeys::kExportFilenameAppendTextKey), "_copy");

    // The last toolbar item is the Updates pane; one click clears the library check, which was on.
    prefs->toolbar()->actions().last()->trigger();
    EXPECT_EQ(window->windowTitle(), "Updates");
    window->findChild<QCheckBox *>("LibraryCheckAtStartup")->click();
    EXPECT_FALSE(defaults.boolForKey(KTPreferenceKeys::kLibraryCheckAtStartupKey));

    // Shown again: one toolbar of two items, back on "Export".
    prefs->showWindow();
    EXPECT_EQ(prefs->toolbar()->actions().size(), 2);
    EXPECT_EQ(window->windowTitle(), "Export");
    prefs->closePreferences();
    // The shared defaults outlive this test, so each key written here is removed.
    for (const QString &key : keys)
        defaults.removeObject(key);
}

TEST_F(ShellCommands, ANewWindowStartsWithTheSavedPresentation)
{
    XSDocument *first = openPhoto();
    ASSERT_TRUE(first);
    auto layoutOf = [](XSDocument *doc) {
        return qobject_cast<XSDocumentWindowController *>(doc->windowControllers().first())->mainLayoutViewController();
    };
    // Saving stores the first window's zoom of 0.5, a new window starts from it, and a reset goes
    // back to kInitialZoom.
    layoutOf(first)->viewState()->setZoom(0.5);
    layoutOf(first)->saveCurrentPresentationSettings();
    XSDocument *second = openPhoto();
    ASSERT_TRUE(second);
    EXPECT_NEAR(layoutOf(second)->viewState()->zoom(), 0.5, 1e-9);
    layoutOf(second)->resetToDefaultPresentationSettings();
    EXPECT_NEAR(layoutOf(second)->viewState()->zoom(), KTViewState::kInitialZoom, 1e-9);
}

TEST_F(ShellCommands, OpenRecentListsTheFilesThatStillExistOpensOneAndClears)
{
    // The recent list belongs to the shared controller, so it is emptied first; openPhoto then
    // adds photo.png.
    documents->clearRecentDocuments();
    XSDocument *first = openPhoto();
    ASSERT_TRUE(first);
    const QString dir = freshDir();
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(Qt::darkRed);
    // The name contains '&', which QAction text treats as a mnemonic marker, so the menu must show
    // it doubled ("R&&D.png") while the tooltip keeps the plain path.
    ASSERT_TRUE(image.save(dir + "/R&D.png"));
    // gone.png is noted but never written, so the menu must leave it out.
    documents->noteNewRecentDocumentURL(QUrl::fromLocalFile(dir + "/gone.png"));
    documents->noteNewRecentDocumentURL(QUrl::fromLocalFile(dir + "/R&D.png"));

    auto *recent = menuOf(first)->menuBar()->findChild<QMenu *>("openRecentMenu");
    ASSERT_TRUE(recent);
    emit recent->aboutToShow();
    QStringList titles;
    for (QAction *each : recent->actions())
        titles << each->text();
    // Newest first, then a separator (empty text) and Clear Menu.
    EXPECT_EQ(titles, (QStringList{"R&&D.png", "photo.png", "", "Clear Menu"})) << "newest first, the missing file left out";
    EXPECT_EQ(recent->actions().first()->toolTip(), dir + "/R&D.png");

    recent->actions().first()->trigger();
    // Triggering the entry opens the file through the controller, which is polled until it knows a
    // document for that URL.
    EXPECT_TRUE(testsupport::waitUntil([&] { return documents->documentForURL(QUrl::fromLocalFile(dir + "/R&D.png")); }));

    run(menuOf(first), "clearRecentDocumentsAction");
    EXPECT_TRUE(documents->recentDocumentURLs().isEmpty());
    emit recent->aboutToShow();
    // Once cleared, only two entries remain and the last is disabled.
    ASSERT_EQ(recent->actions().size(), 2);
    EXPECT_FALSE(recent->actions().last()->isEnabled());
}

// A bare test with no fixture and no delegate; the bottom bar is driven on its own with a design
// and a view state.
TEST(ShellBottomBar, ProportionsPrintAgainstTheChosenRatioAndLockTheDesign)
{
    const QString photo = freshDir() + "/photo.png";
    // The pixels are left unset because only the size matters: 300×200 reduces to 3:2 in the "Same
    // as Image" item.
    QImage(300, 200, QImage::Format_RGB32).save(photo);
    auto design = std::make_shared<KTTemplate>();
    ASSERT_TRUE(design->importImage(QUrl::fromLocalFile(photo)));
    auto state = std::make_shared<KTViewState>();
    KTBottomBarViewController bar(KTBottomBarViewController::kNibName, nullptr);
    bar.setViewState(state);
    // The view is requested before the template is set; the combo box is read after both.
    bar.view();
    bar.setTemplate(design);
    QComboBox *menu = bar.aspectRatioPopupButton();
    EXPECT_EQ(menu->itemText(menu->findData(KTBottomBarViewController::kOriginalAspectRatioTag)), "Same as Image — 3:2");

    // Against the nearest standard ratio.
    bar.aspectRatioSelectionChanged(menu->findData(KTBottomBarViewController::kCurrentAspectRatioTag));
    struct Case { QSizeF size; const char *shown; bool green; };
    for (const Case &c : {Case{{3000, 2000}, "3:2", true}, Case{{2000, 3000}, "2:3", true},
                          Case{{2000, 1000}, "2:1", true}, Case{{2500, 1000}, "2.5:1", false}}) {
        bar.updateImageSize(c.size);
        EXPECT_EQ(bar.imageRatioText(), c.shown);
        EXPECT_EQ(bar.isGoodAspectRatio(), c.green) << c.shown;
    }
    // The size text keeps the last size unreduced.
    EXPECT_EQ(bar.imageSizeText(), "2500:1000");
    // A ratio of 1.457 falls at index 5, and formatting it against that index gives two decimals:
    // "1.46:1".
    EXPECT_EQ(KTBottomBarViewController::aspectRatioArrayIndexForRatio(1.457), 5);
    EXPECT_EQ(KTBottomBarViewController::aspectRatioStringWithRatioSize(KTBottomBarViewController::humanAspectRatio(5, 1.457, false)),
              "1.46:1");
    bar.updateImageSize({2000, 3000});
    // Locking with a 2000×3000 image stores 2000/3000 ≈ 0.667, not the landscape inverse.
    bar.setIsLockedAspectRatio(true);
    EXPECT_TRUE(design->isLockedAspectRatio());
    EXPECT_NEAR(design->lockedAspectRatio(), 2.0 / 3.0, 1e-9) << "a portrait design locks below 1";

    // A chosen ratio: 1.35 against 4:3 is within the band.
    bar.aspectRatioSelectionChanged(menu->findData(3));
    EXPECT_NEAR(design->lockedAspectRatio(), 4.0 / 3.0, 1e-9);
    bar.updateImageSize({1350, 1000});
    EXPECT_EQ(bar.imageRatioText(), "4.05:3");
    EXPECT_TRUE(bar.isGoodAspectRatio());

    // The zoom slider and the view state follow each other.
    state->setZoom(0.5);
    EXPECT_EQ(bar.zoomSlider()->value(), 50);
    bar.zoomSlider()->setValue(70);
    EXPECT_NEAR(state->zoom(), 0.7, 1e-9);
    // Removes the stored menu choice so later tests start from the default.
    UserDefaults::standard().removeObject(KTPreferenceKeys::kAspectRatioMenuItemIndexKey);
}

} // namespace

TEST_F(ShellCommands, TheDesignCommandsWriteTemplatesReplaceTheDesignAndReportIt)
{
    XSDocument *doc = openPhoto();
    ASSERT_TRUE(doc);
    KTMainMenu *menu = menuOf(doc);
    ASSERT_TRUE(menu);
    const std::shared_ptr<KTTemplate> design = doc->docTemplate();
    // The design's name becomes the save panel's suggested file name.
    design->setName("Gallery");

    // Save as template: the package goes where the panel says, with its extension.
    const QString dir = freshDir();
    SavePanelRequest saveAsked;
    // The panel's answer carries no extension, yet the package must appear as a Gallery.KTTemplate
    // directory.
    setSavePanelPresenter([&](const SavePanelRequest &request) {
        saveAsked = request;
        return QUrl::fromLocalFile(dir + "/Gallery");
    });
    run(menu, "saveTemplateAction");
    EXPECT_EQ(saveAsked.nameFieldValue, "Gallery");
    EXPECT_TRUE(saveAsked.accessoryView) << "asks whether to include the photo";
    const QString package = dir + "/Gallery.KTTemplate";
    ASSERT_TRUE(QFileInfo(package).isDir());

    // Replace from that package: the design takes its name back; a file that
    // is no template changes nothing.
    QList<QUrl> chosen;
    OpenPanelRequest openAsked;
    setOpenPanelPresenter([&](const OpenPanelRequest &request) {
        openAsked = request;
        return chosen;
    });
    design->setName("Changed");
    // A path that does not exist must leave the design untouched, still named "Changed".
    chosen = {QUrl::fromLocalFile(dir + "/missing.KTTemplate")};
    run(menu, "replaceTemplateFromFileAction");
    // The open panel lets packages be chosen as files and allows only the template type.
    EXPECT_TRUE(openAsked.choosesPackages);
    EXPECT_EQ(openAsked.allowedTypes, QStringList{TypeTable::kTemplate});
    EXPECT_EQ(design->name(), "Changed");
    chosen = {QUrl::fromLocalFile(package)};
    run(menu, "replaceTemplateFromFileAction");
    // Replacing loads into the same shared design object, which takes back the saved name and the
    // photo saved with it.
    EXPECT_EQ(doc->docTemplate(), design) << "the document keeps its design object";
    EXPECT_EQ(design->name(), "Gallery");
    EXPECT_TRUE(design->imageLayer()) << "and its photo";

    // Replace Photo keeps the design around another picture; Cancel keeps the photo.
    const QString wide = dir + "/wide.png";
    QImage picture(200, 50, QImage::Format_RGB32);
    picture.fill(Qt::darkRed);
    ASSERT_TRUE(picture.save(wide));
    // An empty choice acts as Cancel: the original 120×80 photo from openPhoto stays. Choosing the
    // 200×50 file replaces only the picture; the design object and its name stay.
    chosen = {};
    run(menu, "replaceImageAction");
    EXPECT_EQ(openAsked.allowedTypes, QStringList{TypeTable::kImage});
    EXPECT_EQ(design->originalImageSize(), QSizeF(120, 80));
    chosen = {QUrl::fromLocalFile(wide)};
    run(menu, "replaceImageAction");
    EXPECT_EQ(doc->docTemplate(), design);
    EXPECT_EQ(design->originalImageSize(), QSizeF(200, 50));
    EXPECT_EQ(design->name(), "Gallery");
    // The package is chosen again, now for the import below.
    chosen = {QUrl::fromLocalFile(package)};

    // Import puts a saved design into the templates store, written at once.
    run(menu, "importTemplateAction");
    // Import allows several files, adds a variation with the package's name to the templates
    // store, and leaves no unsaved changes.
    EXPECT_TRUE(openAsked.allowsMultipleSelection);
    ManagedObjectContext *templates = delegate->templatesManagedObjectContext();
    ASSERT_TRUE(Variation::variationWithName("Gallery", templates));
    EXPECT_FALSE(templates->hasChanges());

    // The report is a PDF handed to the viewer.
    QList<QUrl> shown;
    // The report opener records the URL; the report arrives later, hence the wait.
    KTReportView::setReportOpener([&](const QUrl &url) { shown << url; });
    run(menu, "generateDesignReportAction");
    ASSERT_TRUE(testsupport::waitUntil([&] { return !shown.isEmpty(); }));
    // The guard removes the report's folder on every exit from the test, including an early return
    // from a failing ASSERT below.
    const auto removeFolder =
        qScopeGuard([&] { QDir(QFileInfo(shown.first().toLocalFile()).absolutePath()).removeRecursively(); });
    QFile pdf(shown.first().toLocalFile());
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5).startsWith("%PDF-"));
}

// With no browser or viewer, web pages and the report say so and offer the
// address, or the file's place, to copy.
TEST_F(ShellCommands, WhatTheDesktopCannotOpenIsSaidWithWhatStillHelps)
{
    KTMainMenu *menu = menuOf(openPhoto());
    ASSERT_TRUE(menu);
    // Set after the photo is open, so only the commands below see a failing desktop; the opener
    // still records each attempted URL.
    desktopOpens = false;
    QList<AlertRequest> alerts;
    // Every alert is answered with the first button, "Copy Address" for a web page, so the
    // clipboard must then hold the URL whose open failed.
    setAlertPresenter([&](const AlertRequest &request) {
        alerts << request;
        return 0;
    });
    run(menu, "openFramePacksPageAction");
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].messageText, "Couldn't open the web page");
    EXPECT_EQ(alerts[0].buttons.value(0), "Copy Address");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), opened.last().toString());

    // For the report, the answer copies the file's path instead. The alert names the file, and its
    // informative text ends with the folder; the guard then removes that folder.
    run(menu, "generateDesignReportAction");
    ASSERT_TRUE(testsupport::waitUntil([&] { return alerts.size() == 2; }));
    const QFileInfo report(QGuiApplication::clipboard()->text());
    const auto removeFolder = qScopeGuard([&] { QDir(report.absolutePath()).removeRecursively(); });
    EXPECT_TRUE(report.isFile()) << "its path was copied";
    EXPECT_EQ(alerts[1].messageText, QString("Couldn't open “%1”").arg(report.fileName()));
    EXPECT_TRUE(alerts[1].informativeText.endsWith(report.absolutePath()));
}
