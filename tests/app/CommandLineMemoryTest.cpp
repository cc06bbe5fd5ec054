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
    const QString photo = apptest::writePhoto(dir, "photo.jpg", QSize(600, 400));
    const QByteArray before = testsupport::readBytes(QFile::encodeName(photo));
    const QString profile = apptest::freshDir();
    QProcessEnvironment environment = apptest::profileEnvironment(profile);
    const auto frame = [&](const char *failing) {
        environment.insert(KTCommandLineRun::kFailAllocationVariable, failing);
        return testsupport::runProgram({KANTELO_BINARY, "-template=Classic Walnut", "-process", QFile::encodeName(photo)},
                                       environment.toStringList());
    };
    // No thread of ours starts, that of the first start's import included:
    // the run does their work itself, a photo decoded a piece at a time as
    // it is drawn too.
    const testsupport::ProgramRun unthreaded = frame("threads");
    EXPECT_EQ(unthreaded.exitCode, 0) << unthreaded.err.toStdString();
    const QByteArray framed = testsupport::readBytes(QFile::encodeName(photo));
    EXPECT_NE(framed, before);
    const QString large = apptest::writePhoto(dir, "large.jpg", QSize(3000, 2000));
    environment.insert(KTCommandLineRun::kFailAllocationVariable, "threads");
    const testsupport::ProgramRun pieces = testsupport::runProgram(
        {KANTELO_BINARY, "-template=Classic Walnut", "-process", QFile::encodeName(large)}, environment.toStringList());
    EXPECT_EQ(pieces.exitCode, 0) << pieces.err.toStdString();
    QFile::remove(large);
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

// Under a limit on the user's processes (ulimit -u) the threads a run starts
// may not start: it frames the photo all the same, or, when not one thread
// can be had, refuses saying so, and never waits for ever.
using apptest::CommandLineRun;
using apptest::Outcome;

TEST_F(CommandLineRun, AFewOrNoThreadsAllowedFrameThePhotoOrRefuseNeverHang)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a run as another user, whose processes are counted, needs root";
    // A user of its own: the limit counts every process of the user, other tests' too.
    constexpr uid_t kOther = 61068;
    const QString profile = apptest::freshDir();
    const QString dir = apptest::freshDir();
    ASSERT_EQ(::chmod(QFile::encodeName(testsupport::scratchDir()).constData(), 0711), 0);
    ASSERT_EQ(::chown(QFile::encodeName(dir).constData(), kOther, kOther), 0);
    QList<QByteArray> homes;
    for (const char *sub : {"config", "data", "cache", "runtime", "home"})
        homes << QFile::encodeName(profile + '/' + sub);
    environmentIn(profile); // makes them
    const auto asOther = [homes](rlim_t processes) {
        return [homes, processes] {
            for (const QByteArray &home : homes) {
                if (::chown(home.constData(), kOther, kOther) != 0)
                    ::_exit(77);
            }
            const rlimit limit{processes, processes};
            if ((processes != RLIM_INFINITY && ::setrlimit(RLIMIT_NPROC, &limit) != 0) || ::setgroups(0, nullptr) != 0
                || ::setgid(kOther) != 0 || ::setuid(kOther) != 0)
                ::_exit(77);
        };
    };
    // The first start's import, unlimited.
    const QString first = apptest::writePhoto(dir, "first.jpg");
    ASSERT_EQ(::chown(QFile::encodeName(first).constData(), kOther, kOther), 0);
    const Outcome warm = kantelo({"-template=Classic Walnut", "-process", first}, profile, asOther(RLIM_INFINITY));
    if (warm.exitCode == 77)
        GTEST_SKIP() << "no other user to run as here";
    ASSERT_EQ(warm.exitCode, 0) << warm.errors.toStdString();
    for (const rlim_t processes : {1, 3, 5, 8}) {
        for (int run = 0; run < 2; ++run) {
            const QString photo = apptest::writePhoto(dir, "photo.jpg", QSize(3000, 2000));
            ASSERT_EQ(::chown(QFile::encodeName(photo).constData(), kOther, kOther), 0);
            const QByteArray before = digest(photo);
            const Outcome limited = kantelo({"-template=Classic Walnut", "-process", photo}, profile, asOther(processes));
            ASSERT_TRUE(limited.finished) << processes << " processes: still running";
            // The run itself is one of the user's processes: with one, no thread starts.
            if (limited.exitCode == 0 && processes > 1)
                continue;
            EXPECT_EQ(limited.exitCode, KTCommandLineRun::kFailureStatus) << limited.errors.toStdString();
            EXPECT_TRUE(limited.errors.contains(QString::fromUtf8(KTCommandLineRun::kNoThreads)))
                << limited.errors.toStdString();
            EXPECT_EQ(limited.errorLines(), 1) << limited.errors.toStdString();
            EXPECT_EQ(digest(photo), before);
        }
    }
}
