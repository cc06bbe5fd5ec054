// A batch's photos of every kind come out as each framed alone would: decoded
// as drawn or whole, CMYK, damaged, cut short or replaced while framed.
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
#include "platform/TypeTable.h"
#include "platform/codec/ImageEncoder.h"
#include "platform/imaging/ImageDecoder.h"
#include "platform/imaging/JpegDecoder.h"
#include "platform/imaging/ParallelRows.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/render/ShadowCache.h"
#include "scenes/SceneLibrary.h"
#include "scenes/ScenePictures.h"
#include "stores/Frame.h"
#include "support/ImagingTools.h"

#include <QDirIterator>
#include <QFile>
#include <QImageReader>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace batchtest;

namespace {

// A photo large enough to be written in strips and drawn in several bands,
// with restart markers to decode it by, at `path`; and a design with a shadow.
std::shared_ptr<KTTemplate> stripedPhotoAndShadowedMat(const QString &path)
{
    // 2400 by 1810 pixels; the helper's own comment says this is enough for strips and several
    // bands.
    QImage image(2400, 1810, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(40, 110, 180));
    // Every 9th row gets a bar 700 wide and 4 high. It starts at x = y mod the width and its hue
    // is (y * 7) mod 360, so bands differ from their neighbours: row 90 gets a bar from x 90 with
    // hue 270.
    for (int y = 0; y < image.height(); y += 9)
        p.fillRect(QRect(y % image.width(), y, 700, 4), QColor::fromHsv((y * 7) % 360, 255, 220));
    p.end();
    // Failures return null rather than asserting, because a gtest ASSERT can only be used in a
    // function returning void; each caller asserts on the result instead.
    if (!platform::ImageEncoder::writeToFile(path, image, KTImageFileFormat::JPGFileFormat().UTI(), {}, 0.9, nullptr))
        return nullptr;
    auto design = matDesign();
    // The first layer of matDesign is taken as the colour mat; if it is some other layer,
    // qobject_cast gives null and so does the helper.
    auto *mat = qobject_cast<KTColorMatLayer *>(design->layers().first().get());
    if (!mat)
        return nullptr;
    mat->setDropShadow(true);
    design->setExportExternalShadow(true);
    // The design is resolved from its archived data with an empty second argument, so the caller
    // gets the design rebuilt from its encoding rather than the object built here.
    return KTImageProcessor::resolveDesign(design->dataForArchiving(), {});
}

} // namespace

TEST(BatchRun, TheCommandLinesPhotoDecodedAsItIsDrawnGivesTheWholeDecodesPicture)
{
    const QString dir = freshFolder(QStringLiteral("asdrawn"));
    const QString path = dir + QStringLiteral("/photo.jpg");
    const KTImageFileFormat jpeg = KTImageFileFormat::JPGFileFormat();
    const auto resolved = stripedPhotoAndShadowedMat(path);
    ASSERT_TRUE(resolved);
    // The same check runs for PNG and JPEG output, each written under its own extension in the
    // same folder.
    for (const KTImageFileFormat &format : {KTImageFileFormat::PNGFileFormat(), jpeg}) {
        KTImageProcessor::Output asDrawn;
        asDrawn.uti = format.UTI();
        asDrawn.path = dir + QStringLiteral("/drawn.") + format.fileExtensions().first();
        // The piecewise decode count is read before the run and must grow by exactly one, so the
        // first output comes from one piecewise decode of the photo.
        const int pieces = platform::JpegDecoder::piecewiseDecodes();
        ASSERT_TRUE(KTImageProcessor::processImage(QUrl::fromLocalFile(path), resolved, asDrawn));
        EXPECT_EQ(platform::JpegDecoder::piecewiseDecodes(), pieces + 1);
        // The copy keeps the output type, so only the path differs from the first run.
        KTImageProcessor::Output whole = asDrawn;
        whole.path = dir + QStringLiteral("/whole.") + format.fileExtensions().first();
        {
            // Inside a SerialRowsScope the second output is made again as the reference; the first
            // output must match it within one level per channel.
            const platform::SerialRowsScope serial;
            ASSERT_TRUE(KTImageProcessor::processImage(QUrl::fromLocalFile(path), resolved, whole));
        }
        const QImage a(asDrawn.path), b(whole.path);
        ASSERT_TRUE(!a.isNull() && a.size() == b.size());
        EXPECT_LE(testsupport::worstChannelDifference(a, b), 1) << qPrintable(format.fileExtensions().first());
    }
}

