/*
 * Drives the batch window through its widgets the way a user would, with each test pointing the
 * shared TemplatesStore at a fresh scratch folder and saving designs into it. Alert and open-panel
 * presenters are replaced so dialogs answer at once and are recorded. Buttons are then clicked,
 * fields set and the event loop waited on, checking the files written, the alerts raised, the
 * thumbnails, the preset and quitting. The shared store, the presenters and the log sink are
 * process-wide, so each test sets them before building a window and resets them to null once the
 * window is gone and before the store it read goes out of scope.
 */
#include "batch/BatchTestSupport.h"

#include "app/AppDelegate.h"
#include "batch/ui/KTBatchProcessingConfigurationController.h"
#include "batch/ui/KTBatchProcessingProgressController.h"
#include "batch/ui/KTBatchProcessingWindowController.h"
#include "batch/ui/KTThumbnailsController.h"
#include "design/KTFullFrameLayer.h"
#include "design/KTImageOverlayLayer.h"
#include "design/KTTextOverlayLayer.h"
#include "design/KTTemplatePackage.h"
#include "design/TemplatesStore.h"
#include "design/Variation.h"
#include "platform/Alert.h"
#include "platform/Log.h"
#include "platform/ThreadPools.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/FilePanels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <QSpinBox>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>

using namespace batchtest;

