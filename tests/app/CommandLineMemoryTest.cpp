// A command-line run short of memory: the real program, with a hook that
// fails its thread starts or one allocation.
#include "CommandLineTestSupport.h"

#include "commandline/KTCommandLineRun.h"

#include <gtest/gtest.h>

#include <QProcessEnvironment>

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
    // the run does their work itself.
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
