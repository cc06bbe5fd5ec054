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
//
// KANTELO_PROGRAM runs another build of the program; KANTELO_BENCH_PROFILE
// keeps the profile and photos in that folder; KANTELO_BENCH_TASKSET
// (a list of cores) runs it on those cores only. A name given picks the rows
// whose names hold it. --quick: a strip, the small photo and the wide
// mouldings round it.
#include "bench/Processes.h"
#include "bench/Profile.h"
#include "bench/Quick.h"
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

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir root;
    const QDir base = bench::profileFolder(root);
    bench::usePrivateProfile(base);
    const bool quick = bench::takeQuickFlag(argc, argv);
    QGuiApplication app(argc, argv);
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
    if (!quick)
        rows.push_back({QStringLiteral("wide mouldings 1200 x 800"), wide, QSize(1200, 800)});

    // The first run imports the built-in frames and designs: untimed.
    const QString first = work.filePath(QStringLiteral("first.jpg"));
    double ms = 0, peak = 0;
    QString line;
    if (!scenes::writeCameraPhoto(first, 300, 200) || run(walnut, first, &ms, &peak, &line) != 0) {
        std::printf("the first run failed: %s\n", qPrintable(line));
        return 1;
    }
    {
        // The wide design: the built-in Walnut moulding five times, each 0.4 wide.
        const QString folder = QDir(base.filePath(QStringLiteral("data"))).filePath(QStringLiteral("Kantelo"));
        scenes::SceneLibrary library(folder);
        Frame *frame = nullptr;
        for (Frame *f : library.moc()->fetchObjects<Frame>())
            frame = f->name() == QStringLiteral("Walnut") ? f : frame;
        auto layer = frame ? std::dynamic_pointer_cast<KTMoldingFrameLayer>(KTFrameLayer::frameLayerFromFrame(frame))
                           : nullptr;
        TemplatesStore templates(folder);
        platform::ManagedObjectContext *designs = templates.templatesManagedObjectContext();
        if (!layer || !designs) {
            std::printf("the built-in Walnut moulding was not found\n");
            return 1;
        }
        layer->setFrameWidth(KTMoldingFrameLayer::kMaxFrameWidth);
        auto design = std::make_shared<KTTemplate>();
        design->importImage(QUrl::fromLocalFile(first));
        for (int i = 0; i < 5; ++i)
            design->addTopmostFrameLayer(std::static_pointer_cast<KTFrameLayer>(layer->copyForRendering()));
        design->setName(wide);
        Variation *variation = Variation::insertInManagedObjectContext(designs);
        variation->setName(wide);
        variation->setData(design->dataForArchiving());
        platform::Error error;
        if (!designs->save(&error)) {
            std::printf("the wide design could not be saved\n");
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
    std::printf("result: %.2f s\n", result);
    return 0;
}