TEST(BatchRun, AFileFramedAmongOthersIsTheFileFramedAlone)
{
    // A mitred moulding with shadows: a batch works out each band's shadows
    // once and lays them under every file of that size.
    scenes::SceneLibrary library;
    const QString src = freshFolder(QStringLiteral("shadows-src"));
    const QString dst = freshFolder(QStringLiteral("shadows-dst"));
    const auto moulding =
        KTFrameLayer::frameLayerFromFrame(library.moulding(QStringLiteral("Shadowed"), src), {true});
    ASSERT_TRUE(moulding && moulding->dropShadow());
    auto design = matDesign();
    design->addTopmostFrameLayer(moulding);
    // Two sizes taking turns: the same bands of another width cast other shadows.
    QList<QUrl> files;
    // Six photos 1700 high alternate 900 wide (even i) and 1000 wide (odd i), so p0, p2 and p4
    // share one size and p1, p3 and p5 the other.
    for (int i = 0; i < 6; ++i)
        files << QUrl::fromLocalFile(writePhoto(src + QStringLiteral("/p%1.jpg").arg(i), i % 2 ? 1000 : 900, 1700));
    // The design is wrapped as an external template at S.KTTemplate resolved through the library's
    // context, with PNG output, default scaling and no prefix or suffix.
    const auto batch = std::make_shared<const KTBatchProcessingOptions>(
        files, KTImageFileFormat::PNGFileFormat(),
        KTBatchProcessingTemplate::initWithExternalTemplate(design, QUrl::fromLocalFile(src + "/S.KTTemplate"),
                                                            {library.moc(), nullptr}),
        KTImageScaling::defaultScaling(), QString(), QString());
    KTBatchProcessingCoordinator coordinator;
    // Results records the coordinator's signals; finished is set by processingFinished, which
    // waitUntil polls for.
    Results results(coordinator);
    ASSERT_TRUE(coordinator.startBatchProcessingWithOptions(batch, QUrl::fromLocalFile(dst)));
    ASSERT_TRUE(testsupport::waitUntil([&] { return results.finished; }));
    ASSERT_EQ(results.succeeded.size(), 6);

    const QString alone = freshFolder(QStringLiteral("shadows-alone"));
    for (const QUrl &file : files) {
        // Each file is framed alone with the same options into its own folder, named by its base
        // name plus .png, as the batch names it.
        ASSERT_TRUE(KTImageProcessor::processImageAtURL(file, *batch, QUrl::fromLocalFile(alone)));
        const QString name = QFileInfo(file.toLocalFile()).completeBaseName() + QStringLiteral(".png");
        const QImage framed(QDir(dst).filePath(name));
        // Checking the height above 1600 (the photos are 1700 high) keeps two empty or tiny images
        // from passing the equality below.
        ASSERT_GT(framed.height(), 1600) << qPrintable(name);
        EXPECT_EQ(framed, QImage(QDir(alone).filePath(name))) << qPrintable(name);
    }
    // The third file of a size finds the shadows the second one made and
    // makes the sides' finished groups, which the fourth finds, though it
    // shares the cores from its first bands on as a batch's last files do.
    const auto resolved = KTImageProcessor::resolveDesign(batch->batchTemplate()->encoded(), {library.moc(), nullptr});
    // A fresh cache is installed for this scope, so its made and hit counts cover only the four
    // runs below.
    platform::ShadowCache cache;
    const platform::ShadowCache::Scope scope(&cache);
    const QString again = freshFolder(QStringLiteral("shadows-again"));
    std::vector<std::pair<int, int>> counts;
    // p0, p2 and p4 share the 900 width, and p0 comes again as the fourth run; after each run the
    // cache's made and hit counts are stored in order.
    for (const int i : {0, 2, 4, 0}) {
        const QString name = QStringLiteral("p%1.png").arg(i);
        // For the first three runs counts.size() < 3 keeps crowded true. In the fourth run the
        // second call makes asked reach 2, which turns crowded false, and the and keeps it false.
        // The callback returns false on every call.
        std::atomic<bool> crowded{true};
        int asked = 0;
        const platform::SerialRowsScope serial(&crowded);
        // Nested inside the scope that holds the flag, as the processor's own scope is in the next
        // test.
        const platform::SerialRowsScope inner;
        ASSERT_TRUE(KTImageProcessor::processImage(files[i], *batch, resolved, QDir(again).filePath(name), nullptr, [&] {
            crowded = crowded && (counts.size() < 3 || ++asked < 2);
            return false;
        }));
        EXPECT_EQ(QImage(QDir(again).filePath(name)), QImage(QDir(alone).filePath(name))) << qPrintable(name);
        counts.emplace_back(cache.madeCount(), cache.hitCount());
    }
    // counts[1] follows p2, counts[2] follows p4 and counts[3] follows p0 again. The checks ask
    // for: something made by the second run, more by the third, nothing new by the fourth, and at
    // least as many hits in the fourth as there were things made.
    EXPECT_GT(counts[1].first, 0);
    EXPECT_GT(counts[2].first, counts[1].first);
    EXPECT_EQ(counts[3].first, counts[2].first);
    EXPECT_GE(counts[3].second - counts[2].second, counts[2].first);

    // A first file that works out every band's shadows before it draws
    // (a worker's share of them all) leaves the next file of its size
    // nothing to make, and both come out as drawn alone.
    platform::ShadowCache shared;
    const platform::ShadowCache::Scope sharedScope(&shared);
    for (const int i : {0, 2}) {
        // Only the first run (i == 0) has a Share installed; the second runs with a null share.
        const platform::ShadowCache::Share all;
        const platform::ShadowCache::ShareScope share(i == 0 ? &all : nullptr);
        const QString name = QStringLiteral("p%1.png").arg(i);
        ASSERT_TRUE(KTImageProcessor::processImage(files[i], *batch, resolved, QDir(again).filePath(name)));
        EXPECT_EQ(QImage(QDir(again).filePath(name)), QImage(QDir(alone).filePath(name))) << qPrintable(name);
        if (i == 0) {
            EXPECT_GT(shared.madeCount(), 0);
        }
    }
    // What the first file made alone must equal everything the three earlier runs made between
    // them.
    EXPECT_EQ(shared.madeCount(), counts[2].first) << "the shadows and groups of every band, made before the first file";
    // Each item made must be hit at least twice on average across the two runs.
    EXPECT_GE(shared.hitCount(), 2 * shared.madeCount());
}

