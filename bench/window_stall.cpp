// How long the window's event loop stops while the pools are busy: a batch of
// 20 generated 4000 x 3000 camera JPEGs in one window, framed with a mitred
// moulding and a mat, while another window's batch of as many shares the
// batch threads, the previews' threads are all held (other windows'
// thumbnails), and the window reads a large picture back on the previews
// pool as copying the design does, waiting with its loop turning.
//
// A timer on the window's thread marks every turn of its loop; the result is
// the longest time between two marks from the first batch's start to the
// end of it all. --quick: 4 photos of 400 x 300 a batch, a small picture.
#include "bench/CameraPhotos.h"
#include "bench/Quick.h"
#include "batch/KTBatchProcessingCoordinator.h"
#include "batch/KTBatchProcessingOptions.h"
#include "design/KTColorMatLayer.h"
#include "design/KTFrameLayer.h"
#include "design/KTImageLayer.h"
#include "design/KTMoldingFrameLayer.h"
#include "design/KTTemplate.h"
#include "platform/Dispatch.h"
#include "platform/ThreadPools.h"
#include "scenes/SceneLibrary.h"
#include "scenes/ScenePictures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::shared_ptr<KTTemplate> mouldingDesign(scenes::SceneLibrary &library, const QString &sides)
{
    Frame *frame = library.moulding(QStringLiteral("Bench moulding"), sides, 4);
    auto moulding = std::dynamic_pointer_cast<KTMoldingFrameLayer>(KTFrameLayer::frameLayerFromFrame(frame, {true}));
    auto mat = std::dynamic_pointer_cast<KTColorMatLayer>(
        KTFrameLayer::frameLayerFromFrame(library.colorMat(QStringLiteral("Bench mat"), QColor(236, 230, 214))));
    if (!moulding || !mat)
        return nullptr;
    auto design = std::make_shared<KTTemplate>();
    design->insertLayer(std::make_shared<KTImageLayer>(), 0);
    design->addTopmostLayer(mat);
    design->addTopmostFrameLayer(moulding);
    design->setName(QStringLiteral("Bench"));
    return design;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool quick = bench::takeQuickFlag(argc, argv);
    QGuiApplication app(argc, argv);
    const int photoCount = quick ? 4 : 20;
    const QSize photoSize = quick ? QSize(400, 300) : QSize(4000, 3000);
    const QSize shareSize = quick ? QSize(400, 300) : QSize(4000, 3000);

    QTemporaryDir dir;
    const QDir base(dir.path());
    for (const char *sub : {"photos", "out", "other", "sides"})
        base.mkpath(QString::fromLatin1(sub));
    const QDir photos(base.filePath(QStringLiteral("photos")));
    bench::writeCameraPhotos(photos.path(), photoCount, photoSize.width(), photoSize.height());
    const QString shared = base.filePath(QStringLiteral("share.png"));
    scenes::photo(shareSize.width(), shareSize.height()).save(shared);

    scenes::SceneLibrary library;
    const auto design = mouldingDesign(library, base.filePath(QStringLiteral("sides")));
    if (!design)
        return 3;
    QList<QUrl> files;
    for (const QString &name : photos.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        files << QUrl::fromLocalFile(photos.filePath(name));
    const auto options = [&] {
        return std::make_shared<const KTBatchProcessingOptions>(
            files, KTImageFileFormat::JPGFileFormat(),
            KTBatchProcessingTemplate::initWithExternalTemplate(
                design, QUrl::fromLocalFile(photos.filePath(QStringLiteral("Bench.KTTemplate"))),
                {library.moc(), nullptr}),
            KTImageScaling::defaultScaling(), QStringLiteral("framed_"), QString());
    };
    std::printf("%d photos of %d x %d a batch, two batches; the previews' %d threads held; a %d x %d PNG read back; "
                "%d cores\n",
                photoCount, photoSize.width(), photoSize.height(), platform::poolThreadCount(platform::Pool::Previews),
                shareSize.width(), shareSize.height(), QThread::idealThreadCount());

    // Every previews thread held until both batches are done.
    const int previews = platform::poolThreadCount(platform::Pool::Previews);
    auto held = std::make_shared<QSemaphore>();
    auto holding = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < previews; ++i)
        platform::runOn(platform::Pool::Previews, [held, holding] {
            ++*holding;
            held->acquire();
            --*holding;
        });
    while (holding->load() < previews)
        QThread::yieldCurrentThread();

    // The loop's turns, marked by a timer on its thread.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTurn = 0;
    qint64 longest = 0;
    QTimer turns;
    turns.setInterval(5);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - lastTurn);
        lastTurn = now;
    });

    KTBatchProcessingCoordinator other;
    KTBatchProcessingCoordinator mine;
    int ended = 0;
    int written = 0;
    int failed = 0;
    for (KTBatchProcessingCoordinator *coordinator : {&other, &mine}) {
        QObject::connect(coordinator, &KTBatchProcessingCoordinator::processingFinished, [&](int w, int f, bool) {
            ++ended;
            written += w;
            failed += f;
            // The other windows' thumbnails are done too.
            if (ended == 2)
                held->release(previews);
        });
    }
    platform::Error error;
    if (!other.startBatchProcessingWithOptions(options(), QUrl::fromLocalFile(base.filePath(QStringLiteral("other"))),
                                               &error))
        return 4;
    lastTurn = clock.elapsed();
    turns.start();
    const qint64 began = clock.elapsed();
    if (!mine.startBatchProcessingWithOptions(options(), QUrl::fromLocalFile(base.filePath(QStringLiteral("out"))),
                                              &error))
        return 4;
    // Copying the design: its picture read back on the previews pool, the
    // loop turning while the window waits for it.
    QImage image;
    platform::PoolJob reading(platform::Pool::Previews, [&image, shared] { image = QImage(shared); });
    platform::spinEventLoopUntil([&reading] { return reading.poll(); }, 20);
    platform::spinEventLoopUntil([&ended] { return ended == 2; }, 20);
    const qint64 seconds = clock.elapsed() - began;
    turns.stop();
    longest = std::max(longest, clock.elapsed() - lastTurn);
    while (holding->load() > 0)
        QThread::yieldCurrentThread();

    std::printf("written %d, failed %d of %d; picture read back: %d x %d; %.2f s\n", written, failed, 2 * photoCount,
                image.width(), image.height(), seconds / 1000.0);
    if (written != 2 * photoCount || image.size() != shareSize)
        return 5;
    std::printf("longest stop of the window's loop: %lld ms\n", static_cast<long long>(longest));
    std::printf("result: %lld ms\n", static_cast<long long>(longest));
    return 0;
}
