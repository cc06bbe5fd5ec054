/*
 * Runs the batch coordinator and image processor through scanning, naming, whole runs, limits and
 * threading. It covers which files folders yield, how output names are built and refused on
 * collision, runs in every format with a damaged file, memory and size refusals, cancelling, JPEG
 * drawn in bands, previews and thumbnails, library frames, design checks, exact pixel sizes, and
 * runs whose threads cannot start or are busy. Each test writes its photos into fresh scratch
 * folders. It then calls KTImageProcessor directly or starts a KTBatchProcessingCoordinator whose
 * signals a Results object records, and polls with waitUntil before checking the folders. Some
 * tests change process-wide settings such as machine memory, the Exiv2 hook or thread starts, and
 * set them back before they end.
 */
#include "BatchTestSupport.h"
#include "BatchRunSupport.h"

#include "batch/KTBatchProcessingCoordinator.h"
#include "batch/KTImageProcessor.h"
#include "design/KTFrameLayer.h"
#include "design/KTImageOverlayLayer.h"
#include "design/KTMoldingFrameLayer.h"
#include "design/KTTextOverlayLayer.h"
#include "design/VLImage.h"
#include "platform/FileBytes.h"
#include "platform/ThreadPools.h"
#include "platform/TypeTable.h"
#include "platform/codec/ImageEncoder.h"
#include "platform/AllocationWatch.h"
#include "platform/imaging/Exiv2Support.h"
#include "platform/imaging/ImageDecoder.h"
#include "platform/imaging/JpegDecoder.h"
#include "platform/imaging/ParallelRows.h"
#include "platform/imaging/PictureOnDemand.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/render/ShadowCache.h"
#include "scenes/SceneLibrary.h"
#include "scenes/ScenePictures.h"
#include "stores/Frame.h"
#include "stores/FrameImage.h"
#include "support/ImagingTools.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace batchtest;


TEST(BatchScan, FoldersGiveTheirPicturesOnceHiddenAndPackagesLeftOut)
{
    const QString root = freshFolder(QStringLiteral("scan"));
    // Pictures at the top, one and two folders deep, hidden, inside a hidden folder and inside a
    // .KTTemplate package.
    writePhoto(root + QStringLiteral("/a.jpg"));
    writePhoto(root + QStringLiteral("/deep/er/b.png"));
    writePhoto(root + QStringLiteral("/deep/c.tif"));
    writePhoto(root + QStringLiteral("/.hidden.jpg"));
    writePhoto(root + QStringLiteral("/.cache/d.jpg"));
    writePhoto(root + QStringLiteral("/Design.KTTemplate/Image/e.jpg"));
    // The GIF holds only its six-byte signature; from a folder scan it is left out, though chosen
    // directly it is taken.
    QFile gif(root + QStringLiteral("/f.gif"));
    ASSERT_TRUE(gif.open(QIODevice::WriteOnly) && gif.write("GIF89a") == 6);
    gif.close();
    QFile(root + QStringLiteral("/notes.txt")).open(QIODevice::WriteOnly);

    // URLs are turned into paths relative to root so the expected lists stay short.
    auto names = [&](const QList<QUrl> &urls) {
        QStringList out;
        for (const QUrl &u : urls)
            out << QDir(root).relativeFilePath(u.toLocalFile());
        return out;
    };
    // Only the three visible pictures outside packages are found, listed in path order; the hidden
    // file, the hidden folder, the package, the GIF and the text file are all left out.
    EXPECT_EQ(names(KTBatchProcessingCoordinator::scanDirectoryForImages(QUrl::fromLocalFile(root))),
              (QStringList{QStringLiteral("a.jpg"), QStringLiteral("deep/c.tif"), QStringLiteral("deep/er/b.png")}));
    // Chosen directly, a hidden file or a GIF is taken; a file chosen twice occurs once.
    const QList<QUrl> chosen{QUrl::fromLocalFile(root), QUrl::fromLocalFile(root + QStringLiteral("/a.jpg")),
                             QUrl::fromLocalFile(root + QStringLiteral("/f.gif")),
                             QUrl::fromLocalFile(root + QStringLiteral("/.hidden.jpg"))};
    // a.jpg comes both through root and directly but is listed once, and the directly chosen
    // hidden file and GIF join the folder's pictures, all sorted by path.
    EXPECT_EQ(names(KTBatchProcessingCoordinator::scanItemsForImages(chosen)),
              (QStringList{QStringLiteral(".hidden.jpg"), QStringLiteral("a.jpg"), QStringLiteral("deep/c.tif"),
                           QStringLiteral("deep/er/b.png"), QStringLiteral("f.gif")}));
    EXPECT_TRUE(KTBatchProcessingCoordinator::scanItemsForImages({QUrl::fromLocalFile(freshFolder(QStringLiteral("empty")))}).isEmpty());
    // Two files in root share root as their parent.
    EXPECT_EQ(KTBatchProcessingCoordinator::sharedParentDirectoryForFiles(
                  {QUrl::fromLocalFile(root + QStringLiteral("/a.jpg")), QUrl::fromLocalFile(root + QStringLiteral("/f.gif"))}),
              QUrl::fromLocalFile(root));
    // A file in root and one in deep/ give an empty URL, so only a common immediate folder counts,
    // not a common ancestor.
    EXPECT_TRUE(KTBatchProcessingCoordinator::sharedParentDirectoryForFiles(
                    {QUrl::fromLocalFile(root + QStringLiteral("/a.jpg")), QUrl::fromLocalFile(root + QStringLiteral("/deep/c.tif"))})
                    .isEmpty());
}

