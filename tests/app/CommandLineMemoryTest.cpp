// A command-line run whose memory runs out where it can be caught: the real
// program, with a hook that makes one allocation fail.
#include "AppTestSupport.h"

#include "commandline/KTCommandLineRun.h"

#include <gtest/gtest.h>

#include <QProcessEnvironment>

TEST(CommandLineMemory, MemoryRunningOutOnTheMainThreadOrInAPoolJobRefusesAndLeavesThePhoto)
{
    const QString dir = apptest::freshDir();
    const QString photo = apptest::writePhoto(dir, "photo.jpg", QSize(600, 400));
    const QByteArray before = testsupport::readBytes(QFile::encodeName(photo));
    const QString profile = apptest::freshDir();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *sub : {"cache", "config", "data", "runtime", "home"}) {
        QDir().mkpath(profile + '/' + sub);
        QFile::setPermissions(profile + '/' + sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    for (const char *sub : {"CACHE", "CONFIG", "DATA"})
        environment.insert(QStringLiteral("XDG_%1_HOME").arg(sub), profile + '/' + QString::fromLatin1(sub).toLower());
    environment.insert("XDG_RUNTIME_DIR", profile + "/runtime");
    environment.insert("HOME", profile + "/home");
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    for (const char *where : {"main", "pool"}) {
        environment.insert(KTCommandLineRun::kFailAllocationVariable, where);
        const testsupport::ProgramRun run = testsupport::runProgram(
            {KANTELO_BINARY, "-template=Classic Walnut", "-process", QFile::encodeName(photo)},
            environment.toStringList());
        const QString errors = QString::fromLocal8Bit(run.err);
        EXPECT_EQ(run.exitCode, KTCommandLineRun::kFailureStatus) << where << ": " << errors.toStdString();
        EXPECT_EQ(errors.count("ERROR:"), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QString::fromUtf8(KTCommandLineRun::kOutOfMemory).arg(photo)))
            << errors.toStdString();
        EXPECT_EQ(testsupport::readBytes(QFile::encodeName(photo)), before);
        EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"photo.jpg"});
    }
}
