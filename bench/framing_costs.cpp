// Photos of unusual shapes and designs of wide frames framed through the real
// program, as a user runs it: `kantelo -template=NAME -process photo.jpg`.
// Each row is one framing: its time and the child's peak memory
// (/usr/bin/time). The result is the slowest row's time.
//
//   strips            banners and panoramas a few pixels high, Classic Walnut:
//                     framed in about what a small photo takes
//   small             a 300 x 200 photo, Classic Walnut
//   wide mouldings    five of the built-in Walnut mouldings 0.4 wide round a
//                     1200 x 800 photo (12443 x 12043 framed)
//   ten mouldings     ten Walnut mouldings 0.15 wide round a 6000 x 4000 photo:
//                     what the render's prepared pictures hold shows in its peak
//   batch of four     four 1200 x 800 photos (300 x 200 with --quick) in one
//                     batch with the five wide mouldings, in a child process,
//                     against four runs of the program: processor time
//
// KANTELO_PROGRAM runs another build of the program; KANTELO_BENCH_PROFILE
// keeps the profile and photos in that folder; KANTELO_BENCH_TASKSET
// (a list of cores) runs it on those cores only. A name given picks the rows
// whose names hold it. --quick: a strip, the small photo and the wide
// mouldings round it, and the batch of four small photos.
#include "bench/Processes.h"
#include "bench/Profile.h"
#include "bench/Quick.h"
#include "batch/KTBatchProcessingCoordinator.h"
#include "batch/KTBatchProcessingOptions.h"
#include "batch/KTImageProcessor.h"
#include "design/KTFrameLayer.h"
#include "design/KTMoldingFrameLayer.h"
#include "design/KTTemplate.h"
#include "design/TemplatesStore.h"
#include "design/Variation.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "scenes/SceneLibrary.h"
#include "scenes/ScenePictures.h"
#include "stores/Frame.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <time.h>