TEST(BatchNames, PrefixSuffixAndTheGuardsAgainstCollisionsAndOverwrites)
{
    const QString src = freshFolder(QStringLiteral("names"));
    const QUrl img(QUrl::fromLocalFile(src + QStringLiteral("/IMG_1.JPG")));
    // The prefix goes before the base name, whose case is kept, and the extension becomes the
    // format's: png here, tiff for TIFF below.
    EXPECT_EQ(options({img}, KTImageFileFormat::PNGFileFormat(), nullptr, QStringLiteral("framed_"))->outputFileNameForInput(img),
              QStringLiteral("framed_IMG_1.png"));
    EXPECT_EQ(options({img}, KTImageFileFormat::TIFFFileFormat(), nullptr, QStringLiteral("framed_"), QStringLiteral("_framed"))
                  ->outputFileNameForInput(img),
              QStringLiteral("framed_IMG_1_framed.tiff"));

    // Into the photos' own folder with no prefix: a.png would become a.jpg,
    // which is another photo of the batch; b.jpg would overwrite itself.
    const QUrl a = QUrl::fromLocalFile(writePhoto(src + QStringLiteral("/a.png")));
    const QUrl aj = QUrl::fromLocalFile(writePhoto(src + QStringLiteral("/a.jpg")));
    const QUrl b = QUrl::fromLocalFile(writePhoto(src + QStringLiteral("/sub/b.jpg")));
    const QUrl b2 = QUrl::fromLocalFile(writePhoto(src + QStringLiteral("/other/b.jpg")));
    // With JPEG output into src, a.png would be written as a.jpg, the other photo, and a.jpg would
    // overwrite itself: two problems.
    auto plan = KTBatchProcessingCoordinator::planOutputs(*options({a, aj}, KTImageFileFormat::JPGFileFormat()),
                                                          QUrl::fromLocalFile(src));
    EXPECT_EQ(plan.problems.size(), 2);
    // sub/b.jpg and other/b.jpg would both become b.png in src: one problem, which names b.png.
    plan = KTBatchProcessingCoordinator::planOutputs(*options({b, b2}, KTImageFileFormat::PNGFileFormat()),
                                                     QUrl::fromLocalFile(src));
    ASSERT_EQ(plan.problems.size(), 1);
    EXPECT_TRUE(plan.problems.first().contains(QStringLiteral("b.png")));
    // A prefix of "../" makes a name outside the destination, which is also refused.
    plan = KTBatchProcessingCoordinator::planOutputs(
        *options({b}, KTImageFileFormat::PNGFileFormat(), nullptr, QStringLiteral("../")), QUrl::fromLocalFile(src));
    EXPECT_EQ(plan.problems.size(), 1);

    // Refused before anything is written, and the photos stay as they were.
    KTBatchProcessingCoordinator coordinator;
    // The photo's bytes are taken now so the refused start can be shown to leave it untouched.
    const QByteArray before = [&] { QFile f(aj.toLocalFile()); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    platform::Error error;
    // All four files together give 3 problems: a.png over a.jpg, a.jpg over itself, and the two b
    // photos meeting at b.jpg.
    EXPECT_FALSE(coordinator.startBatchProcessingWithOptions(options({a, aj, b, b2}, KTImageFileFormat::JPGFileFormat()),
                                                             QUrl::fromLocalFile(src), &error));
    EXPECT_EQ(error.userInfo.value(QStringLiteral("problems")).toStringList().size(), 3);
    EXPECT_FALSE(coordinator.isProcessing());
    QFile after(aj.toLocalFile());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
    // Framing one file alone into its own folder under its own name is refused as well.
    EXPECT_FALSE(KTImageProcessor::processImageAtURL(aj, *options({aj}, KTImageFileFormat::JPGFileFormat()),
                                                     QUrl::fromLocalFile(src), &error));
}

TEST(BatchRun, FourFormatsWrittenADamagedFileReportedTheRestWritten)
{
    const QString src = freshFolder(QStringLiteral("run-src"));
    QList<QUrl> files;
    for (const char *name : {"p1.jpg", "p2.png", "broken.jpg", "p4.tif"})
        files << QUrl::fromLocalFile(writePhoto(src + QLatin1Char('/') + QLatin1String(name)));
    {
        // broken.jpg is rewritten from the 600 bytes read from its head, so it stops partway
        // through its data.
        QFile damaged(files.at(2).toLocalFile());
        ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
        const QByteArray head = damaged.read(600);
        damaged.resize(0);
        damaged.write(head);
    }
    const auto design = matDesign();
    // Each output format gets its own folder and coordinator, and each run must give the same
    // results.
    for (const KTImageFileFormat &format : KTImageFileFormat::allFormats()) {
        const QString dst = freshFolder(QStringLiteral("run-") + format.name());
        KTBatchProcessingCoordinator coordinator;
        Results results(coordinator);
        ASSERT_TRUE(coordinator.startBatchProcessingWithOptions(options(files, format, nullptr, QStringLiteral("f_")),
                                                                QUrl::fromLocalFile(dst)));
        // isProcessing is true straight after the start, before any file is reported.
        EXPECT_TRUE(coordinator.isProcessing());
        ASSERT_TRUE(testsupport::waitUntil([&] { return results.finished; }));
        EXPECT_EQ(results.failed, QStringList{QStringLiteral("broken.jpg")});
        // A damaged file's reason must have its description close with ")." followed by the advice
        // to choose another photo.
        EXPECT_TRUE(results.reasons.first().contains(QRegularExpression("\\). Choose another photo")))
            << results.reasons.first().toStdString();
        EXPECT_EQ(results.succeeded.size(), 3);
        const QString ext = format.fileExtensions().first();
        EXPECT_EQ(filesIn(dst), (QStringList{QStringLiteral("f_p1.") + ext, QStringLiteral("f_p2.") + ext,
                                             QStringLiteral("f_p4.") + ext}));
        // "From original": the framed size of the 300 x 200 photo, as ImageMagick reads it.
        const QSize framed = design->finalRectFromStartRect(QRectF(0, 0, 300, 200), true).size().toSize();
        EXPECT_GT(framed.width(), 300);
        EXPECT_EQ(identifySize(QDir(dst).filePath(QStringLiteral("f_p1.") + ext)),
                  QStringLiteral("%1 %2").arg(framed.width()).arg(framed.height()))
            << qPrintable(format.name());
    }
    // The processing queue's object name is checked as it stands.
    EXPECT_EQ(KTBatchProcessingCoordinator().processingQueue()->objectName(),
              QStringLiteral("com.velmoorsoft.Kantelo3.KTBatchProcessingCoordinator.Processing"));
}

TEST(BatchRun, APhotoTooLargeForTheMemoryIsRefusedForItsSizeNotAsDamaged)
{
    // Machine memory is set to 4 GiB for this test's scope, the limit the 30000 by 30000 photo is
    // checked against.
    const testsupport::MachineMemory memory(qint64(4) << 30);
    KTBatchProcessingCoordinator coordinator;
    Results results(coordinator);
    const QUrl huge = QUrl::fromLocalFile(QStringLiteral(KANTELO_TEST_DATA_DIR "/huge-30000x30000.png"));
    ASSERT_TRUE(coordinator.startBatchProcessingWithOptions(options({huge}, KTImageFileFormat::allFormats().first()),
                                                            QUrl::fromLocalFile(freshFolder(QStringLiteral("run-huge")))));
    ASSERT_TRUE(testsupport::waitUntil([&] { return results.finished; }));
    ASSERT_EQ(results.reasons.size(), 1);
    // The reason must give the photo's dimensions and must not call it damaged.
    EXPECT_TRUE(results.reasons.first().contains("30000 × 30000") && !results.reasons.first().contains("damaged"))
        << results.reasons.first().toStdString();
}

TEST(BatchRun, FixedSizesAndCancelLeavesOnlyWholeFiles)
{
    const QString src = freshFolder(QStringLiteral("cancel-src"));
    QList<QUrl> files;
    // 24 photos of 1600 by 1200, numbered with two digits so sorted names follow their order.
    for (int i = 0; i < 24; ++i)
        files << QUrl::fromLocalFile(writePhoto(src + QStringLiteral("/p%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 1600, 1200));
    // The default scaling is copied and set to fit in 800 by 600; a 1600 by 1200 photo comes out
    // exactly 800 by 600.
    auto fixed = std::make_shared<KTImageScaling>(*KTImageScaling::defaultScaling());
    fixed->setType(KTImageScalingTypeFixInSize);
    fixed->setWidth(800);
    fixed->setHeight(600);
    platform::Error error;
    const QString one = freshFolder(QStringLiteral("fixed"));
    ASSERT_TRUE(KTImageProcessor::processImageAtURL(files.first(), *options(files, KTImageFileFormat::PNGFileFormat(), fixed),
                                                    QUrl::fromLocalFile(one), &error));
    EXPECT_EQ(identifySize(one + QStringLiteral("/p00.png")), QStringLiteral("800 600"));
    // A custom width of 500 keeps the framed proportions, and int() truncates the height: a framed
    // 1700 by 1300 would give 500 by 382.
    auto wide = std::make_shared<KTImageScaling>(*fixed);
    wide->setType(KTImageScalingTypeCustomWidth);
    wide->setWidth(500);
    ASSERT_TRUE(KTImageProcessor::processImageAtURL(files.first(), *options(files, KTImageFileFormat::PNGFileFormat(), wide),
                                                    QUrl::fromLocalFile(one), &error));
    const QSizeF framed = matDesign()->finalRectFromStartRect(QRectF(0, 0, 1600, 1200), true).size();
    EXPECT_EQ(identifySize(one + QStringLiteral("/p00.png")),
              QStringLiteral("500 %1").arg(int(500 * framed.height() / framed.width())));

    // A picture too large for memory fails that file with the reason, and writes nothing.
    auto huge = std::make_shared<KTImageScaling>(*fixed);
    huge->setWidth(600000000);
    huge->setHeight(10);
    const QString none = freshFolder(QStringLiteral("huge"));
    EXPECT_FALSE(KTImageProcessor::processImageAtURL(files.first(), *options(files, KTImageFileFormat::PNGFileFormat(), huge),
                                                     QUrl::fromLocalFile(none), &error));
    EXPECT_TRUE(error.description.contains(QStringLiteral("600000000 \u00d7 10 pixels, which needs about")))
        << error.description.toStdString();
    EXPECT_TRUE(filesIn(none).isEmpty());
    // A photo gone since it was added says so, with no advice for a damaged one.
    EXPECT_FALSE(KTImageProcessor::processImageAtURL(QUrl::fromLocalFile(src + QStringLiteral("/gone.jpg")),
                                                     *options(files, KTImageFileFormat::PNGFileFormat(), fixed),
                                                     QUrl::fromLocalFile(none), &error));
    EXPECT_TRUE(error.description.contains("“gone.jpg” is no longer there")) << error.description.toStdString();
    // A missing photo carries no recovery suggestion, unlike a damaged one.
    EXPECT_TRUE(error.recoverySuggestion.isEmpty());
    // One at a path longer than the system takes says that, not that it is gone.
    QString deep = src;
    // 17 folders of 250 characters each make a path of more than 4250 characters under src.
    for (int i = 0; i < 17; ++i)
        deep += QLatin1Char('/') + QString(250, QLatin1Char('d'));
    EXPECT_FALSE(KTImageProcessor::processImageAtURL(QUrl::fromLocalFile(deep + QStringLiteral("/deep.jpg")),
                                                     *options(files, KTImageFileFormat::PNGFileFormat(), fixed),
                                                     QUrl::fromLocalFile(none), &error));
    EXPECT_TRUE(error.description.contains("“deep.jpg” can't be opened: its path is longer than the system takes"))
        << error.description.toStdString();
    // A JPEG decoded reduced for a fixed size is checked at the size it decodes to.
    platform::ImageDecoder::setMachineMemory(qint64(2) << 20);
    const bool reduced = KTImageProcessor::processImageAtURL(
        files.first(), *options(files, KTImageFileFormat::PNGFileFormat(), fixed), QUrl::fromLocalFile(none), &error);
    platform::ImageDecoder::setMachineMemory(0);
    EXPECT_FALSE(reduced);
    EXPECT_TRUE(error.description.contains("1600 × 1200") && !error.description.contains("damaged"))
        << error.description.toStdString();
    EXPECT_TRUE(filesIn(none).isEmpty());

    // A PDF chosen directly is framed from its page.
    const QString pdfPath = src + QStringLiteral("/page.pdf");
    {
        // The page is painted in writer units, then framed with the fixed 800 by 600 scaling.
        QPdfWriter pdf(pdfPath);
        QPainter painter(&pdf);
        painter.fillRect(QRect(0, 0, 2000, 1500), Qt::darkGreen);
    }
    ASSERT_TRUE(KTImageProcessor::processImageAtURL(QUrl::fromLocalFile(pdfPath),
                                                    *options(files, KTImageFileFormat::PNGFileFormat(), fixed),
                                                    QUrl::fromLocalFile(one), &error))
        << qPrintable(error.description);
    EXPECT_EQ(identifySize(one + QStringLiteral("/page.png")), QStringLiteral("800 600"));

    const QString dst = freshFolder(QStringLiteral("cancel-dst"));
    KTBatchProcessingCoordinator coordinator;
    Results results(coordinator);
    ASSERT_TRUE(coordinator.startBatchProcessingWithOptions(options(files, KTImageFileFormat::TIFFFileFormat()),
                                                            QUrl::fromLocalFile(dst)));
    // Cancelling after the first file is reported, with 24 files, leaves most of the run still to
    // do.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !results.succeeded.isEmpty(); }));
    coordinator.cancelProcessing();
    ASSERT_TRUE(testsupport::waitUntil([&] { return results.finished; }));
    EXPECT_TRUE(results.cancelled);
    // A cancelled run reports no failures, fewer successes than files, and a folder holding
    // exactly the reported files, each of which ImageMagick can read.
    EXPECT_TRUE(results.failed.isEmpty());
    EXPECT_LT(results.succeeded.size(), files.size());
    results.succeeded.sort();
    EXPECT_EQ(filesIn(dst), results.succeeded);
    for (const QString &name : filesIn(dst))
        EXPECT_FALSE(identifySize(QDir(dst).filePath(name)).isEmpty()) << qPrintable(name);
}

TEST(BatchRun, JpegDrawnInBandsIsTheWholeCanvasWithItsMetadata)
{
    const QString dst = freshFolder(QStringLiteral("bands"));
    const QUrl photo = QUrl::fromLocalFile(writePhoto(dst + "/tall.jpg", 900, 1500));
    // A 900 by 1500 photo fitted into 1100 by 2000 at 240 dpi is scaled up.
    auto tall = std::make_shared<KTImageScaling>(*KTImageScaling::defaultScaling());
    tall->setType(KTImageScalingTypeFixInSize); // scaled up, several bands of rows high
    tall->setWidth(1100);
    tall->setHeight(2000);
    tall->setDpi(240);
    const QUrl out = QUrl::fromLocalFile(freshFolder(QStringLiteral("bands/out")));
    const KTImageFileFormat jpeg = KTImageFileFormat::JPGFileFormat();
    // PNG and JPEG outputs of the same photo land side by side as tall.png and tall.jpg.
    ASSERT_TRUE(KTImageProcessor::processImageAtURL(photo, *options({photo}, KTImageFileFormat::PNGFileFormat(), tall), out));
    ASSERT_TRUE(KTImageProcessor::processImageAtURL(photo, *options({photo}, jpeg, tall), out));
    // The whole canvas, as the PNG keeps it, through the same encoder.
    const QImage whole(dst + "/out/tall.png");
    // The PNG's pixels are encoded with the same encoder and quality, so the JPEG drawn in bands
    // must match that whole encoding within one level.
    ASSERT_TRUE(platform::ImageEncoder::writeToFile(dst + "/whole.jpg", whole, jpeg.UTI(), {}, tall->imageQuality(), nullptr));
    const QImage a = QImage(dst + "/out/tall.jpg").convertToFormat(QImage::Format_RGB32);
    const QImage b = QImage(dst + "/whole.jpg").convertToFormat(QImage::Format_RGB32);
    // The sizes must agree and the canvas must be more than 1536 rows high.
    ASSERT_TRUE(a.size() == whole.size() && whole.height() > 1536);
    EXPECT_LE(testsupport::worstChannelDifference(a, b), 1);
    // 240 dpi is 240 / 0.0254, about 9449 dots per metre.
    EXPECT_NEAR(a.dotsPerMeterX(), 240 / 0.0254, 1);
    QFile file(dst + "/out/tall.jpg");
    // The JPEG must carry an Exif block, found by its "Exif\0\0" identifier.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.readAll().contains(QByteArray("Exif\0\0", 6)));
}

TEST(BatchPreviews, ThumbnailsStandUprightAndPreviewsLiveInTheSessionFolder)
{
    const QString src = freshFolder(QStringLiteral("previews"));
    const QString turned = writePhoto(src + QStringLiteral("/turned.jpg"), 400, 200);
    // exiftool sets the numeric Orientation tag to 6, so the photo stored 400 by 200 stands 200 by
    // 400 once upright.
    ASSERT_TRUE(testsupport::runProgram(QStringLiteral("exiftool"), {QStringLiteral("-overwrite_original"),
                                                                     QStringLiteral("-Orientation#=6"), turned})
                    .succeeded());
    EXPECT_EQ(KTImageProcessor::sizeOfImageAtURL(QUrl::fromLocalFile(turned)), QSize(200, 400));
    EXPECT_TRUE(KTImageProcessor::sizeOfImageAtURL(QUrl::fromLocalFile(src + QStringLiteral("/none.jpg"))).isEmpty());

    const QByteArray data = matDesign()->dataForArchiving();
    KTBatchProcessingCoordinator coordinator;
    // The thumbnail fits in 100 pixels and stands taller than wide, so it is upright too.
    const QImage thumb = coordinator.thumbnailForImageAtURL(QUrl::fromLocalFile(turned), data, QSize(100, 80));
    ASSERT_FALSE(thumb.isNull());
    EXPECT_LE(std::max(thumb.width(), thumb.height()), 100);
    EXPECT_LT(thumb.width(), thumb.height());

    const QUrl preview = coordinator.largePreviewFileURLForImageAtURL(QUrl::fromLocalFile(turned), data);
    ASSERT_TRUE(preview.isLocalFile());
    // The preview's height, the second number identifySize gives, must be at most the photo's
    // upright 400.
    EXPECT_EQ(identifySize(preview.toLocalFile()).split(QLatin1Char(' ')).value(1).toInt() <= 400, true);
    EXPECT_TRUE(preview.toLocalFile().startsWith(KTBatchProcessingCoordinator::previewsRootFolder()));
    EXPECT_TRUE(coordinator.largePreviewFileURLForImageAtURL(QUrl::fromLocalFile(src + QStringLiteral("/none.jpg")), data).isEmpty());
    // Purging the URL of a photo that is no preview leaves the photo in place; purging the preview
    // deletes it.
    coordinator.purgeGeneratedPreview(QUrl::fromLocalFile(turned));
    EXPECT_TRUE(QFileInfo::exists(turned));
    coordinator.purgeGeneratedPreview(preview);
    EXPECT_FALSE(QFileInfo::exists(preview.toLocalFile()));

    const QUrl kept = coordinator.largePreviewFileURLForImageAtURL(QUrl::fromLocalFile(turned), data);
    QSignalSpy finished(&coordinator, &KTBatchProcessingCoordinator::didFinish);
    // finish removes previews still kept and emits didFinish; after that the stale purge removes
    // the whole previews folder.
    coordinator.finish();
    EXPECT_FALSE(QFileInfo::exists(kept.toLocalFile()));
    EXPECT_TRUE(finished.wait(testsupport::kHangGuardMs));
    KTBatchProcessingCoordinator::purgeStaleBatchProcessingPreviews();
    EXPECT_FALSE(QFileInfo::exists(KTBatchProcessingCoordinator::previewsRootFolder()));
}

TEST(BatchRun, LibraryFramesAreDrawnOnWorkersAndTheLibraryIsLeftAsItWas)
{
    scenes::SceneLibrary library;
    // A red mat from the library is saved first, so the context has no changes and lastUsed has a
    // value to compare later.
    Frame *frame = library.colorMat(QStringLiteral("Red mat"), QColor(200, 30, 40));
    auto design = std::make_shared<KTTemplate>();
    design->insertLayer(std::make_shared<KTImageLayer>(), 0);
    design->addTopmostLayer(KTFrameLayer::frameLayerFromFrame(frame));
    ASSERT_TRUE(library.moc()->save());
    const QDateTime used = frame->lastUsed();

    const QString src = freshFolder(QStringLiteral("library-src"));
    const QString dst = freshFolder(QStringLiteral("library-dst"));
    QList<QUrl> files;
    for (int i = 0; i < 24; ++i)
        files << QUrl::fromLocalFile(writePhoto(src + QStringLiteral("/p%1.jpg").arg(i)));
    auto reference = KTBatchProcessingTemplate::initWithExternalTemplate(
        design, QUrl::fromLocalFile(src + "/Red.KTTemplate"), {library.moc(), nullptr});
    KTBatchProcessingCoordinator coordinator;
    Results results(coordinator);
    ASSERT_TRUE(coordinator.startBatchProcessingWithOptions(
        std::make_shared<const KTBatchProcessingOptions>(files, KTImageFileFormat::PNGFileFormat(), reference,
                                                         KTImageScaling::defaultScaling(), QString(), QString()),
        QUrl::fromLocalFile(dst)));
    // Thumbnails are made on other threads at the same time.
    const QByteArray encoded = reference->encoded();
    QImage thumbnail;
    std::atomic<bool> thumbnailMade = false;
    // A thumbnail of the first photo is made on another thread while the run is going.
    std::thread maker([&] {
        thumbnail = coordinator.thumbnailForImageAtURL(files.first(), encoded, QSize(120, 120));
        thumbnailMade = true;
    });
    const bool ended = testsupport::waitUntil([&] { return results.finished && thumbnailMade; });
    // The thread is joined before the assert, so a failed wait does not return with the thread
    // still running.
    maker.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(results.succeeded.size(), 24);
    EXPECT_FALSE(thumbnail.isNull());
    // Pixel (2, 2) lies on the mat, which must stay within 6 of its red.
    const QColor corner = QImage(QDir(dst).filePath(QStringLiteral("p0.png"))).pixelColor(2, 2);
    EXPECT_LE(std::abs(corner.red() - 200) + std::abs(corner.green() - 30) + std::abs(corner.blue() - 40), 6);
    // A batch is no use of the frame: the library has nothing new to save.
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->lastUsed(), used);
    EXPECT_FALSE(library.moc()->hasChanges());
}

// Every file of a run that draws a frame picture let go and not read again
// (its file gone) is refused, none written without that side and told done;
// memory that runs out as a file's metadata is read refuses the file, and
// the run ends.
TEST(BatchRun, EachFileAFramePictureNotReadAgainOrTheMemoryFailsIsRefusedAndTheRunEnds)
{
    scenes::SceneLibrary library;
    const QString src = freshFolder(QStringLiteral("refused-src"));
    // The frame's left side is a picture file in src, which the second run removes.
    ASSERT_TRUE(scenes::mouldingSide(0).save(src + "/side.png"));
    Frame *frame = library.frame("Moulding", "Gone", {{"Left Image", src + "/side.png"}});
    auto design = matDesign();
    design->addTopmostFrameLayer(KTFrameLayer::frameLayerFromFrame(frame));
    ASSERT_TRUE(library.moc()->save());
    QList<QUrl> files;
    for (int i = 0; i < 4; ++i)
        files << QUrl::fromLocalFile(writePhoto(src + QStringLiteral("/p%1.jpg").arg(i)));
    const auto batch = std::make_shared<const KTBatchProcessingOptions>(
        files, KTImageFileFormat::PNGFileFormat(),
        KTBatchProcessingTemplate::initWithExternalTemplate(design, QUrl::fromLocalFile(src + "/G.KTTemplate"),
                                                            {library.moc(), nullptr}),
        KTImageScaling::defaultScaling(), QString(), QString());
    const testsupport::PictureBudget budget(1);
    // The Exiv2 hook is cleared however the test ends.
    const auto unhooked = qScopeGuard([] { platform::setExiv2HookForTesting(nullptr); });
    // `meanwhile` once the design is read, before the one worker begins.
    const auto run = [&](const std::function<void()> &meanwhile, const char *reason) {
        const QString dst = freshFolder(QStringLiteral("refused-dst"));
        // Outlives the coordinator, whose end waits for the job reading it.
        std::atomic<bool> hold = true;
        KTBatchProcessingCoordinator coordinator;
        Results results(coordinator);
        // Let go however the run ends, an ASSERT's return included.
        const auto release = qScopeGuard([&hold] { hold = false; });
        // With one thread and a first job spinning on `hold`, none of the run's files can start
        // until `meanwhile` has run and `hold` is cleared.
        coordinator.processingQueue()->setMaxThreadCount(1);
        coordinator.processingQueue()->start([&hold] { while (hold) QThread::yieldCurrentThread(); });
        ASSERT_TRUE(coordinator.startBatchProcessingWithOptions(batch, QUrl::fromLocalFile(dst)));
        meanwhile();
        hold = false;
        ASSERT_TRUE(testsupport::waitUntil([&] { return results.finished; }));
        // All four files must fail, and each reason must contain the given words.
        EXPECT_EQ(results.failed.size(), 4) << results.succeeded.join(' ').toStdString();
        for (const QString &why : std::as_const(results.reasons))
            EXPECT_TRUE(why.contains(QLatin1String(reason))) << why.toStdString();
        EXPECT_TRUE(filesIn(dst).isEmpty());
    };
    // The hook makes an allocation fail on each Exiv2 call, so reading a file's metadata runs out
    // of memory.
    run([] { platform::setExiv2HookForTesting([](const char *) { platform::AllocationWatch::failAllocationForTesting(); }); },
        "the memory ran out");
    platform::setExiv2HookForTesting(nullptr);
    std::shared_ptr<platform::PictureOnDemand> taker;
    // taker is created here and outlives the run; the side's picture file is then removed so it
    // cannot be read again.
    run([&] {
        taker = platform::PictureOnDemand::create(
            QSize(2, 2), [](platform::Error *) { return QImage(); }, QImage(2, 2, QImage::Format_ARGB32));
        QFile::remove(frame->valueForAttribute(QStringLiteral("Left Image")).value<FrameImage *>()->imagePath());
    }, "removed");
}

TEST(BatchRun, TheMatKeepsItsColourInAProPhotoPhotosFilesAndThumbnail)
{
    const QString src = freshFolder(QStringLiteral("prophoto"));
    // A flat colour tagged as ProPhoto RGB, saved at JPEG quality 100.
    QImage photo(300, 200, QImage::Format_RGB32);
    photo.fill(QColor(40, 110, 180));
    photo.setColorSpace(QColorSpace(QColorSpace::ProPhotoRgb));
    const QString path = src + QStringLiteral("/wide.jpg");
    ASSERT_TRUE(photo.save(path, "JPEG", 100));
    const QUrl url = QUrl::fromLocalFile(path);
    const auto design = matDesign();
    const QColor mat(200, 40, 90);
    // The mat is sampled 2 pixels in from the left edge at mid-height, after conversion to sRGB,
    // so files in any colour space are compared alike.
    const auto shownMat = [](const QImage &picture) {
        return picture.convertedToColorSpace(QColorSpace(QColorSpace::SRgb)).pixelColor(2, picture.height() / 2);
    };
    // PNG on one canvas, JPEG a band at a time.
    for (const KTImageFileFormat &format : KTImageFileFormat::allFormats()) {
        const QString ext = format.fileExtensions().first();
        // Only PNG and JPEG are checked: one drawn on a single canvas, the other a band at a time.
        if (ext != QLatin1String("png") && ext != QLatin1String("jpg"))
            continue;
        const QString out = src + QStringLiteral("/framed.") + ext;
        ASSERT_TRUE(KTImageProcessor::processImage(url, *options({url}, format), design, out));
        const QImage written(out);
        // The output keeps the photo's ProPhoto colour space.
        ASSERT_EQ(written.colorSpace(), QColorSpace(QColorSpace::ProPhotoRgb));
        // Seen in sRGB, the mat must stay within 4 of its own colour, so it is not taken as a
        // ProPhoto value.
        EXPECT_LE(testsupport::channelDifference(shownMat(written).rgb(), mat.rgb()), 4) << qPrintable(ext);
    }
    const QImage thumbnail = KTImageProcessor::thumbnailForImageAtURL(url, design, 120);
    ASSERT_FALSE(thumbnail.isNull());
    EXPECT_LE(testsupport::channelDifference(shownMat(thumbnail).rgb(), mat.rgb()), 4);
}

TEST(BatchRun, ADesignMissingFramesFailsItsFilesWithTheReasonAndWritesNothing)
{
    const QString src = freshFolder(QStringLiteral("missing-src"));
    const QString dst = freshFolder(QStringLiteral("missing-dst"));
    const QList<QUrl> files{QUrl::fromLocalFile(writePhoto(src + QStringLiteral("/p1.jpg")))};
    auto design = matDesign();
    design->addTopmostFrameLayer(std::make_shared<KTMoldingFrameLayer>()); // no frame of the library behind it
    auto reference = KTBatchProcessingTemplate::initWithExternalTemplate(
        design, QUrl::fromLocalFile(src + QStringLiteral("/Gone.KTTemplate")), {});
    auto batch = std::make_shared<const KTBatchProcessingOptions>(files, KTImageFileFormat::JPGFileFormat(), reference,
                                                                  KTImageScaling::defaultScaling(), QString(), QString());
    KTBatchProcessingCoordinator coordinator;
    Results results(coordinator);
    ASSERT_TRUE(coordinator.startBatchProcessingWithOptions(batch, QUrl::fromLocalFile(dst)));
    ASSERT_TRUE(testsupport::waitUntil([&] { return results.finished; }));
    EXPECT_EQ(results.failed, QStringList{QStringLiteral("p1.jpg")});
    ASSERT_EQ(results.reasons.size(), 1);
    EXPECT_TRUE(results.reasons.first().contains(QStringLiteral("uses frames missing from the library")))
        << results.reasons.first().toStdString();
    // A refused design writes nothing.
    EXPECT_TRUE(filesIn(dst).isEmpty());
}

TEST(BatchRun, ADesignWithoutAnOverlaysPictureOrAnyLayerFramesNothing)
{
    auto noPicture = matDesign();
    auto overlay = std::make_shared<KTImageOverlayLayer>();
    overlay->setImagePath(QStringLiteral("logo.png")); // the name of a picture its design did not carry
    noPicture->addTopmostLayer(overlay);
    KTImageProcessor::Output output;
    output.path = freshFolder(QStringLiteral("unframed")) + QStringLiteral("/out.jpg");
    output.uti = KTImageFileFormat::JPGFileFormat().UTI();
    const QUrl photo = QUrl::fromLocalFile(writePhoto(QFileInfo(output.path).path() + QStringLiteral("/p.jpg")));
    // A design naming an overlay picture it does not carry, and an empty design, each paired with
    // the reason they must give.
    for (const auto &[design, reason] : {std::pair{noPicture, "uses pictures it does not hold: logo.png"},
                                         std::pair{std::make_shared<KTTemplate>(), "holds no layers"}}) {
        platform::Error error;
        EXPECT_FALSE(KTImageProcessor::processImage(photo, design, output, &error));
        EXPECT_TRUE(error.description.contains(reason)) << error.description.toStdString();
        EXPECT_FALSE(QFileInfo::exists(output.path));
    }
}

TEST(BatchRun, ADesignBeyondWhatAPictureMayHoldIsRefusedWithItsReasonBeforeAnythingIsDrawn)
{
    KTImageProcessor::Output output;
    output.path = freshFolder(QStringLiteral("beyond")) + QStringLiteral("/out.jpg");
    output.uti = KTImageFileFormat::JPGFileFormat().UTI();
    const QString photoPath = writePhoto(QFileInfo(output.path).path() + QStringLiteral("/p.jpg"));
    // A 1000-character IPTC caption, which the text layers below bring in through their
    // placeholder.
    ASSERT_TRUE(testsupport::runProgram(QStringLiteral("exiftool"),
                                        {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                         QStringLiteral("-IPTC:Caption-Abstract=") + QString(1000, QLatin1Char('w')),
                                         photoPath})
                    .succeeded());
    const QUrl photo = QUrl::fromLocalFile(photoPath);
    // Returns "framed" on success; on failure it also checks that nothing was written.
    const auto reason = [&](const std::shared_ptr<KTTemplate> &design) {
        platform::Error error;
        if (KTImageProcessor::processImage(photo, design, output, &error))
            return QStringLiteral("framed");
        EXPECT_FALSE(QFileInfo::exists(output.path));
        return error.description;
    };
    // matDesign plus count - 1 more mats, each side set to `width`; mats(60, 0.4) adds 59 mats.
    const auto mats = [](int count, double width) {
        auto design = matDesign();
        for (int i = 1; i < count; ++i) {
            auto mat = std::make_shared<KTColorMatLayer>();
            for (auto set : {&KTColorMatLayer::setLeftWidth, &KTColorMatLayer::setRightWidth,
                             &KTColorMatLayer::setTopWidth, &KTColorMatLayer::setBottomWidth})
                (mat.get()->*set)(width);
            design->addTopmostFrameLayer(mat);
        }
        return design;
    };
    // matDesign plus `count` text layers, each holding `text`.
    const auto texts = [](int count, const QString &text) {
        auto design = matDesign();
        for (int i = 0; i < count; ++i) {
            auto layer = std::make_shared<KTTextOverlayLayer>();
            layer->setOverlayText(platform::StyledText(text));
            design->addTopmostLayer(layer);
        }
        return design;
    };
    // A picture no memory holds, said as such rather than as bytes it could not allocate.
    EXPECT_TRUE(reason(mats(60, 0.4)).contains(QStringLiteral("more than 1000000000 pixels a side"))) << "wide mats";
    EXPECT_TRUE(reason(mats(70, 0.001)).contains(QStringLiteral("shadows would be worked out over")));
    // Three layers whose placeholders each expand to the 1000-character caption must exceed the
    // 200000-character limit, while two layers, further down, are framed.
    EXPECT_TRUE(reason(texts(3, QStringLiteral("{{IPTC caption}}").repeated(KTTextOverlayLayer::kMaxPlaceholders)))
                    .contains(QStringLiteral("200000 characters")));
    // 11 layers of 9999 line breaks make 109989, over 100000; ten layers would make 99990.
    EXPECT_TRUE(reason(texts(11, QStringLiteral("x") + QString(9999, QLatin1Char('\n'))))
                    .contains(QStringLiteral("100000 line breaks")));
    EXPECT_EQ(reason(texts(2, QStringLiteral("{{IPTC caption}}").repeated(KTTextOverlayLayer::kMaxPlaceholders))),
              QStringLiteral("framed"));
    // The file written by the successful case is removed so later failures can be checked to write
    // nothing.
    QFile::remove(output.path);

    // Frame pictures the memory would not hold are not taken for frames missing from the library.
    scenes::SceneLibrary library;
    const QString side = QFileInfo(output.path).path() + QStringLiteral("/side.png");
    ASSERT_TRUE(scenes::grain(400, 100, QColor(120, 80, 50), 3, false).save(side));
    auto design = matDesign();
    design->addTopmostFrameLayer(KTFrameLayer::frameLayerFromFrame(
        library.frame(QStringLiteral("Moulding"), QStringLiteral("Oak"), {{QStringLiteral("Top Image"), side}})));
    // The memory limit applies only while the design is decoded with its frame pictures, and is
    // set back before the assert.
    platform::ImageDecoder::setMachineMemory(100000);
    const auto decoded = KTTemplate::templateFromData(design->dataForArchiving(), library.moc());
    platform::ImageDecoder::setMachineMemory(0);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(reason(decoded).contains(QStringLiteral("needs more memory for the pictures of its frames")));
}

TEST(BatchRun, FilesFromTheInputSizeAndTheCommandLinesOutputHaveTheDesignsWholePixelSize)
{
    const QString dir = freshFolder(QStringLiteral("sizes"));
    auto design = matDesign();
    auto *mat = qobject_cast<KTColorMatLayer *>(design->layers().first().get());
    ASSERT_TRUE(mat);
    // Odd mat widths, together with a shadow, give sizes that do not come out in whole pixels.
    mat->setLeftWidth(0.0731);
    mat->setTopWidth(0.1377);
    mat->setDropShadow(true);
    design->setExportExternalShadow(true);
    const auto resolved = KTImageProcessor::resolveDesign(design->dataForArchiving(), {});
    ASSERT_TRUE(resolved);
    for (const QSize photo : {QSize(301, 199), QSize(257, 383), QSize(640, 427)}) {
        const QString path = writePhoto(dir + QStringLiteral("/p%1.jpg").arg(photo.width()), photo.width(), photo.height());
        // The expected size is the pixel size of a design that imports the photo and takes a
        // rendering copy of the resolved design.
        auto framed = std::make_shared<KTTemplate>();
        ASSERT_TRUE(framed->importImage(QUrl::fromLocalFile(path)));
        framed->replaceDesignWith(resolved->copyForRendering());
        const QSize whole = framed->framedPixelSize();

        const QString batchOut = dir + QStringLiteral("/batch.png");
        const auto batch = options({QUrl::fromLocalFile(path)}, KTImageFileFormat::PNGFileFormat());
        // The batch path and the command line's Output path must both write that size for each
        // photo.
        ASSERT_TRUE(KTImageProcessor::processImage(QUrl::fromLocalFile(path), *batch, resolved, batchOut));
        EXPECT_EQ(QImageReader(batchOut).size(), whole) << photo.width();

        KTImageProcessor::Output own;
        own.path = dir + QStringLiteral("/own.png");
        own.uti = KTImageFileFormat::PNGFileFormat().UTI();
        ASSERT_TRUE(KTImageProcessor::processImage(QUrl::fromLocalFile(path), resolved, own));
        EXPECT_EQ(QImageReader(own.path).size(), whole) << photo.width();
    }
}

// Files written while no thread could be started are put in place by the
// batch window as it closes, which once waited for their threads for ever.
TEST(BatchRun, ARunWhoseThreadsCannotStartEndsWithEveryFileInPlaceAndSoDoesItsClose)
{
    const QString src = freshFolder(QStringLiteral("unthreaded-src"));
    const QString dst = freshFolder(QStringLiteral("unthreaded-dst"));
    const QList<QUrl> files{QUrl::fromLocalFile(writePhoto(src + QStringLiteral("/p0.jpg"))),
                            QUrl::fromLocalFile(writePhoto(src + QStringLiteral("/p1.jpg")))};
    // Thread starts fail for the rest of the test; the guard turns them back on however it ends.
    platform::failThreadStartsForTesting(true);
    const auto starting = qScopeGuard([] { platform::failThreadStartsForTesting(false); });
    {
        KTBatchProcessingCoordinator coordinator;
        ASSERT_TRUE(coordinator.startBatchProcessingWithOptions(options(files, KTImageFileFormat::JPGFileFormat()),
                                                                QUrl::fromLocalFile(dst)));
        // Drawn here; each file's putting in place is left to the close.
        EXPECT_TRUE(coordinator.processingQueue()->waitForDone(testsupport::kHangGuardMs));
    }
    EXPECT_EQ(filesIn(dst), (QStringList{"p0.jpg", "p1.jpg"}));
    // Nothing waits for a run the window started: its event loop alone sees
    // it through, each file drawn and put in place.
    const QString again = freshFolder(QStringLiteral("unthreaded-window"));
    // -1 until processingFinished reports how many files were written.
    int written = -1;
    {
        KTBatchProcessingCoordinator coordinator;
        QObject::connect(&coordinator, &KTBatchProcessingCoordinator::processingFinished,
                         [&written](int count, int, bool) { written = count; });
        ASSERT_TRUE(coordinator.startBatchProcessingWithOptions(options(files, KTImageFileFormat::JPGFileFormat()),
                                                                QUrl::fromLocalFile(again)));
        EXPECT_TRUE(testsupport::waitUntil([&written] { return written >= 0; }));
    }
    EXPECT_EQ(written, 2);
    EXPECT_EQ(filesIn(again), (QStringList{"p0.jpg", "p1.jpg"}));
}

// While other work holds every batch thread, a run the window started waits
// for them: the window's loop frames none of its files itself, however long
// they wait, and the run ends once the threads are free.
TEST(BatchRun, AWindowsRunLeavesItsFilesToABusyPoolsThreads)
{
    const QString src = freshFolder(QStringLiteral("busy-src"));
    const QString dst = freshFolder(QStringLiteral("busy-dst"));
    QList<QUrl> files;
    for (int i = 0; i < 3; ++i)
        files << QUrl::fromLocalFile(writePhoto(src + QStringLiteral("/p%1.jpg").arg(i)));
    // Another run's files.
    struct Hold {
        // threads is the batch pool's size; the destructor releases them all and waits until no
        // job still holds a thread, even if the test ends early.
        const int threads = platform::poolThreadCount(platform::Pool::Batch);
        QSemaphore release;
        std::atomic<int> holding{0};
        ~Hold()
        {
            release.release(threads);
            while (holding.load() > 0)
                QThread::yieldCurrentThread();
        }
    } hold;
    // One blocking job per thread occupies the whole batch pool before the run starts.
    for (int i = 0; i < hold.threads; ++i)
        platform::runOn(platform::Pool::Batch, [&hold] {
            ++hold.holding;
            hold.release.acquire();
            --hold.holding;
        });
    ASSERT_TRUE(testsupport::waitUntil([&hold] { return hold.holding.load() == hold.threads; }));
    KTBatchProcessingCoordinator coordinator;
    int told = 0;
    int written = -1;
    QObject::connect(&coordinator, &KTBatchProcessingCoordinator::fileSucceeded, [&told] { ++told; });
    QObject::connect(&coordinator, &KTBatchProcessingCoordinator::fileFailed, [&told] { ++told; });
    QObject::connect(&coordinator, &KTBatchProcessingCoordinator::processingFinished,
                     [&written](int count, int, bool) { written = count; });
    ASSERT_TRUE(coordinator.startBatchProcessingWithOptions(options(files, KTImageFileFormat::JPGFileFormat()),
                                                            QUrl::fromLocalFile(dst)));
    // The window's check for files no thread will begin comes round a few times.
    QElapsedTimer turning;
    turning.start();
    // Events are handled for one second in slices of up to 50 ms, during which no file may be
    // reported.
    while (turning.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(told, 0);
    // Freeing the threads lets the run frame all three files.
    hold.release.release(hold.threads);
    EXPECT_TRUE(testsupport::waitUntil([&written] { return written >= 0; }));
    EXPECT_EQ(written, 3);
    EXPECT_EQ(filesIn(dst), (QStringList{"p0.jpg", "p1.jpg", "p2.jpg"}));
}