namespace {

// Gives the same path under the scratch folder for the same name and wipes what an earlier run
// left there, so entry lists and presets start empty.
QString freshFolder(const QString &name)
{
    const QString path = QDir(testsupport::scratchDir()).filePath(name);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

// Alerts are noted and answered at once; open panels answer `answer`.
struct Panels {
    // Message texts in the order the alerts were raised; `texts` holds the informative text of
    // each at the same index.
    QStringList alerts;
    QStringList texts; // their informative texts
    // Handed back unchanged by every open panel until the test assigns a new list.
    QList<QUrl> answer;
    Panels()
    {
        // Answers 0, the index of the first button, as the quit test's presenter answers with
        // button indices.
        platform::setAlertPresenter([this](const platform::AlertRequest &request) {
            alerts << request.messageText;
            texts << request.informativeText;
            return 0;
        });
        platform::setOpenPanelPresenter([this](const platform::OpenPanelRequest &) { return answer; });
    }
    // Resets both presenters so no later test calls lambdas that captured this destroyed object.
    ~Panels()
    {
        platform::setAlertPresenter(nullptr);
        platform::setOpenPanelPresenter(nullptr);
    }
};

} // namespace

TEST(BatchWindow, RunFromTheWindowWritesFramedFilesListsTheFailedOneAndRefusesCloseWhileRunning)
{
    const QString root = freshFolder(QStringLiteral("batch-window"));
    TemplatesStore store(root + QStringLiteral("/support"));
    TemplatesStore::setShared(&store);
    // Runs even when an ASSERT returns early, so the shared pointer never outlives the local
    // store.
    const auto unshared = qScopeGuard([] { TemplatesStore::setShared(nullptr); });
    // Saved into the store so the window's design chooser lists it under the name "Mat".
    Variation *variation =
        KTTemplatePackage::variationFromTemplate(matDesign().get(), store.templatesManagedObjectContext());
    ASSERT_TRUE(variation);
    variation->setName(QStringLiteral("Mat"));
    ASSERT_TRUE(store.templatesManagedObjectContext()->save());

    // c.jpg sits in a subfolder, so adding the photos folder must reach nested files.
    for (const char *name : {"a.jpg", "b.jpg", "deep/c.jpg", "broken.jpg"})
        writePhoto(root + QStringLiteral("/photos/") + QLatin1String(name));
    {
        // Keeps only the first 600 bytes of broken.jpg, a header without a whole image, so exactly
        // one photo fails to process.
        QFile damaged(root + QStringLiteral("/photos/broken.jpg"));
        ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
        const QByteArray head = damaged.read(600);
        damaged.resize(0);
        damaged.write(head);
    }
    // Installed before the window exists so alerts raised while it is built are caught too.
    Panels panels;
    QStringList &alerts = panels.alerts;
    QList<QUrl> &answer = panels.answer;

    const QString preset = root + QStringLiteral("/LastUsedPreset.plist");
    auto *window = new KTBatchProcessingWindowController(preset);
    // Closing queues the window's deletion; the QPointer turns null once that has happened, which
    // the test checks later.
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<KTBatchProcessingWindowController> alive(window);
    window->show();
    auto *config = window->configurationViewController();
    EXPECT_EQ(config->selectedDesignName(), QStringLiteral("Mat"));
    // The mat's frame is not in this test's library: picking the design says so.
    emit config->findChild<QComboBox *>(QStringLiteral("designChooser"))->activated(0);
    // The signal is emitted directly, as a user's pick would emit it; exactly one alert is
    // expected.
    EXPECT_EQ(alerts, QStringList{QString::fromLatin1(KTBatchProcessingConfigurationController::kTemplateAlertMessage)});
    alerts.clear();

    // A folder with no pictures says so; the photo folder adds all four.
    answer = {QUrl::fromLocalFile(freshFolder(QStringLiteral("batch-window-empty")))};
    // The empty folder raises the no-images alert and adds nothing.
    config->findChild<QPushButton *>(QStringLiteral("addFolderButton"))->click();
    EXPECT_EQ(alerts, QStringList{QString::fromLatin1(KTBatchProcessingCoordinator::kNoImagesTitle)});
    answer = {QUrl::fromLocalFile(root + QStringLiteral("/photos/b.jpg"))};
    config->findChild<QPushButton *>(QStringLiteral("addFilesButton"))->click();
    EXPECT_EQ(config->selectedFilesSummary(), QStringLiteral("You have selected 1 file from:"));
    // Adds a, c and broken; b was already chosen on its own, so the count stays at four rather
    // than five.
    answer = {QUrl::fromLocalFile(root + QStringLiteral("/photos"))};
    config->findChild<QPushButton *>(QStringLiteral("addFolderButton"))->click();
    EXPECT_EQ(config->files().size(), 4); // b.jpg once
    EXPECT_EQ(config->selectedFilesSummary(), QStringLiteral("You have selected 4 files from:"));

    // A slash can't be typed into the prefix; the prefix reaches the preset file.
    auto *prefix = config->findChild<QLineEdit *>(QStringLiteral("prefixField"));
    prefix->setFocus();
    // Typed one key at a time so the field's filtering sees the slash; "fr/amed_" becomes
    // "framed_".
    QTest::keyClicks(prefix, QStringLiteral("fr/amed_"));
    EXPECT_EQ(prefix->text(), QStringLiteral("framed_"));
    // The first checkbox beside the prefix field switches the prefix on, after which the preview
    // applies it to a sample name.
    prefix->parentWidget()->findChildren<QCheckBox *>().first()->setChecked(true);
    EXPECT_EQ(config->filenamePreview(), QStringLiteral("framed_MyPhoto.jpg"));
    // Read back without any explicit save: the window writes the preset as settings change.
    const auto written = KTBatchProcessingOptions::readPreset(preset, {});
    ASSERT_TRUE(written);
    EXPECT_EQ(written->filenamePrefix(), QStringLiteral("framed_"));
    EXPECT_EQ(written->batchTemplate()->name(), QStringLiteral("Mat"));

    const QString out = freshFolder(QStringLiteral("batch-window-out"));
    config->setDestinationDirectory(QUrl::fromLocalFile(out));
    alerts.clear();
    config->findChild<QPushButton *>(QStringLiteral("startButton"))->click();
    // Any alert here would mean the start was refused; their texts are printed to show why.
    ASSERT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();
    auto *progress = window->progressViewController();
    ASSERT_TRUE(progress);
    // The damaged photo counts towards the total too.
    EXPECT_EQ(progress->total(), 4u);
    // The short progress page shrinks the window.
    EXPECT_FALSE(config->isVisible());
    // The configuration page is hidden but keeps its height, which the shrunken window is compared
    // against.
    EXPECT_LT(window->height(), config->height());

    // Results arrive through the event loop, so the run is still going here.
    EXPECT_FALSE(window->close());
    // The refusal is told through an alert, and the window is not deleted.
    EXPECT_EQ(alerts, QStringList{QString::fromLatin1(KTBatchProcessingWindowController::kCloseRefusedMessage)});
    ASSERT_TRUE(alive);

    // Polls the event loop until the run reports done; ASSERT stops the test if it never does.
    ASSERT_TRUE(testsupport::waitUntil([&] { return progress->done(); }));
    EXPECT_EQ(progress->status(), QStringLiteral("Done!"));
    EXPECT_EQ(progress->error(), QStringLiteral("Failed to process 1 image"));
    ASSERT_EQ(progress->failedFiles().size(), 1);
    EXPECT_TRUE(progress->failedFiles().first().toLocalFile().endsWith(QStringLiteral("broken.jpg")));
    EXPECT_FALSE(progress->failureReasons().first().isEmpty());
    // The failed list opens beside its button with the reason; a second click closes it.
    auto *showFailed = progress->findChild<QPushButton *>(QStringLiteral("showFailedButton"));
    // The first click opens the failed-files popup; the second click below closes it and the
    // pointer becomes null.
    showFailed->click();
    ASSERT_TRUE(progress->failedFilesPopup());
    auto *failedList = progress->failedFilesPopup()->findChild<QTreeWidget *>();
    ASSERT_EQ(failedList->topLevelItemCount(), 1);
    EXPECT_EQ(failedList->topLevelItem(0)->text(0), QStringLiteral("broken.jpg"));
    EXPECT_EQ(failedList->topLevelItem(0)->text(1), progress->failureReasons().first());
    showFailed->click();
    EXPECT_FALSE(progress->failedFilesPopup());
    // Sorted by name. broken.jpg yields nothing, and c.jpg from the subfolder is written flat into
    // the output folder.
    const QStringList outputs = QDir(out).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(outputs, (QStringList{QStringLiteral("framed_a.jpg"), QStringLiteral("framed_b.jpg"),
                                    QStringLiteral("framed_c.jpg")}));
    // The mat makes each framed copy larger than its 300 x 200 photo.
    const QImage framed(out + QStringLiteral("/framed_a.jpg"));
    // Strictly greater, so a copy written at the photo's own size fails.
    EXPECT_GT(framed.width(), 300);
    EXPECT_GT(framed.height(), 200);

    // Back to the same settings; then the window closes.
    const int progressHeight = window->height();
    // Returns to the configuration page with the same four files; the window grows back past the
    // progress page's height.
    progress->findChild<QPushButton *>(QStringLiteral("completeButton"))->click();
    EXPECT_EQ(config->files().size(), 4);
    EXPECT_GT(window->height(), progressHeight);
    EXPECT_TRUE(window->close());
    // The closed window goes now, while the store its thumbnails read lives,
    // and waits for the thumbnails still being made.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive);
    // The next window offers the folder used last.
    KTBatchProcessingConfigurationController next;
    EXPECT_EQ(next.destinationDirectory(), QUrl::fromLocalFile(out));
    TemplatesStore::setShared(nullptr);
}

TEST(BatchWindow, EveryPhotoGetsAThumbnailOfTheDesignAndAChangedDesignDropsLateOnes)
{
    const QString root = freshFolder(QStringLiteral("batch-thumbs"));
    TemplatesStore store(root + QStringLiteral("/support"));
    TemplatesStore::setShared(&store);
    const auto unshared = qScopeGuard([] { TemplatesStore::setShared(nullptr); });
    for (const char *name : {"Mat", "Other"}) {
        auto design = matDesign();
        // Only "Other" gets the extra green mat, so its thumbnails differ from those of "Mat".
        if (name[0] == 'O') {
            auto mat = std::make_shared<KTColorMatLayer>();
            mat->setMatColor(QColor(20, 200, 90));
            design->addTopmostLayer(mat);
        }
        Variation *variation =
            KTTemplatePackage::variationFromTemplate(design.get(), store.templatesManagedObjectContext());
        ASSERT_TRUE(variation);
        variation->setName(QLatin1String(name));
    }
    ASSERT_TRUE(store.templatesManagedObjectContext()->save());
    QList<QUrl> photos;
    // Photo 0 is 1500 x 1000 so the large look has enough pixels; the other eleven are 300 x 200.
    for (int i = 0; i < 12; ++i) // the first large enough for the largest look
        photos << QUrl::fromLocalFile(
            writePhoto(root + QStringLiteral("/p%1.jpg").arg(i), i ? 300 : 1500, i ? 200 : 1000));
    {
        KTBatchProcessingWindowController window(root + QStringLiteral("/preset.plist"));
        auto *config = window.configurationViewController();
        auto *strip = config->thumbnailsController();
        ASSERT_TRUE(strip);
        int shown = 0;
        // Counts every delivered thumbnail, so a late one from the first design would push the
        // count past 12.
        QObject::connect(strip, &KTThumbnailsController::thumbnailReady, [&] { ++shown; });
        config->addItems(photos);
        // The design changes while the first thumbnails are being made.
        const quint64 before = strip->generation();
        config->findChild<QComboBox *>(QStringLiteral("designChooser"))->setCurrentText(QStringLiteral("Other"));
        EXPECT_GT(strip->generation(), before);
        strip->waitForPending();
        ASSERT_TRUE(testsupport::waitUntil([&] { return strip->readyCount() == 12; }));
        // Delivers queued signals that would otherwise still be pending, so a late thumbnail would
        // be counted before the check.
        QCoreApplication::processEvents();
        EXPECT_EQ(shown, 12); // none of the first design's arrived late
        for (int i = 0; i < strip->count(); ++i)
            EXPECT_EQ(strip->stateOf(i), KTThumbnailsController::State::Ready);

        // Under the pointer a thumbnail darkens; its button opens the larger look.
        window.show();
        const QRect button = strip->hoverButtonRect(0);
        // Sums the gray of the six leftmost columns of a grab reaching 20 px beyond the button on
        // each side, so it measures the thumbnail around the button rather than the button itself.
        auto brightness = [&] {
            const QImage shot = strip->viewport()->grab(button.adjusted(-20, -20, 20, 20)).toImage();
            qint64 sum = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < 6; ++x)
                    sum += qGray(shot.pixel(x, y));
            return sum;
        };
        const qint64 plain = brightness();
        QTest::mouseMove(strip->viewport(), button.center());
        EXPECT_EQ(strip->hoveredRow(), 0);
        // Hovered must be under 70% of plain: with a plain sum of 1000, anything from 700 up
        // fails.
        EXPECT_LT(brightness() * 10, plain * 7);
        // Set up before the click so a preview that arrives quickly is still caught.
        QSignalSpy previewed(strip, &KTThumbnailsController::largePreviewReady);
        QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, button.center());
        ASSERT_TRUE(strip->largePreviewWindow());
        const QRect area = window.screen()->availableGeometry();
        // Put near the bottom of the screen while still small; once the preview arrives and the
        // window grows, it must still fit in the available area.
        strip->largePreviewWindow()->move(area.left(), area.bottom() - 300); // as a window manager may place it
        ASSERT_TRUE(previewed.wait(testsupport::kHangGuardMs));
        EXPECT_TRUE(area.contains(strip->largePreviewWindow()->frameGeometry()))
            << "grown to the preview where it was placed small";
        const QString previewFile = strip->largePreviewFile().toLocalFile();
        EXPECT_TRUE(QFileInfo::exists(previewFile));
        // A second click on the same button closes the preview and removes its file from disk.
        QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, button.center());
        EXPECT_FALSE(strip->largePreviewWindow());
        EXPECT_FALSE(QFileInfo::exists(previewFile));
    }
    TemplatesStore::setShared(nullptr);
}

