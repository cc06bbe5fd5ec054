// A command-line run short of memory: the real program, with a hook that
// fails its thread starts or one allocation.
#include "CommandLineTestSupport.h"

#include "commandline/KTCommandLineRun.h"

#include <gtest/gtest.h>

#include <QImageReader>
#include <QProcessEnvironment>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(CommandLineMemory, ThreadsThatDontStartAreDoneWithoutAndMemoryRunningOutRefusesLeavingThePhoto)
{
    const QString dir = apptest::freshDir();
    const QString photo = apptest::writePhoto(dir, "photo.jpg", QSize(3000, 2000));
    const QByteArray before = testsupport::readBytes(QFile::encodeName(photo));
    const QString profile = apptest::freshDir();
    QProcessEnvironment environment = apptest::profileEnvironment(profile);
    const auto frame = [&](const char *failing) {
        environment.insert(KTCommandLineRun::kFailAllocationVariable, failing);
        return testsupport::runProgram({KANTELO_BINARY, "-template=Classic Walnut", "-process", QFile::encodeName(photo)},
                                       environment.toStringList());
    };
    // No thread of ours starts, that of the first start's import included:
    // the run does their work itself, decoding the photo a piece at a time
    // as it is drawn too.
    const testsupport::ProgramRun unthreaded = frame("threads");
    EXPECT_EQ(unthreaded.exitCode, 0) << unthreaded.err.toStdString();
    const QByteArray framed = testsupport::readBytes(QFile::encodeName(photo));
    EXPECT_NE(framed, before);
    for (const char *where : {"main", "thread", "pool"}) {
        const testsupport::ProgramRun run = frame(where);
        const QString errors = QString::fromLocal8Bit(run.err);
        EXPECT_EQ(run.exitCode, KTCommandLineRun::kFailureStatus) << where << ": " << errors.toStdString();
        EXPECT_EQ(errors.count("ERROR:"), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QString::fromUtf8(KTCommandLineRun::kOutOfMemory).arg(photo)))
            << errors.toStdString();
        EXPECT_EQ(testsupport::readBytes(QFile::encodeName(photo)), framed);
        EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"photo.jpg"});
    }
    // As the framed photo takes the photo's place: it is told framed, as it
    // is, and the photo it replaced is not left where the next run clears it.
    const testsupport::ProgramRun swapped = frame("swap");
    EXPECT_EQ(swapped.exitCode, 0) << swapped.err.toStdString();
    EXPECT_FALSE(swapped.err.contains("ERROR:")) << swapped.err.toStdString();
    EXPECT_NE(testsupport::readBytes(QFile::encodeName(photo)), framed);
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"photo.jpg"});
}

// Memory that runs out as the photo's metadata is read refuses the run: it
// was taken for damaged metadata, dropped, and a photo its EXIF turns a
// quarter was framed sideways over itself, told done.
TEST(CommandLineMemory, MemoryRunningOutAsTheMetadataIsReadRefusesLeavingThePhoto)
{
    const QString dir = apptest::freshDir();
    const QString photo = apptest::writePhoto(dir, "turned.jpg", QSize(600, 400));
    QByteArray bytes = testsupport::readBytes(QFile::encodeName(photo));
    // EXIF of one entry after the start of image: orientation 6.
    bytes.insert(2, QByteArray("\xFF\xE1\x00\x22" "Exif\0\0" "MM\x00\x2A\x00\x00\x00\x08"
                               "\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00\x00\x00\x00\x00", 36));
    QFile file(photo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    QProcessEnvironment environment = apptest::profileEnvironment(apptest::freshDir());
    const QList<QByteArray> arguments{KANTELO_BINARY, "-template=Classic Walnut", "-process", QFile::encodeName(photo)};
    environment.insert(KTCommandLineRun::kFailAllocationVariable, "metadata");
    const testsupport::ProgramRun refused = testsupport::runProgram(arguments, environment.toStringList());
    const QString errors = QString::fromLocal8Bit(refused.err);
    EXPECT_EQ(refused.exitCode, KTCommandLineRun::kFailureStatus) << errors.toStdString();
    EXPECT_EQ(errors.count("ERROR:"), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QString::fromUtf8(KTCommandLineRun::kOutOfMemory).arg(photo))) << errors.toStdString();
    EXPECT_EQ(testsupport::readBytes(QFile::encodeName(photo)), bytes);
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"turned.jpg"});
    // With the memory it needs, it is framed upright.
    environment.remove(KTCommandLineRun::kFailAllocationVariable);
    ASSERT_EQ(testsupport::runProgram(arguments, environment.toStringList()).exitCode, 0);
    const QSize size = QImageReader(photo).size();
    EXPECT_GT(size.height(), size.width());
}

