/*
 * Drives a shown document window through its menu commands and checks what reaches the document.
 * Covers Delete and Undo routed by focus, sharing and copying the rendered picture, undoing Apply
 * Design, the text and layer limits, an unreadable saved design, the moulding's shadow box, and
 * File Open on a design folder. Alerts and desktop programs go through replaceable presenter and
 * runner hooks, which each test sets and then clears. Preferences each test writes are removed
 * before it ends, so later tests read the defaults.
 */
#include "DocumentWindowTestSupport.h"

#include "app/KTBottomBarViewController.h"
#include "app/KTDesignCanvasInterface.h"
#include "app/KTDocumentController.h"
#include "app/KTLayerLimit.h"
#include "app/KTPanelViewController.h"
#include "app/KTMainMenu.h"
#include "app/XSDocument.h"
#include "app/XSDocumentWindowController.h"
#include "design/KTColorMatLayer.h"
#include "design/KTImageLayer.h"
#include "design/KTMoldingFrameLayer.h"
#include "design/KTTextOverlayLayer.h"
#include "design/VLImageMetadataManager.h"
#include "design/KTPreferenceKeys.h"
#include "app/KTMainLayoutViewController.h"
#include "app/KTMainSplitViewController.h"
#include "design/KTTemplatePackage.h"
#include "design/TemplatesStore.h"
#include "design/Variation.h"
#include "editor/KTLayersPaletteController.h"
#include "editor/KTOverlayControlsViewController.h"
#include "editor/KTTemplatesViewController.h"
#include "platform/Alert.h"
#include "platform/TemporaryFolders.h"
#include "platform/UserDefaults.h"
#include "programs/kantelo/WindowControllers.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTest>
#include <QUndoStack>
#include <QUuid>


TEST_F(DocumentWindow, EditDeleteRemovesTheSelectedLayerAsTheKeyDoesButNeverThePhoto)
{
    auto *palette = qobject_cast<KTLayersPaletteController *>(window->layersPaletteController());
    ASSERT_TRUE(palette);
    auto mat = std::make_shared<KTColorMatLayer>();
    // The mat goes into both the template and the palette; the palette can only select a layer it
    // shows.
    doc->docTemplate()->addTopmostFrameLayer(mat);
    palette->addFrameLayer(mat);
    KTMainMenu *menu = KTMainMenu::install(window);
    QAction *remove = menu->action(QStringLiteral("deleteLayerAction"));
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->shortcut(), QKeySequence(QKeySequence::Delete));
    palette->selectLayer(doc->docTemplate()->imageLayer().get());
    // The menu enables its actions only when it is validated, so the check is rerun after each
    // change of selection.
    menu->validateCommands();
    EXPECT_FALSE(remove->isEnabled()) << "the photo is selected";

    palette->selectLayer(mat.get());
    menu->validateCommands();
    ASSERT_TRUE(remove->isEnabled());
    remove->trigger();
    QCoreApplication::processEvents();
    // Only the photo layer is left after the delete.
    EXPECT_EQ(doc->docTemplate()->layers().size(), 1);
    doc->undoManager()->undo();
    EXPECT_EQ(doc->docTemplate()->layers().size(), 2) << "one Undo step, as with the key";
}