TEST(BatchRun, AFileThatMayShareTheCoresHalfwayComesOutAsDrawnAlone)
{
    // A worker whose neighbours run out of files goes on with helpers from
    // the next band on: its photo's rows, bands and strips change hands.
    const QString dir = freshFolder(QStringLiteral("sharing"));
    const auto resolved = stripedPhotoAndShadowedMat(dir + QStringLiteral("/photo.jpg"));
    ASSERT_TRUE(resolved);
    const QUrl photo = QUrl::fromLocalFile(dir + QStringLiteral("/photo.jpg"));
    KTImageProcessor::Output alone;
    alone.path = dir + QStringLiteral("/alone.jpg");
    alone.uti = KTImageFileFormat::JPGFileFormat().UTI();
    KTImageProcessor::Output shared = alone;
    shared.path = dir + QStringLiteral("/shared.jpg");
    // crowded gates the outer scope below; asked counts the callback's calls.
    std::atomic<bool> crowded{true};
    std::atomic<int> asked{0};
    {
        const platform::SerialRowsScope serial;
        // The file framed with rows run serially is the reference for the shared run.
        ASSERT_TRUE(KTImageProcessor::processImage(photo, resolved, alone));
        const platform::SerialRowsScope gated(&crowded);
        const platform::SerialRowsScope inner; // as the processor's own scope
        // The callback keeps crowded true for 299 calls and turns it false at the 300th, where it
        // stays; it returns false on every call.
        ASSERT_TRUE(KTImageProcessor::processImage(photo, resolved, shared, nullptr, [&] {
            crowded = crowded && ++asked < 300;
            return false;
        }));
        // The test expects false here even though the `serial` scope from the top of the block is
        // still alive.
        EXPECT_FALSE(platform::rowsRunSerially());
    }
    EXPECT_FALSE(platform::rowsRunSerially());
    QFile a(alone.path), b(shared.path);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // The two JPEG files are compared byte for byte, which is stricter than a pixel comparison.
    EXPECT_TRUE(a.readAll() == b.readAll());
}

