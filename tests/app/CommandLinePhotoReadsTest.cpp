// What a command-line run reads of its photo: the real program, watched
// through the kernel's notices of the photo's file being opened.
#include "CommandLineTestSupport.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

using apptest::CommandLineRun;
using apptest::Outcome;

namespace {

// The times the file was opened while `run` ran. Its closings are watched
// too: the kernel tells a notice like the one before it only once.
int opensDuring(const QString &path, const std::function<void()> &run)
{
    const int notices = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(inotify_add_watch(notices, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE), 0);
    run();
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(notices, buffer, sizeof buffer)) > 0;) {
        for (char *at = buffer; at < buffer + got;) {
            const auto *notice = reinterpret_cast<const inotify_event *>(at);
            opens += (notice->mask & IN_OPEN) != 0;
            at += sizeof(inotify_event) + notice->len;
        }
    }
    ::close(notices);
    return opens;
}

} // namespace

// Its type from its first bytes, its header once for every question asked
// of it, and its bytes, for each kind written back, and once framed, its
// bytes again as the framed file takes its name, to be sure they are those
// read; a photo too deep to be written back is read too, as its damage or
// size would be told first. What each says and leaves is as before.
TEST_F(CommandLineRun, EachKindOfPhotoIsOpenedForItsTypeItsHeaderOnceAndItsBytes)
{
    const QString dir = apptest::freshDir();
    const QString jpeg = apptest::writePhoto(dir, "photo.jpg", QSize(300, 200));
    struct Kind {
        const char *name;
        QStringList made; // by ImageMagick, from these
        int opens;
        const char *said; // on its one ERROR line; framed when null
    };
    // Sixteen bits of a colour that eight don't hold.
    const QStringList deep = {"-size", "300x200", "xc:rgb(20.1%,30.2%,40.3%)", "-depth", "16"};
    const Kind kinds[] = {
        {"photo.jpg", {}, 4, nullptr},
        {"photo.png", {jpeg}, 4, nullptr},
        {"photo.tif", {jpeg}, 4, nullptr},
        {"cmyk.tif", {jpeg, "-colorspace", "CMYK"}, 4, nullptr},
        {"photo.psd", {jpeg}, 4, nullptr},
        {"deep.png", deep, 3, "16 bits a channel"},
        {"deep.tif", deep, 3, "16 bits a channel"},
        {"deep.psd", deep, 3, "16 bits a channel"},
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        const QString path = dir + '/' + kind.name;
        if (!kind.made.isEmpty())
            ASSERT_EQ(testsupport::runProgram("convert", kind.made + QStringList{path}).exitCode, 0);
        const QByteArray before = digest(path);
        Outcome run;
        EXPECT_EQ(opensDuring(path, [&] { run = kantelo({"-template=Gallery White", "-process", path}); }), kind.opens);
        EXPECT_EQ(run.exitCode, kind.said ? 1 : 0) << run.errors.toStdString();
        EXPECT_EQ(run.errorLines(), kind.said ? 1 : 0) << run.errors.toStdString();
        if (kind.said)
            EXPECT_TRUE(run.errors.contains(kind.said)) << run.errors.toStdString();
        EXPECT_EQ(digest(path) == before, kind.said != nullptr);
    }
}