TEST_F(DocumentWindow, EditUndoUndoesInTheTemplatesListWhenItHasTheFocusAsItsKeyDoes)
{
    // A new folder for each run, so the store starts empty and holds only the one variation made
    // below.
    const QString folder = testsupport::scratchDir() + "/designs-" + QUuid::createUuid().toString(QUuid::Id128);
    QDir().mkpath(folder);
    TemplatesStore store(folder);
    auto *browser = qobject_cast<KTTemplatesViewController *>(
        window->mainLayoutViewController()->mainSplitViewController()->templatesViewController());
    ASSERT_TRUE(browser);
    browser->setTemplatesContext(store.templatesManagedObjectContext());
    const QString guid =
        KTTemplatePackage::variationFromTemplate(doc->docTemplate().get(), store.templatesManagedObjectContext())
            ->guid();
    window->mainLayoutViewController()->openTemplatesPanel();
    browser->refreshTemplatesSelecting({guid});
    ASSERT_TRUE(testsupport::waitUntil([&] { return browser->filteredContent().size() == 1; }));
    browser->selectItems({guid});
    // Removing the variation puts a step on the browser's own undo, not on the document's.
    browser->removeSelectedVariations();
    ASSERT_TRUE(testsupport::waitUntil([&] { return browser->filteredContent().isEmpty(); }));

    window->window()->show();
    window->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->window(), testsupport::kHangGuardMs));
    // With the focus in the templates list, the Edit menu's Undo and Redo act on the list's steps.
    browser->collectionView()->setFocus();
    KTMainMenu *menu = KTMainMenu::install(window);
    QAction *undo = menu->action(QStringLiteral("undoAction"));
    menu->validateCommands();
    EXPECT_EQ(undo->text(), "&Undo Remove Template");
    EXPECT_TRUE(undo->isEnabled());
    const int documentSteps = doc->undoManager()->index();
    undo->trigger();
    ASSERT_TRUE(testsupport::waitUntil([&] { return browser->filteredContent().size() == 1; }));
    // The document's undo index does not move, so the step came back from the list's undo stack.
    EXPECT_EQ(doc->undoManager()->index(), documentSteps);
    menu->validateCommands();
    EXPECT_EQ(menu->action(QStringLiteral("redoAction"))->text(), "&Redo Remove Template");

    // Elsewhere in the window the menu is the document's again.
    browser->searchField()->setFocus();
    menu->validateCommands();
    EXPECT_FALSE(undo->text().contains("Template"));
}

TEST_F(DocumentWindow, SharingMakesThePictureAsTheExportPreferencesSay)
{
    KTBottomBarViewController *bar = window->mainLayoutViewController()->bottomBarViewController();
    auto *canvas = dynamic_cast<KTDesignCanvasInterface *>(bar->designViewController());
    ASSERT_TRUE(canvas);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !canvas->lastDrawnSize().isEmpty(); }));
    // The size the canvas last drew, rounded down, is the size every shared picture must have
    // under size mode 1.
    const QSize shown(int(canvas->lastDrawnSize().width()), int(canvas->lastDrawnSize().height()));
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setInteger(KTPreferenceKeys::kExportSizeModificationKey, 1); // the size shown on screen
    defaults.setInteger(KTPreferenceKeys::kOutputImageFormatKey, 0);

    QStringList ran;
    QList<qint64> bytes;
    // The runner takes the place of starting a program: it records the command line and checks the
    // file it was given, whose path is the last argument.
    KTBottomBarViewController::setDesktopRunner([&](const QString &program, const QStringList &arguments) {
        ran << program + ' ' + arguments.join(' ');
        const QString path = arguments.last();
        EXPECT_EQ(QImage(path).size(), shown);
        EXPECT_TRUE(path.startsWith(platform::TemporaryFolders::rootPath())) << "a private temporary folder";
        bytes << QFileInfo(path).size();
        return true;
    });
    // Quality is read when each picture is made, so the viewer's file gets 95 and the e-mail's
    // gets 5.
    defaults.setInteger(KTPreferenceKeys::kOutputImageQualityKey, 95);
    bar->openWithViewer();
    defaults.setInteger(KTPreferenceKeys::kOutputImageQualityKey, 5);
    bar->emailPicture();
    KTBottomBarViewController::setDesktopRunner(nullptr);
    ASSERT_EQ(ran.size(), 2);
    // The viewer's program name is empty, so the line starts with a space and then the absolute
    // path.
    EXPECT_TRUE(ran.at(0).startsWith(" /")) << "opened with the desktop's handler";
    EXPECT_TRUE(ran.at(1).startsWith("xdg-email --subject Framed with Kantelo for Linux --attach /"));
    // The quality-5 file must be under three quarters of the quality-95 file: bytes(1) × 4 <
    // bytes(0) × 3.
    EXPECT_LT(bytes.at(1) * 4, bytes.at(0) * 3) << "the preferred quality";
    bar->copyToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), shown);

    // Without xdg-email the user is told, as when no viewer opens the picture.
    const QByteArray path = qgetenv("PATH");
    // PATH is narrowed to the scratch folder so the e-mail program cannot be found and the failure
    // path runs.
    qputenv("PATH", testsupport::scratchDir().toLocal8Bit());
    QStringList told;
    platform::setAlertPresenter([&](const platform::AlertRequest &request) {
        told << request.messageText + '|' + request.informativeText;
        // The presenter answers in place of a user, so no dialog waits for input.
        return 1;
    });
    bar->emailPicture();
    platform::setAlertPresenter(nullptr);
    // PATH is restored before the asserts, so a failing check cannot leave it changed.
    qputenv("PATH", path);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].startsWith("Couldn't start an e-mail with “noisy.")) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains("folder:\n" + platform::TemporaryFolders::rootPath())) << told[0].toStdString();
    for (const char *key : {KTPreferenceKeys::kExportSizeModificationKey, KTPreferenceKeys::kOutputImageFormatKey,
                            KTPreferenceKeys::kOutputImageQualityKey})
        defaults.removeObject(key);
}