TEST(BatchRun, ACmykPhotoIsFramedLikeItsRgbOriginalNotFailedAsDamaged)
{
    const QString src = freshFolder(QStringLiteral("cmyk-src"));
    const QString dst = freshFolder(QStringLiteral("cmyk-dst"));
    // Large enough to be decoded as it is drawn, were it read that way.
    const QString rgb = writePhoto(src + QStringLiteral("/rgb.jpg"), 2400, 1800);
    // ImageMagick's convert writes the CMYK copy of the RGB photo.
    ASSERT_TRUE(
        testsupport::runTool(QStringLiteral("convert"), {rgb, QStringLiteral("-colorspace"), QStringLiteral("CMYK"),
                                                         src + QStringLiteral("/cmyk.jpg")}));
    // Its original is now the RGB its inks print as.
    const QString printed = src + QStringLiteral("/rgb.png");
    // The second input is the project's own decode of the CMYK file saved as PNG, so both batch
    // outputs should show the same colours.
    ASSERT_TRUE(platform::ImageDecoder::decodeFile(src + QStringLiteral("/cmyk.jpg")).image.save(printed));
    const QList<QUrl> files{QUrl::fromLocalFile(src + QStringLiteral("/cmyk.jpg")), QUrl::fromLocalFile(printed)};
    KTBatchProcessingCoordinator coordinator;
    Results results(coordinator);
    ASSERT_TRUE(coordinator.startBatchProcessingWithOptions(options(files, KTImageFileFormat::PNGFileFormat()),
                                                            QUrl::fromLocalFile(dst)));
    ASSERT_TRUE(testsupport::waitUntil([&] { return results.finished; }));
    // On failure the message lists every reason the coordinator gave.
    ASSERT_EQ(results.succeeded.size(), 2) << qPrintable(results.reasons.join(QLatin1Char('\n')));
    const QImage cmyk(dst + QStringLiteral("/cmyk.png")), plain(dst + QStringLiteral("/rgb.png"));
    ASSERT_EQ(cmyk.size(), plain.size());
    // The photo's yellow and blue quarters, their inks turned back into colours.
    for (const QPoint at :
         {QPoint(cmyk.width() * 3 / 8, cmyk.height() * 3 / 8), QPoint(cmyk.width() * 5 / 8, cmyk.height() * 5 / 8)}) {
        const QColor a = cmyk.pixelColor(at), b = plain.pixelColor(at);
        // The absolute differences of the three channels are summed and must stay within 24.
        EXPECT_LE(std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()), 24)
            << qPrintable(a.name()) << " " << qPrintable(b.name());
    }
}

TEST(BatchRun, APhotoFoundDamagedAsItIsDrawnFailsWithTheAdviceAndWritesNothing)
{
    const QString src = freshFolder(QStringLiteral("drawn-damaged-src"));
    const QString dst = freshFolder(QStringLiteral("drawn-damaged-dst"));
    // Whole at the end, so only the rows past a stray frame marker prove it damaged.
    const QString damaged = writePhoto(src + QStringLiteral("/a.jpg"), 2400, 1800);
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Two bytes are overwritten halfway through the file, so its length is unchanged.
    ASSERT_TRUE(file.seek(file.size() / 2));
    file.write("\xff\xc0", 2);
    file.close();
    QList<QUrl> files{QUrl::fromLocalFile(damaged)};
    for (const char *name : {"/b.jpg", "/c.jpg"})
        files << QUrl::fromLocalFile(writePhoto(src + QLatin1String(name), 2400, 1800));
    KTBatchProcessingCoordinator coordinator;
    Results results(coordinator);
    const auto batch = options(files, KTImageFileFormat::JPGFileFormat());
    ASSERT_TRUE(coordinator.startBatchProcessingWithOptions(batch, QUrl::fromLocalFile(dst)));
    ASSERT_TRUE(testsupport::waitUntil([&] { return results.finished; }));
    // Only a.jpg fails; b.jpg and c.jpg must still be framed in the same run.
    ASSERT_EQ(results.failed, QStringList{QStringLiteral("a.jpg")});
    // The reason must say the photo is damaged and end with the processor's damaged-photo advice.
    EXPECT_TRUE(results.reasons.first().contains(QLatin1String("damaged"))
                && results.reasons.first().endsWith(QLatin1String(KTImageProcessor::kDamagedPhotoAdvice)))
        << qPrintable(results.reasons.first());
    // Nothing named a.jpg may appear, so a failed file leaves no partial output behind.
    EXPECT_EQ(filesIn(dst), (QStringList{QStringLiteral("b.jpg"), QStringLiteral("c.jpg")}));
}