namespace {

struct Row {
    QString name;
    QString design;
    QSize photo;
};

// `count` of the built-in Walnut moulding, each `width` wide, round `photo`;
// null when the profile's library has no Walnut.
std::shared_ptr<KTTemplate> walnutDesign(scenes::SceneLibrary &library, const QString &photo, int count, double width,
                                         const QString &name)
{
    Frame *frame = nullptr;
    for (Frame *f : library.moc()->fetchObjects<Frame>())
        frame = f->name() == QStringLiteral("Walnut") ? f : frame;
    auto layer =
        frame ? std::dynamic_pointer_cast<KTMoldingFrameLayer>(KTFrameLayer::frameLayerFromFrame(frame)) : nullptr;
    if (!layer)
        return nullptr;
    layer->setFrameWidth(width);
    auto design = std::make_shared<KTTemplate>();
    design->importImage(QUrl::fromLocalFile(photo));
    for (int i = 0; i < count; ++i)
        design->addTopmostFrameLayer(std::static_pointer_cast<KTFrameLayer>(layer->copyForRendering()));
    design->setName(name);
    return design;
}

// The batch of the photos in `photos` with the wide mouldings, into `out`,
// in this process: exits 0 when every file was written.
int batchChild(const QString &supportFolder, const QString &photos, const QString &out)
{
    scenes::SceneLibrary library(supportFolder);
    QList<QUrl> files;
    for (const QString &name : QDir(photos).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        files << QUrl::fromLocalFile(QDir(photos).filePath(name));
    const auto design = files.isEmpty() ? nullptr
                                        : walnutDesign(library, files.first().toLocalFile(), 5,
                                                       KTMoldingFrameLayer::kMaxFrameWidth, QStringLiteral("Wide"));
    if (!design)
        return 3;
    auto options = std::make_shared<const KTBatchProcessingOptions>(
        files, KTImageFileFormat::JPGFileFormat(),
        KTBatchProcessingTemplate::initWithExternalTemplate(
            design, QUrl::fromLocalFile(photos + QStringLiteral("/Wide.KTTemplate")), {library.moc(), nullptr}),
        KTImageScaling::defaultScaling(), QStringLiteral("framed_"), QString());
    KTBatchProcessingCoordinator coordinator;
    int written = -1;
    QObject::connect(&coordinator, &KTBatchProcessingCoordinator::processingFinished,
                     [&](int w, int, bool) { written = w; });
    QObject::connect(&coordinator, &KTBatchProcessingCoordinator::fileFailed, [](const QUrl &u, const QString &why) {
        std::fprintf(stderr, "failed: %s: %s\n", qPrintable(u.toLocalFile()), qPrintable(why));
    });
    platform::Error error;
    if (!coordinator.startBatchProcessingWithOptions(options, QUrl::fromLocalFile(out), &error))
        return 4;
    while (written < 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return written == files.size() ? 0 : 5;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir root;
    const QDir base = bench::profileFolder(root);
    bench::usePrivateProfile(base);
    const bool quick = bench::takeQuickFlag(argc, argv);
    QGuiApplication app(argc, argv);
    if (argc == 5 && QByteArray(argv[1]) == "--batch")
        return batchChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                          QString::fromLocal8Bit(argv[4]));
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QString program = bench::programUnderTest();
    if (program.isEmpty())
        return 1;
    const QStringList cores = qEnvironmentVariableIsSet("KANTELO_BENCH_TASKSET")
                                  ? QStringList{QStringLiteral("taskset"), QStringLiteral("-c"),
                                                qEnvironmentVariable("KANTELO_BENCH_TASKSET")}
                                  : QStringList();
    const QDir work(base.filePath(QStringLiteral("work")));
    const QString copy = work.filePath(QStringLiteral("framed.jpg"));
    const QString memory = work.filePath(QStringLiteral("memory.txt"));
    const QString said = work.filePath(QStringLiteral("said.txt"));
    const auto run = [&](const QString &design, const QString &from, double *ms, double *peakMb, QString *line) {
        QFile::remove(copy);
        QFile::copy(from, copy);
        const bench::Measured measured = bench::runMeasured(
            cores + QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                QStringLiteral("exec \"$0\" \"$1\" -process \"$2\" 2>\"$3\""), program,
                                QStringLiteral("-template=%1").arg(design), copy, said},
            memory);
        const int status = measured.status;
        *ms = measured.ms;
        *peakMb = measured.peakMb;
        QFile s(said);
        *line = s.open(QIODevice::ReadOnly) ? QString::fromUtf8(s.readAll()).trimmed() : QString();
        return status;
    };

    const QString walnut = QStringLiteral("Classic Walnut");
    const QString wide = QStringLiteral("Wide Walnut");
    std::vector<Row> rows;
    if (!quick) {
        rows.push_back({QStringLiteral("strip 20000 x 14"), walnut, QSize(20000, 14)});
        rows.push_back({QStringLiteral("strip 6000 x 30"), walnut, QSize(6000, 30)});
        rows.push_back({QStringLiteral("strip 4000 x 60"), walnut, QSize(4000, 60)});
    }
    rows.push_back({QStringLiteral("strip 10000 x 14"), walnut, QSize(10000, 14)});
    rows.push_back({QStringLiteral("small 300 x 200"), walnut, QSize(300, 200)});
    rows.push_back({QStringLiteral("wide mouldings 300 x 200"), wide, QSize(300, 200)});
    const QString ten = QStringLiteral("Ten Walnut");
    if (!quick) {
        rows.push_back({QStringLiteral("wide mouldings 1200 x 800"), wide, QSize(1200, 800)});
        rows.push_back({QStringLiteral("ten mouldings 6000 x 4000"), ten, QSize(6000, 4000)});
    }

    // The first run imports the built-in frames and designs: untimed.
    const QString first = work.filePath(QStringLiteral("first.jpg"));
    double ms = 0, peak = 0;
    QString line;
    if (!scenes::writeCameraPhoto(first, 300, 200) || run(walnut, first, &ms, &peak, &line) != 0) {
        std::printf("the first run failed: %s\n", qPrintable(line));
        return 1;
    }
    // The wide design: the built-in Walnut moulding five times, each 0.4 wide;
    // and ten of it, narrower.
    const QString folder = QDir(base.filePath(QStringLiteral("data"))).filePath(QStringLiteral("Kantelo"));
    {
        scenes::SceneLibrary library(folder);
        TemplatesStore templates(folder);
        platform::ManagedObjectContext *designs = templates.templatesManagedObjectContext();
        const std::pair<QString, std::shared_ptr<KTTemplate>> made[] = {
            {wide, walnutDesign(library, first, 5, KTMoldingFrameLayer::kMaxFrameWidth, wide)},
            {ten, walnutDesign(library, first, 10, 0.15, ten)}};
        for (const auto &[name, design] : made) {
            if (!design || !designs) {
                std::printf("the built-in Walnut moulding was not found\n");
                return 1;
            }
            Variation *variation = Variation::insertInManagedObjectContext(designs);
            variation->setName(name);
            variation->setData(design->dataForArchiving());
        }
        platform::Error error;
        if (!designs->save(&error)) {
            std::printf("the designs could not be saved\n");
            return 1;
        }
    }

    std::printf("%-28s %-16s %9s %9s  %s\n", "photo", "design", "seconds", "peak MB", "said");
    double result = 0;
    for (const Row &row : rows) {
        if (!only.isEmpty() && !row.name.contains(only))
            continue;
        const QString photo = work.filePath(QStringLiteral("%1x%2.jpg").arg(row.photo.width()).arg(row.photo.height()));
        if (!QFileInfo::exists(photo) && !scenes::writeCameraPhoto(photo, row.photo.width(), row.photo.height())) {
            std::printf("%s: the photo could not be written\n", qPrintable(row.name));
            return 1;
        }
        const int status = run(row.design, photo, &ms, &peak, &line);
        std::printf("%-28s %-16s %9.2f %9.0f  %s\n", qPrintable(row.name), qPrintable(row.design), ms / 1000, peak,
                    status == 0 ? "framed" : qPrintable(line.left(160)));
        std::fflush(stdout);
        if (status != 0)
            return 1;
        result = std::max(result, ms / 1000);
    }
    // A batch of four photos with the wide mouldings against four runs of
    // the program: the batch shares what its files prepare.
    if (only.isEmpty() || QStringLiteral("batch of four").contains(only)) {
        const QSize size = quick ? QSize(300, 200) : QSize(1200, 800);
        QDir photos(work.filePath(QStringLiteral("batch")));
        QDir out(work.filePath(QStringLiteral("batch-out")));
        photos.removeRecursively();
        out.removeRecursively();
        photos.mkpath(QStringLiteral("."));
        out.mkpath(QStringLiteral("."));
        double singles = 0;
        double singlesMs = 0;
        for (unsigned i = 0; i < 4; ++i) {
            const QString photo = photos.filePath(QStringLiteral("photo%1.jpg").arg(i));
            if (!scenes::writeCameraPhoto(photo, size.width(), size.height(), 20 + i)) {
                std::printf("batch: the photo could not be written\n");
                return 1;
            }
        }
        // Each run of the program frames a copy of one.
        for (unsigned i = 0; i < 4; ++i) {
            const QString photo = photos.filePath(QStringLiteral("photo%1.jpg").arg(i));
            QFile::remove(copy);
            QFile::copy(photo, copy);
            const bench::Measured measured = bench::runMeasured(
                cores
                    + QStringList{program, QStringLiteral("-template=%1").arg(wide), QStringLiteral("-process"), copy},
                memory);
            if (measured.status != 0) {
                std::printf("batch: a single run failed\n");
                return 1;
            }
            singles += measured.cpuMs;
            singlesMs += measured.ms;
        }
        const bench::Measured batch =
            bench::runMeasured(cores
                                   + QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("--batch"),
                                                 folder, photos.absolutePath(), out.absolutePath()},
                               memory);
        if (batch.status != 0) {
            std::printf("batch: the batch failed (%d)\n", batch.status);
            return 1;
        }
        std::printf("%-28s %-16s %9.2f %9.0f  processor %.2f s; four runs of the program: %.2f s, processor %.2f s\n",
                    "batch of four", qPrintable(wide), batch.ms / 1000, batch.peakMb, batch.cpuMs / 1000,
                    singlesMs / 1000, singles / 1000);
    }
    std::printf("result: %.2f s\n", result);
    return 0;
}
