// A command-line run ended unasked: the real program, with a hook that
// aborts it, stops Qt or throws where nothing catches, as the framed photo
// waits beside the photo to take its place, or as it does.
#include "CommandLineTestSupport.h"

#include "commandline/KTCommandLineRun.h"

#include <gtest/gtest.h>

#include <QProcessEnvironment>

#include <csignal>

TEST(CommandLineAbort, ARunThatAbortsSaysWhyLeavesThePhotoAsItWasAndNothingBesideIt)
{
    const QString dir = apptest::freshDir();
    const QString photo = apptest::writePhoto(dir, "photo.jpg", QSize(600, 400));
    const QByteArray before = testsupport::readBytes(QFile::encodeName(photo));
    QProcessEnvironment environment = apptest::profileEnvironment(apptest::freshDir());
    // Through a shell, which shows the status the run ended with.
    const auto frame = [&](const char *ending) {
        environment.insert(KTCommandLineRun::kAbortVariable, ending);
        return testsupport::runProgram({"/bin/sh", "-c", "\"$@\"; echo $?", "sh", KANTELO_BINARY,
                                        "-template=Classic Walnut", "-process", QFile::encodeName(photo)},
                                       environment.toStringList());
    };
    const QByteArray aborted = QByteArray::number(128 + SIGABRT);
    const auto files = [&] {
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(" ").toStdString();
    };
    const std::pair<const char *, QString> endings[] = {
        {"abort", QString::fromUtf8(KTCommandLineRun::kAborted).arg(photo)},
        {"exception", QString::fromUtf8(KTCommandLineRun::kUnhandledError)
                          .arg(photo, QStringLiteral("std::runtime_error: thrown for a test"))},
        {"fatal", QStringLiteral("Stopped for a test.")},
    };
    for (const auto &[ending, told] : endings) {
        const testsupport::ProgramRun run = frame(ending);
        const QString errors = QString::fromLocal8Bit(run.err);
        EXPECT_EQ(run.out.trimmed(), aborted) << ending << ": " << errors.toStdString();
        EXPECT_EQ(errors.count("ERROR:"), 1) << ending << ": " << errors.toStdString();
        EXPECT_TRUE(errors.contains("ERROR: " + told + '\n')) << ending << ": " << errors.toStdString();
        EXPECT_EQ(testsupport::readBytes(QFile::encodeName(photo)), before) << ending;
        EXPECT_EQ(files(), "photo.jpg") << ending;
    }
    // Aborted as the framed photo takes the photo's place: it is framed, and
    // the line says so.
    const testsupport::ProgramRun swapped = frame("swapped");
    const QString errors = QString::fromLocal8Bit(swapped.err);
    EXPECT_EQ(swapped.out.trimmed(), aborted) << errors.toStdString();
    EXPECT_FALSE(errors.contains("ERROR:")) << errors.toStdString();
    EXPECT_TRUE(errors.contains("Warning: " + QString::fromUtf8(KTCommandLineRun::kAbortedAfterFraming).arg(photo)))
        << errors.toStdString();
    EXPECT_NE(testsupport::readBytes(QFile::encodeName(photo)), before);
    EXPECT_EQ(files(), "photo.jpg");
}