TEST(BatchRun, APhotoCutShortWhileItIsReadIsRefusedAsDamagedNotAFault)
{
    // Another program halves the file each time it is opened, after its size
    // was taken: a mapped file would end the run with a bus error.
    const QString dir = freshFolder(QStringLiteral("cut-short"));
    const QString jpeg = dir + QStringLiteral("/photo.jpg");
    const auto design = stripedPhotoAndShadowedMat(jpeg);
    ASSERT_TRUE(design);
    const QImage picture(jpeg);
    const QString png = dir + QStringLiteral("/photo.png"), tiff = dir + QStringLiteral("/photo.tif");
    ASSERT_TRUE(picture.save(png) && picture.save(tiff));
    QString cutting;
    // The hook halves only the file whose path equals `cutting`. `cutting` is captured by
    // reference, so each pass points the hook at its own copy.
    platform::FileBytes::setOpenedHook([&cutting](const QString &path) {
        if (path == cutting)
            QFile::resize(path, QFileInfo(path).size() / 2);
    });
    for (const QString &path : {jpeg, png, tiff}) {
        for (const bool begunEarly : {true, false}) {
            // The .whole copy is remade every pass because the previous pass left it halved.
            QFile::remove(path + QStringLiteral(".whole"));
            ASSERT_TRUE(QFile::copy(path, path + QStringLiteral(".whole")));
            cutting = path + QStringLiteral(".whole");
            const QUrl url = QUrl::fromLocalFile(cutting);
            KTImageProcessor::Output output;
            output.uti = KTImageFileFormat::JPGFileFormat().UTI();
            output.path = dir + QStringLiteral("/out.jpg");
            // When begunEarly is set, the header is read and reading is started before
            // processImage, so the cut is met both by a read already under way and by one
            // processImage starts.
            if (begunEarly) { // as the command line begins it
                output.header = platform::ImageDecoder::readHeader(cutting);
                output.read = KTImageProcessor::startReading(url, *output.header);
            }
            platform::Error error;
            EXPECT_FALSE(KTImageProcessor::processImage(url, design, output, &error)) << qPrintable(path);
            // The suggestion must be exactly the damaged-photo advice, not a general error.
            EXPECT_EQ(error.recoverySuggestion, QLatin1String(KTImageProcessor::kDamagedPhotoAdvice))
                << qPrintable(error.description);
            // A refused file leaves no output file.
            EXPECT_FALSE(QFileInfo::exists(output.path));
        }
        // The window's photo too.
        platform::Error error;
        // `cutting` still names the last pass's .whole copy, so VLImage is tried on the same kind
        // of cut file.
        EXPECT_FALSE(VLImage::initWithContentsOfFile(cutting, true, &error));
        EXPECT_TRUE(error.description.contains(QLatin1String("damaged"))) << qPrintable(error.description);
    }
    // The hook is cleared so later tests open files unchanged.
    platform::FileBytes::setOpenedHook(nullptr);
}