TEST(BatchWindow, ADesignFileOnDiskIsUsedAndRememberedAndItsMissingFramesAreToldOnce)
{
    const QString root = freshFolder(QStringLiteral("batch-design-file"));
    TemplatesStore store(root + QStringLiteral("/support"));
    TemplatesStore::setShared(&store);
    const auto unshared = qScopeGuard([] { TemplatesStore::setShared(nullptr); });
    // A frame layer whose frame this machine's library lacks.
    auto design = matDesign();
    // The full frame layer names no frame this store holds, so it frames nothing.
    design->addTopmostLayer(std::make_shared<KTFullFrameLayer>());
    const QString package = root + QStringLiteral("/Ring.KTTemplate");
    ASSERT_TRUE(design->saveToURL(QUrl::fromLocalFile(package), {}, QString(), false));
    // A package folder whose Template file is text rather than a design, so reading it fails.
    QDir().mkpath(root + QStringLiteral("/Broken.KTTemplate"));
    QFile garbage(root + QStringLiteral("/Broken.KTTemplate/Template"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a design");
    garbage.close();

    Panels panels;
    QStringList &alerts = panels.alerts;
    QList<QUrl> &answer = panels.answer;
    const QString preset = root + QStringLiteral("/preset.plist");
    {
        KTBatchProcessingWindowController window(preset);
        auto *config = window.configurationViewController();
        auto *check = config->findChild<QCheckBox *>(QStringLiteral("customTemplateCheckbox"));
        // A damaged package says so and leaves the box off.
        answer = {QUrl::fromLocalFile(root + QStringLiteral("/Broken.KTTemplate"))};
        // The click asks the open panel for a package; the damaged one raises an alert and the box
        // stays off.
        check->click();
        EXPECT_EQ(alerts, QStringList{QString::fromLatin1(KTBatchProcessingConfigurationController::kUnreadableTemplateMessage)});
        EXPECT_FALSE(check->isChecked());
        EXPECT_FALSE(config->configurationIsValid());

        alerts.clear();
        answer = {QUrl::fromLocalFile(package)};
        // The saved package is read; its missing frame raises an alert, but the design is taken
        // all the same.
        check->click();
        // Without its frame the full frame frames no photo: the alert says so, and the design is taken.
        EXPECT_EQ(alerts,
                  QStringList{QString::fromLatin1(KTBatchProcessingConfigurationController::kFramesNothingMessage)});
        ASSERT_TRUE(config->useCustomTemplate());
        // The design takes the package's file name, extension included.
        EXPECT_EQ(config->currentTemplate()->name(), QStringLiteral("Ring.KTTemplate"));
        EXPECT_EQ(config->currentOptions()->batchTemplate()->source(), KTBatchProcessingTemplate::External);
        EXPECT_TRUE(config->configurationIsValid());

        // Size in centimetres at 300 dpi.
        config->findChild<QComboBox *>(QStringLiteral("scalingChooser"))->setCurrentIndex(KTImageScalingTypeCustomWidth);
        config->findChild<QComboBox *>(QStringLiteral("unitsChooser"))->setCurrentIndex(KTImageUnitsCentimeters);
        config->findChild<QSpinBox *>(QStringLiteral("dpiField"))->setValue(300);
        config->findChild<QDoubleSpinBox *>(QStringLiteral("widthField"))->setValue(10);
        // 10 cm is 10 / 2.54 = 3.937 inches, which at 300 dpi is 1181.1 pixels, shown and stored
        // as 1181.
        EXPECT_EQ(config->sizeInPixelsSummary(), QStringLiteral("Width in pixels: 1181"));
        EXPECT_EQ(config->currentOptions()->scaling()->pixelsWidth(), 1181);
        // "From original" needs neither units nor resolution.
        config->findChild<QComboBox *>(QStringLiteral("scalingChooser"))->setCurrentIndex(KTImageScalingTypeOriginal);
        EXPECT_FALSE(config->findChild<QSpinBox *>(QStringLiteral("dpiField"))->isVisibleTo(config));
        // A section folds away.
        config->findChild<QToolButton *>(QStringLiteral("optionsGroupViewToggle"))->click();
        EXPECT_FALSE(config->findChild<QWidget *>(QStringLiteral("optionsGroupView"))->isVisibleTo(config));
    }
    // The next window comes back with the design file, read again from disk.
    alerts.clear();
    // Built from the same preset: the package is read from disk again, and the missing frame,
    // already told once, raises no new alert.
    KTBatchProcessingWindowController again(preset);
    auto *config = again.configurationViewController();
    ASSERT_TRUE(config->useCustomTemplate());
    EXPECT_EQ(config->customTemplateURL().toLocalFile(), package);
    EXPECT_EQ(config->scaling().units(), KTImageUnitsCentimeters);
    EXPECT_TRUE(alerts.isEmpty());
    TemplatesStore::setShared(nullptr);
}

TEST(BatchWindow, WhatAChosenDesignGivesIsToldAsItIs)
{
    const QString root = freshFolder(QStringLiteral("batch-design-told"));
    TemplatesStore store(root + QStringLiteral("/support"));
    TemplatesStore::setShared(&store);
    const auto unshared = qScopeGuard([] { TemplatesStore::setShared(nullptr); });
    // A saved design whose data is not a design, so picking it must raise an alert.
    Variation *unreadable = Variation::insertInManagedObjectContext(store.templatesManagedObjectContext());
    unreadable->setName(QStringLiteral("Unreadable"));
    unreadable->setData(QByteArrayLiteral("not a design"));
    // A picture overlay naming a picture it does not carry; a text past what a design from a file may hold.
    auto logo = matDesign(), many = matDesign();
    auto overlay = std::make_shared<KTImageOverlayLayer>();
    overlay->setImagePath(root + QStringLiteral("/logo.png"));
    logo->addTopmostLayer(overlay);
    auto text = std::make_shared<KTTextOverlayLayer>();
    // 101 copies of the placeholder, one more than a design from a file may hold.
    text->setOverlayText(platform::StyledText(QStringLiteral("{{File name}}").repeated(101)));
    many->addTopmostLayer(text);
    for (const auto &[design, name] : {std::pair(logo, "/Logo.KTTemplate"), std::pair(many, "/Many.KTTemplate")})
        ASSERT_TRUE(design->saveToURL(QUrl::fromLocalFile(root + name), {}, QString(), false));

    Panels panels;
    KTBatchProcessingWindowController window(root + QStringLiteral("/preset.plist"));
    auto *config = window.configurationViewController();
    auto *box = config->findChild<QCheckBox *>(QStringLiteral("customTemplateCheckbox"));
    // Each press of the choose button takes the next design file from the panel, with one alert
    // per file.
    for (const char *name : {"/Logo.KTTemplate", "/Many.KTTemplate"}) {
        panels.answer = {QUrl::fromLocalFile(root + name)};
        config->findChild<QPushButton *>(QStringLiteral("chooseCustomTemplateButton"))->click();
    }
    // Unticks the custom box, returning the chooser to the saved designs.
    box->click(); // back to the saved designs
    auto *chooser = config->findChild<QComboBox *>(QStringLiteral("designChooser"));
    chooser->setCurrentIndex(chooser->findText(QStringLiteral("Unreadable")));
    // setCurrentIndex does not emit activated, so the test emits it as a user's pick would.
    emit chooser->activated(chooser->currentIndex());
    using Page = KTBatchProcessingConfigurationController;
    // Logo's missing picture frames nothing, Many is refused as unreadable, and the saved design's
    // name is put into its message.
    EXPECT_EQ(panels.alerts,
              QStringList({QString::fromUtf8(Page::kFramesNothingMessage), Page::kUnreadableTemplateMessage,
                           QString::fromUtf8(Page::kUnreadableSavedDesignFormat).arg("Unreadable")}));
    // value() yields an empty string when there is no such alert, so a missing alert fails the
    // check instead of crashing.
    EXPECT_TRUE(panels.texts.value(0).contains("uses pictures it does not hold: logo.png. Every photo"));
    EXPECT_TRUE(panels.texts.value(1).contains("holds 101 placeholders, more than the 100"));
    // The placeholder refusal must not describe the file as damaged.
    EXPECT_FALSE(panels.texts.value(1).contains("damaged"));
    TemplatesStore::setShared(nullptr);
}

TEST(BatchWindow, QuitDuringARunAsksThenFinishesWholeFilesAndQuitsWithTheWindowsKept)
{
    const QString root = freshFolder(QStringLiteral("batch-quit"));
    TemplatesStore store(root + QStringLiteral("/support"));
    TemplatesStore::setShared(&store);
    const auto unshared = qScopeGuard([] { TemplatesStore::setShared(nullptr); });
    Variation *variation =
        KTTemplatePackage::variationFromTemplate(matDesign().get(), store.templatesManagedObjectContext());
    ASSERT_TRUE(variation);
    variation->setName(QStringLiteral("Mat"));
    QList<QUrl> photos;
    // Forty photos, far more than can be finished while the single worker is held.
    for (int i = 0; i < 40; ++i)
        photos << QUrl::fromLocalFile(writePhoto(root + QStringLiteral("/photos/p%1.jpg").arg(i), 900, 600));
    const QString out = freshFolder(QStringLiteral("batch-quit-out"));

    // The program's own wiring: the shared window, the delegate, the application.
    AppDelegate::Services services;
    services.isBatchProcessing = &KTBatchProcessingWindowController::isSharedWindowProcessing;
    services.stopBatchProcessing = &KTBatchProcessingWindowController::stopSharedRunAfterCurrentFiles;
    AppDelegate delegate(services, root + QStringLiteral("/support"));
    platform::Application application(&delegate);
    int quits = 0;
    // Counts quits instead of ending the test process.
    application.setQuitHandler([&] { ++quits; });
    QStringList asked;
    QStringList answers;
    // Answers with the index of the button named by the next queued answer; with no answer queued,
    // or an unknown name, indexOf gives -1.
    platform::setAlertPresenter([&](const platform::AlertRequest &request) {
        asked << request.informativeText;
        return int(request.buttons.indexOf(answers.isEmpty() ? QString() : answers.takeFirst()));
    });
    const auto unpresented = qScopeGuard([] { platform::setAlertPresenter(nullptr); });

    QPointer<KTBatchProcessingWindowController> window = KTBatchProcessingWindowController::showShared();
    auto *config = window->configurationViewController();
    config->addItems(photos);
    config->setDestinationDirectory(QUrl::fromLocalFile(out));
    // One worker, held until the quit was answered: no file has begun then.
    const auto hold = std::make_shared<std::atomic<bool>>(true);
    // However the test ends, the worker let go and the run seen out before
    // the store and the application go.
    const auto seenOut = qScopeGuard([hold, window] {
        *hold = false;
        if (!window)
            return;
        window->coordinator().stopAfterCurrentFiles();
        testsupport::waitUntil([&] { return !window->coordinator().isProcessing(); });
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    // One thread, taken by a job that spins on the hold before the run starts, so no photo begins
    // until the hold is released.
    window->coordinator().processingQueue()->setMaxThreadCount(1);
    window->coordinator().processingQueue()->start([hold] {
        while (*hold)
            QThread::yieldCurrentThread();
    });
    ASSERT_TRUE(window->process());
    auto *progress = window->progressViewController();
    ASSERT_TRUE(progress);

    // Declining leaves the application running and the run going.
    answers = {QStringLiteral("Don't quit")};
    application.terminate();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().startsWith(QStringLiteral("Your photos are still being processed.")));
    EXPECT_FALSE(application.isTerminating());
    EXPECT_TRUE(window->coordinator().isProcessing()) << "the run goes on";

    // Agreeing does not quit at once: the application waits for the run to end, and the windows
    // stay open.
    answers = {QStringLiteral("Quit anyway")};
    application.terminate();
    EXPECT_TRUE(application.isAwaitingTerminateReply());
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(window && window->isVisible()) << "the windows stay while the photos being written end";
    *hold = false;
    ASSERT_TRUE(testsupport::waitUntil([&] { return quits == 1; }));
    EXPECT_EQ(asked.size(), 2) << "asked once more only";
    EXPECT_FALSE(window->coordinator().isProcessing());
    // The files not begun are left, and not listed as failed.
    EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(progress->failedFiles().isEmpty());
    EXPECT_TRUE(window->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::setAlertPresenter(nullptr);
    TemplatesStore::setShared(nullptr);
}

TEST(BatchWindow, APresetNamingASavedDesignNoLongerThereIsToldAsAWarning)
{
    // The store sits directly in the fresh folder and holds no designs, so the preset's design
    // cannot be found.
    TemplatesStore store(freshFolder(QStringLiteral("batch-missing-design")));
    TemplatesStore::setShared(&store);
    const auto unshared = qScopeGuard([] { TemplatesStore::setShared(nullptr); });
    KTBatchProcessingConfigurationController config;
    const KTBatchProcessingOptions preset({}, KTImageFileFormat::PNGFileFormat(),
                                          KTBatchProcessingTemplate::initWithBuiltinTemplateNamed("Gone", {}),
                                          KTImageScaling::defaultScaling(), {}, {});
    QStringList lines;
    // Captures log lines only for the call and is reset right away, since the lambda refers to a
    // local list.
    platform::setLogSink([&](const QString &line) { lines << line; });
    config.loadPreset(preset);
    platform::setLogSink(nullptr);
    // Exactly one line, so the missing design is told once, as a warning.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("Warning: ") && lines[0].endsWith("Could not find a builtin template named Gone"));
    TemplatesStore::setShared(nullptr);
}

// A thumbnail whose making ran out of memory has no picture; the window
// closes all the same, where its strip's wait once ended the program.
TEST(BatchWindow, AThumbnailThatRanOutOfMemoryLetsTheWindowClose)
{
    const QString root = freshFolder(QStringLiteral("batch-thumb-memory"));
    TemplatesStore store(root + QStringLiteral("/support"));
    TemplatesStore::setShared(&store);
    const auto unshared = qScopeGuard([] { TemplatesStore::setShared(nullptr); });
    ASSERT_TRUE(KTTemplatePackage::variationFromTemplate(matDesign().get(), store.templatesManagedObjectContext()));
    ASSERT_TRUE(store.templatesManagedObjectContext()->save());
    {
        // A stack window: leaving the block destroys it, and that waits for the strip's pending
        // thumbnails, the failed one included.
        KTBatchProcessingWindowController window(root + QStringLiteral("/preset.plist"));
        auto *strip = window.configurationViewController()->thumbnailsController();
        // The next pool job fails, so one of the two thumbnails ends with no picture.
        platform::failNextPoolJobForTesting();
        window.configurationViewController()->addItems({QUrl::fromLocalFile(writePhoto(root + QStringLiteral("/a.jpg"))),
                                                        QUrl::fromLocalFile(writePhoto(root + QStringLiteral("/b.jpg")))});
        // Only the surviving thumbnail ever becomes ready; the test then checks that destroying
        // the window returns.
        ASSERT_TRUE(testsupport::waitUntil([&] { return strip->readyCount() == 1; }));
    }
    TemplatesStore::setShared(nullptr);
}