TEST_F(DocumentWindow, UndoAndRedoOfApplyDesignKeepEveryEditMadeAroundIt)
{
    // The user's design holds more placeholders than a design from outside may.
    const QString date = QStringLiteral("{{EXIF long date}}"), many = date.repeated(101);
    auto design = std::make_shared<KTTemplate>();
    for (const QString &words : {many, date}) {
        auto text = std::make_shared<KTTextOverlayLayer>();
        text->setOverlayText(platform::StyledText(words));
        (words == many ? doc->docTemplate() : design)->addTopmostLayer(text);
    }
    design->addTopmostLayer(std::make_shared<KTColorMatLayer>());
    // Applying the design is one undo step; the typing below is the next.
    doc->replaceTemplateWith(design);

    KTMainLayoutViewController *layout = window->mainLayoutViewController();
    layout->selectLayer(layerOf<KTTextOverlayLayer>(doc));
    QTextEdit *field =
        qobject_cast<KTOverlayControlsViewController *>(layout->overlayControlsViewController())->textView();
    field->selectAll();
    field->textCursor().insertText(QStringLiteral("ABC"));

    QUndoStack *undo = doc->undoManager();
    const int steps = undo->index();
    // Two steps back undoes both the typing and the apply, so the 101-placeholder text and the
    // mat-free layers return as they were.
    undo->setIndex(steps - 2);
    EXPECT_EQ(layerOf<KTTextOverlayLayer>(doc)->overlayText().string(), many);
    EXPECT_FALSE(layerOf<KTColorMatLayer>(doc));
    // Redoing both brings back the typed text and the design's mat.
    undo->setIndex(steps);
    EXPECT_EQ(layerOf<KTTextOverlayLayer>(doc)->overlayText().string(), QStringLiteral("ABC"));
    EXPECT_TRUE(layerOf<KTColorMatLayer>(doc));
}

TEST_F(DocumentWindow, TheTextAndLayerLimitsAreHeldWhereTheyAreMadeAndSaid)
{
    QStringList told;
    // The presenter returns the running count of messages, so each alert gets a distinct answer.
    platform::setAlertPresenter([&](const platform::AlertRequest &r) { return int((told << r.messageText).size()); });
    auto *panel = qobject_cast<KTOverlayControlsViewController *>(
        window->mainLayoutViewController()->overlayControlsViewController());
    panel->setCurrentOverlayType(1);
    panel->addTextOverlay();
    const auto text = layerOf<KTTextOverlayLayer>(doc);
    QTextEdit *field = panel->textView(); // a paste past the length: refused, said, the field as the layer
    field->selectAll();
    field->textCursor().insertText(QString(10001, QLatin1Char('x')));
    QCoreApplication::sendPostedEvents();
    // The 10001-character paste is refused whole: the layer and the field both still read
    // "Overlay".
    EXPECT_EQ(text->overlayText().string() + field->toPlainText(), QStringLiteral("OverlayOverlay"));
    // The limit is told in the panel's note, not by an alert; the alert list is checked at the
    // end.
    EXPECT_TRUE(panel->limitNote()->isVisibleTo(field->parentWidget()) && panel->limitNote()->text().contains("10"));
    // A hundred placeholders are taken; the menu's next one is not.
    field->selectAll();
    field->textCursor().insertText(QStringLiteral("{{File name}}").repeated(100));
    // Item 1 of the metadata menu would be the 101st placeholder, so it is not inserted.
    panel->insertTemplateText(panel->metadataPopUpButton()->itemData(1).toLongLong());
    EXPECT_EQ(VLImageMetadataManager::countOfPlaceholders(text->overlayText().string()), 100);
    EXPECT_TRUE(panel->limitNote()->text().contains("placeholders"));
    // No layer past the most a design may hold.
    while (doc->docTemplate()->layers().size() < KTTemplate::kMaxLayers)
        doc->docTemplate()->addTopmostFrameLayer(std::make_shared<KTColorMatLayer>());
    // The template already holds kMaxLayers layers, so a further text overlay is refused and the
    // user is alerted.
    panel->addTextOverlay();
    EXPECT_EQ(doc->docTemplate()->layers().size(), KTTemplate::kMaxLayers);
    // Only the full-layers alert was raised; the text limits above used the note instead.
    EXPECT_EQ(told, QStringList{KTLayerLimit::kFullMessage});
}