TEST(BatchRun, APhotoFramedInPlaceThatAnotherProgramReplacesMeanwhileIsLeftToIt)
{
    // A sync tool moves a new file over the photo once the run has opened it.
    const QString dir = freshFolder(QStringLiteral("replaced-meanwhile"));
    const QString jpeg = dir + QStringLiteral("/photo.jpg");
    const auto design = stripedPhotoAndShadowedMat(jpeg);
    ASSERT_TRUE(design);
    const QImage picture(jpeg);
    const QString png = dir + QStringLiteral("/photo.png"), tiff = dir + QStringLiteral("/photo.tif");
    ASSERT_TRUE(picture.save(png) && picture.save(tiff));
    const QString newer = writePhoto(dir + QStringLiteral("/newer.jpg"), 90, 60);
    QString replacing;
    // The newer photo is copied beside the target and renamed over it, so the path names a new
    // file while the run holds the one it opened.
    platform::FileBytes::setOpenedHook([&](const QString &path) {
        if (path == replacing && QFile::copy(newer, path + QStringLiteral(".new")))
            ::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData());
    });
    // A batch's destination may name the photo's folder through a link.
    const QString linked = dir + QStringLiteral("-link");
    QFile::remove(linked);
    ASSERT_TRUE(QFile::link(dir, linked));
    for (const QString &path : {jpeg, png, tiff}) {
        for (const bool begunEarly : {true, false}) {
            const QString photo = path + QStringLiteral(".in-place");
            QFile::remove(photo);
            ASSERT_TRUE(QFile::copy(path, photo));
            replacing = photo;
            KTImageProcessor::Output output;
            // The output type is the input's, so the run writes a file over the photo it frames.
            output.uti = platform::TypeTable::typeForFile(path);
            // Without begunEarly the same file is named through the linked folder, so the check
            // also holds when the destination reaches the photo by another path.
            output.path = begunEarly ? photo : linked + QLatin1Char('/') + QFileInfo(photo).fileName();
            if (begunEarly) { // as the command line begins it
                output.header = platform::ImageDecoder::readHeader(photo);
                output.read = KTImageProcessor::startReading(QUrl::fromLocalFile(photo), *output.header);
            }
            platform::Error error;
            EXPECT_FALSE(KTImageProcessor::processImage(QUrl::fromLocalFile(photo), design, output, &error));
            EXPECT_TRUE(error.description.contains(QLatin1String("another program replaced or changed it")))
                << qPrintable(error.description);
            // The replacement, 90 by 60, must be what remains at the photo's path after the failed
            // run.
            EXPECT_EQ(QImage(photo).size(), QSize(90, 60)) << "the other program's file stays";
        }
    }
    // With the hook gone, the PNG framed in place must succeed and come out wider than the photo.
    platform::FileBytes::setOpenedHook(nullptr);
    // Left alone, the photo is framed in place as ever.
    KTImageProcessor::Output output;
    output.uti = platform::TypeTable::typeForFile(png);
    output.path = png;
    platform::Error error;
    EXPECT_TRUE(KTImageProcessor::processImage(QUrl::fromLocalFile(png), design, output, &error))
        << qPrintable(error.description);
    EXPECT_GT(QImage(png).width(), picture.width());
}

TEST(BatchRun, APdfPhotoIsItsPageOnWhiteAtAResolutionForFraming)
{
    const QString dir = freshFolder(QStringLiteral("pdf-photo"));
    const QString pdf = dir + QStringLiteral("/page.pdf");
    {
        // An A4 page at 72 dpi with no margins makes painter units equal to points; only the
        // rectangle from (100, 100), 395 by 642 points, is painted.
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(72);
        QPainter p(&writer);
        p.fillRect(QRectF(100, 100, 395, 642), QColor(30, 90, 160)); // the rest of the page is not painted
    }
    // A design holding only an image layer, so the output is the page itself.
    auto design = std::make_shared<KTTemplate>();
    design->insertLayer(std::make_shared<KTImageLayer>(), 0);
    KTImageProcessor::Output output;
    output.uti = KTImageFileFormat::JPGFileFormat().UTI();
    output.path = dir + QStringLiteral("/page.jpg");
    platform::Error error;
    ASSERT_TRUE(KTImageProcessor::processImage(
        QUrl::fromLocalFile(pdf), KTImageProcessor::resolveDesign(design->dataForArchiving(), {}), output, &error))
        << qPrintable(error.description);
    const QImage page(output.path);
    // A4 is about 595 by 842 points; at 300 / 72 that comes to about 2480 by 3508 pixels.
    EXPECT_EQ(page.size(), (QSizeF(QPageSize(QPageSize::A4).sizePoints()) * (300.0 / 72)).toSize()) << "at 300 dpi";
    EXPECT_NEAR(page.dotsPerMeterX() * 0.0254, 300, 1);
    // (20, 20) lies outside the rectangle, so the unpainted page must come out white.
    EXPECT_TRUE(testsupport::near(page.pixelColor(20, 20), Qt::white, 6)) << qPrintable(page.pixelColor(20, 20).name());
    // (1240, 1754) at 300 dpi is about (297.6, 421) points, inside the rectangle that spans 100 to
    // 495 across and 100 to 742 down.
    EXPECT_TRUE(testsupport::near(page.pixelColor(1240, 1754), QColor(30, 90, 160), 12));
}