#ifdef FAILING_ALLOCATIONS
// Memory that runs out at any moment of a run, from the start on, as a
// library preloaded into the program makes it: the photo is framed, or left
// as it was with one "ERROR:" line that names it. An abort or a crash (a
// library's, where an allocation failed) said nothing, or named no photo.
TEST(CommandLineMemory, MemoryRunningOutAnywhereIsToldOnceNamingThePhoto)
{
    const QString dir = apptest::freshDir();
    const QString profile = apptest::freshDir();
    const QString photo = apptest::writePhoto(dir, "photo.jpg", QSize(1500, 1000));
    const QByteArray original = testsupport::readBytes(QFile::encodeName(photo));
    const auto putBack = [&] {
        QFile file(photo);
        return file.open(QIODevice::WriteOnly) && file.write(original) == original.size();
    };
    QProcessEnvironment environment = apptest::profileEnvironment(profile);
    const QList<QByteArray> arguments{KANTELO_BINARY, "-template=Classic Walnut", "-process", QFile::encodeName(photo)};
    // The first start imports the library; the next counts what a run allocates.
    ASSERT_EQ(testsupport::runProgram(arguments, environment.toStringList()).exitCode, 0);
    const QSize framed = QImageReader(photo).size();
    ASSERT_TRUE(putBack());
    environment.insert("LD_PRELOAD", FAILING_ALLOCATIONS);
    environment.insert("FAIL_ALLOCATION_REPORT", profile + "/count");
    ASSERT_EQ(testsupport::runProgram(arguments, environment.toStringList()).exitCode, 0);
    QFile count(profile + "/count");
    ASSERT_TRUE(count.open(QIODevice::ReadOnly));
    const qint64 allocations = count.readAll().trimmed().toLongLong();
    ASSERT_GT(allocations, 1000);
    environment.remove("FAIL_ALLOCATION_REPORT");
    for (int step = 1; step <= 10; ++step) {
        ASSERT_TRUE(putBack());
        environment.insert("FAIL_ALLOCATION_AT", QString::number(allocations * step / 11));
        environment.insert("FAIL_ALLOCATION_MODE", step % 3 ? "after" : "once");
        const testsupport::ProgramRun run = testsupport::runProgram(arguments, environment.toStringList());
        const QString errors = QString::fromLocal8Bit(run.err);
        const std::string said = std::to_string(step) + ": " + errors.toStdString();
        if (testsupport::readBytes(QFile::encodeName(photo)) == original) {
            EXPECT_NE(run.exitCode, 0) << said;
            EXPECT_EQ(errors.count("ERROR:"), 1) << said;
            EXPECT_TRUE(errors.contains(QStringLiteral("ERROR: “%1”").arg(photo))) << said;
        } else {
            EXPECT_FALSE(errors.contains("ERROR:")) << said;
            EXPECT_EQ(QImageReader(photo).size(), framed) << said;
        }
    }
}
#endif

using apptest::CommandLineRun;
using apptest::Outcome;

// Under a limit on the user's processes (ulimit -u) the threads a run starts
// may not start: it frames the photo all the same, or, when not one thread
// can be had, refuses saying so, and never waits for ever.
TEST_F(CommandLineRun, AFewOrNoThreadsAllowedFrameThePhotoOrRefuseNeverHang)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a run as another user, whose processes are counted, needs root";
    const OwnUserFolders folders;
    ASSERT_TRUE(folders.passable.isValid());
    for (const rlim_t processes : {RLIM_INFINITY, rlim_t(1), rlim_t(3), rlim_t(5), rlim_t(8)}) {
        const QString photo = apptest::writePhoto(folders.photos, "photo.jpg", QSize(3000, 2000));
        const QByteArray before = digest(photo);
        const Outcome run = frameAsUserOfItsOwn(folders, photo, processes);
        if (run.exitCode == apptest::kNoUserToRunAs)
            GTEST_SKIP() << "no other user to run as here";
        ASSERT_TRUE(run.notStarted.isEmpty()) << processes << " processes: " << run.notStarted.toStdString();
        ASSERT_TRUE(run.finished) << processes << " processes: still running";
        // The first, unlimited, makes the profile. With one process, the run itself, no thread starts.
        if (run.exitCode == 0 && processes != 1)
            continue;
        EXPECT_EQ(run.exitCode, KTCommandLineRun::kFailureStatus) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(QString::fromUtf8(KTCommandLineRun::kNoThreads))) << run.errors.toStdString();
        EXPECT_EQ(digest(photo), before);
    }
}