TEST_F(DocumentWindow, ASavedDesignThatCantBeReadSaysSoAndTheShadowBoxCastsTheMouldingsShadow)
{
    QStringList told, why;
    platform::setAlertPresenter([&](const platform::AlertRequest &r) {
        why << r.informativeText;
        return int((told << r.messageText).size());
    });
    QTemporaryDir folder;
    TemplatesStore store(folder.path());
    Variation *broken = Variation::insertInManagedObjectContext(store.templatesManagedObjectContext());
    broken->setName(QStringLiteral("Broken"));
    // The data is not an archive, so applying this variation fails to read.
    broken->setData(QByteArrayLiteral("no design"));
    window->mainLayoutViewController()->replaceTemplateWithVariation(broken);
    EXPECT_EQ(told, QStringList{QString::fromUtf8("The saved design “Broken” could not be read")});
    // The reader's own sentence, ended once.
    EXPECT_TRUE(why.value(0).startsWith("The archive is damaged: ") && why.value(0).endsWith('.')
                && !why.value(0).contains(".."))
        << why.value(0).toStdString();

    auto moulding = std::make_shared<KTMoldingFrameLayer>();
    moulding->setDropShadow(false); // as Classic Walnut's is stored
    doc->docTemplate()->addTopmostFrameLayer(moulding);
    window->mainLayoutViewController()->selectLayer(moulding);
    QWidget *panel = window->mainLayoutViewController()->controlsPanelViewController()->customViewController()->view();
    auto *length = panel->findChild<QSlider *>(QStringLiteral("Shadow slider"));
    ASSERT_TRUE(panel->findChild<QCheckBox *>(QStringLiteral("Drop shadow box")));
    // Clicking the check box turns the shadow on, enables the length slider, and records the
    // choice as the default for new mouldings.
    panel->findChild<QCheckBox *>(QStringLiteral("Drop shadow box"))->click();
    EXPECT_TRUE(moulding->dropShadow() && length->isEnabled());
    EXPECT_TRUE(platform::UserDefaults::standard().boolForKey(KTMoldingFrameLayer::kShadowEnabledDefault));
    // Undo turns the layer's shadow off again, but the default stays set, so the test removes it
    // itself.
    doc->undoManager()->undo();
    EXPECT_FALSE(moulding->dropShadow());
    platform::UserDefaults::standard().removeObject(KTMoldingFrameLayer::kShadowEnabledDefault);
}

TEST_F(DocumentWindow, FileOpenChoosesADesignFolderAndAppliesItInsteadOfGoingIntoIt)
{
    const QTemporaryDir folder;
    auto design = std::make_shared<KTTemplate>();
    design->addTopmostLayer(std::make_shared<KTImageLayer>());
    design->addTopmostLayer(std::make_shared<KTColorMatLayer>());
    // The design is saved as a folder, the kind of item the file dialog could otherwise open as a
    // directory.
    ASSERT_TRUE(design->saveToURL(QUrl::fromLocalFile(folder.path() + "/Matted.KTTemplate"), {}, QString(), false));
    // The zero timer fires once the dialog's modal loop is running, because openDocument blocks
    // until the dialog closes.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        dialog->setDirectory(folder.path());
        auto *list = dialog->findChild<QAbstractItemView *>(QStringLiteral("treeView"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return list->model()->rowCount(list->rootIndex()) > 0; }));
        const QPoint at = list->visualRect(list->model()->index(0, 0, list->rootIndex())).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        // The double-click must choose the folder as a document; if the dialog is still up it went
        // into the folder instead, and it is rejected so the test does not hang.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        if (QApplication::activeModalWidget() == dialog)
            dialog->reject(); // went into the folder
    });
    KTDocumentController::sharedDocumentController()->openDocument();
    // The opened design is applied to the newest document as one "Apply Design" step.
    auto *applied = qobject_cast<XSDocument *>(KTDocumentController::sharedDocumentController()->documents().last());
    ASSERT_TRUE(layerOf<KTColorMatLayer>(applied));
    EXPECT_EQ(applied->undoManager()->undoText(), QStringLiteral("Apply Design"));
}
