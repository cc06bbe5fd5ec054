// A picture written over a file in place: whatever the name, and the old
// file's owner, group, mode and extended attributes kept.
#include "support/TestSupport.h"

#include "platform/FileBytes.h"
#include "platform/Log.h"
#include "platform/ReplacingFile.h"
#include "platform/TemporaryNames.h"
#include "platform/TypeTable.h"
#include "platform/codec/ExportMetadata.h"
#include "platform/codec/ImageEncoder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QUuid>

#include <atomic>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <pthread.h>
#include <sched.h>
#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace platform;

namespace {

QString freshDir()
{
    const QString dir = testsupport::scratchDir() + '/' + QUuid::createUuid().toString(QUuid::Id128);
    QDir().mkpath(dir);
    return dir;
}

bool writePng(const QString &path, const QColor &colour, Error *error = nullptr)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    return ImageEncoder::writeToFile(path, image, TypeTable::kPNG, ExportMetadata(), std::nullopt, error);
}

} // namespace

TEST(ReplacingFiles, NamesOfTheLongestLengthsAreReplacedLikeAnyOther)
{
    const QString dir = freshDir();
    for (int length : {249, 255}) {
        const QString path = dir + '/' + QString(length - 4, QLatin1Char('n')) + ".png";
        ASSERT_TRUE(writePng(path, Qt::red));
        Error error;
        EXPECT_TRUE(writePng(path, Qt::blue, &error)) << length << ": " << error.description.toStdString();
        EXPECT_EQ(QImage(path).pixelColor(3, 3), QColor(Qt::blue));
    }
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 2) << "nothing left beside them";
}

TEST(ReplacingFiles, TheNewFileKeepsTheOwnerGroupModeAndAttributesAndOtherNamesKeepTheOldPicture)
{
    const QString dir = freshDir();
    const QString path = dir + "/shared.png";
    const QByteArray native = QFile::encodeName(path);
    ASSERT_TRUE(writePng(path, Qt::red));
    // As root another user's file; otherwise a second group of the user's, if any.
    uid_t owner = ::geteuid();
    gid_t group = ::getegid();
    if (owner == 0) {
        owner = 1234;
        group = 1235;
    } else {
        gid_t groups[64];
        const int count = ::getgroups(64, groups);
        for (int i = 0; i < count; ++i)
            group = groups[i] != ::getegid() ? groups[i] : group;
    }
    ASSERT_EQ(::chown(native.constData(), owner, group), 0);
    // Wider than the usual umask lets a new file be.
    ASSERT_EQ(::chmod(native.constData(), 0666), 0);
    const bool attributes = ::setxattr(native.constData(), "user.rating", "5", 1, 0) == 0;
    ASSERT_EQ(::link(native.constData(), QFile::encodeName(dir + "/other.png").constData()), 0);

    ASSERT_TRUE(writePng(path, Qt::blue));
    EXPECT_EQ(QImage(path).pixelColor(3, 3), QColor(Qt::blue));
    struct stat st;
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    char value[4] = {};
    if (attributes) {
        EXPECT_EQ(::getxattr(native.constData(), "user.rating", value, sizeof value), 1);
        EXPECT_EQ(value[0], '5');
    }
    // Replaced whole or not at all: the file's other name keeps the old picture.
    EXPECT_EQ(QImage(dir + "/other.png").pixelColor(3, 3), QColor(Qt::red));
}

// A disk mounted read-only says so; making the file writable would not help.
TEST(ReplacingFiles, AFileOnAReadOnlyDiskSaysTheDiskIsReadOnly)
{
    const QString dir = freshDir();
    const QString path = dir + "/card.png";
    ASSERT_TRUE(writePng(path, Qt::red));
    const QByteArray at = QFile::encodeName(dir);
    bool mounted = false;
    Error error;
    // A thread's own mount namespace: the rest of the process never sees the mount.
    std::thread([&] {
        mounted = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                  && ::mount(at.constData(), at.constData(), nullptr, MS_BIND, nullptr) == 0
                  && ::mount(nullptr, at.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        if (mounted)
            writePng(path, Qt::blue, &error);
    }).join();
    if (!mounted)
        GTEST_SKIP() << "no mount of our own here (not root)";
    EXPECT_TRUE(error.description.contains("is read-only. Save to another disk")) << error.description.toStdString();
    EXPECT_FALSE(error.description.contains("Make it writable")) << error.description.toStdString();
    EXPECT_EQ(QImage(path).pixelColor(3, 3), QColor(Qt::red));
}

// What another program puts at the name after the file was read is its own.
TEST(ReplacingFiles, OnlyTheFileThatWasReadIsReplaced)
{
    const QString dir = freshDir();
    const QString path = dir + "/photo.png";
    const QByteArray native = QFile::encodeName(path);
    const auto readNow = [&] {
        FileIdentity read;
        EXPECT_TRUE(FileBytes::read(path, -1, &read).ok());
        return read;
    };
    const auto replaceWith = [&](const FileIdentity &read, const std::function<void()> &meanwhile) {
        ReplacingFile file(path);
        file.replaceOnlyWhatWasRead(read);
        if (!file.open(QIODevice::WriteOnly))
            return file.failure();
        file.write("framed");
        meanwhile();
        return file.commit() ? QString() : file.failure();
    };
    const auto other = [&] { return QFileInfo(path).size(); };
    ASSERT_TRUE(writePng(path, Qt::red));
    // Moved over it between the open and the replace.
    QString why = replaceWith(readNow(), [&] { ASSERT_TRUE(writePng(path, Qt::green)); });
    EXPECT_TRUE(why.contains("another program replaced or changed it")) << why.toStdString();
    EXPECT_EQ(QImage(path).pixelColor(3, 3), QColor(Qt::green));
    // Rewritten in place before the open, or deleted.
    const FileIdentity read = readNow();
    QFile rewrite(path);
    ASSERT_TRUE(rewrite.open(QIODevice::WriteOnly | QIODevice::Append));
    rewrite.write("x");
    rewrite.close();
    const qint64 rewritten = other();
    why = replaceWith(read, [] {});
    EXPECT_TRUE(why.contains("another program replaced or changed it")) << why.toStdString();
    EXPECT_EQ(other(), rewritten);
    const FileIdentity gone = readNow();
    ASSERT_EQ(::unlink(native.constData()), 0);
    why = replaceWith(gone, [] {});
    EXPECT_TRUE(why.contains("moved or deleted")) << why.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path)) << "nothing is written in its place";
    // As it was read, it is replaced.
    ASSERT_TRUE(writePng(path, Qt::red));
    EXPECT_EQ(replaceWith(readNow(), [] {}), QString());
    EXPECT_EQ(other(), 6);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"photo.png"});
}

// When another program's change lands: before the new file is begun, while
// it is written, or after the last look, as the two files trade names.
enum class Moment { Before, WhileWritten, AtTheTrade };

// "framed" over `path` if it is still the file read before `meanwhile`; why not otherwise.
QString replaceAfter(const QString &path, const std::function<void()> &meanwhile, Moment when = Moment::Before)
{
    FileIdentity read;
    EXPECT_TRUE(FileBytes::read(path, -1, &read).ok());
    if (when == Moment::Before)
        meanwhile();
    ReplacingFile file(path);
    file.replaceOnlyWhatWasRead(read);
    if (file.open(QIODevice::WriteOnly))
        file.write("framed");
    if (when == Moment::WhileWritten)
        meanwhile();
    if (when == Moment::AtTheTrade)
        ReplacingFile::setSwapHook([&](bool swapped) {
            if (!swapped)
                meanwhile();
        });
    const bool committed = file.commit();
    if (when == Moment::AtTheTrade)
        ReplacingFile::setSwapHook({});
    return committed ? QString() : file.failure();
}

// A rewrite in place whose time is put back (`touch -r`, a tagger keeping
// times) moves only the change time, as a mode set as it is, an attribute
// or the access time do: the bytes tell them apart, at the trade too.
TEST(ReplacingFiles, ARewriteWhoseTimeWasPutBackIsLeftThoughAModeAttributeOrAccessIsNoChange)
{
    const QString dir = freshDir(), path = dir + "/photo.png";
    const QByteArray native = QFile::encodeName(path);
    const timespec accessed[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    const std::function<void()> harmless[] = {
        [&] { ASSERT_EQ(::chmod(native.constData(), 0644), 0); },
        [&] { ASSERT_EQ(::setxattr(native.constData(), "user.seen", "1", 1, 0), 0); },
        [&] { ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), accessed, 0), 0); }};
    const auto rewrite = [&] {
        struct stat before {};
        ASSERT_EQ(::stat(native.constData(), &before), 0);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.seek(20) && file.write("edited") == 6);
        file.close();
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
    };
    for (const Moment when : {Moment::Before, Moment::WhileWritten, Moment::AtTheTrade}) {
        ASSERT_TRUE(writePng(path, Qt::red));
        const QString why = replaceAfter(path, rewrite, when);
        EXPECT_TRUE(why.contains("another program replaced or changed it")) << int(when);
        EXPECT_EQ(testsupport::readBytes(native).mid(20, 6), "edited") << int(when);
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"photo.png"}) << int(when);
        for (const auto &change : harmless) {
            ASSERT_TRUE(writePng(path, Qt::red));
            EXPECT_EQ(replaceAfter(path, change, when), QString()) << int(when);
        }
    }
}

// A copy moved over `path`, as a sync tool does: the same size and time, another inode.
void putCopyOver(const QString &path)
{
    ASSERT_TRUE(testsupport::runProgram("cp", {"-p", path, path + ".new"}).succeeded());
    ASSERT_EQ(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
}

// A card gives a photo another inode number once the system let it go from
// its cache: there the same size and time stand in for the number.
TEST(ReplacingFiles, APhotoOnACardIsTheOneReadThoughItsInodeNumberChanged)
{
    const QString path = freshDir() + "/photo.png";
    ASSERT_TRUE(writePng(path, Qt::red));
    for (const bool card : {true, false}) {
        FileIdentity::treatAsNumberedAnew(card ? FileIdentity::ofPath(QFile::encodeName(path).constData()).device : dev_t(-1));
        EXPECT_EQ(replaceAfter(path, [&] { putCopyOver(path); }).isEmpty(), card);
    }
}

// Traded for the new file, another program's file that cannot be traded
// back goes where no run clears it, and the message says where and what the
// name holds.
TEST(ReplacingFiles, AnotherProgramsFileThatCannotGoBackIsKeptUnderItsNameOrOneBeside)
{
    const QString dir = freshDir(), path = dir + "/photo.png";
    const auto attempt = [&](const std::function<void(int fd)> &afterSwap) {
        ReplacingFile::setSwapHook([&](bool swapped) {
            const int fd = swapped ? ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC) : -1;
            swapped ? afterSwap(fd) : putCopyOver(path);
            ::close(fd);
        });
        const QString why = replaceAfter(path, [] {});
        ReplacingFile::setSwapHook({});
        return why;
    };
    // The new file was taken from the name: theirs goes back under it.
    ASSERT_TRUE(writePng(path, Qt::red));
    EXPECT_TRUE(attempt([&](int) { QFile::remove(path); }).contains("another program replaced"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"photo.png"});
    EXPECT_EQ(QImage(path).pixelColor(3, 3), QColor(Qt::red));
    // The name can't be traded (marked immutable meanwhile): theirs goes
    // beside it, under a name with letters once a hundred are taken, or
    // where it can't be renamed at all (marked too), stays.
    const auto mark = [](const QString &file, int flags) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        const bool marked = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return marked;
    };
    for (int taken = 2; taken <= 100; ++taken)
        QFile(dir + QStringLiteral("/photo (another program's %1).png").arg(taken)).open(QIODevice::WriteOnly);
    const QString lettered = QStringLiteral("photo (another program's %1).png").arg(QString(8, '?'));
    for (const QString &kept :
         {QStringLiteral("photo (another program's).png"), lettered, QStringLiteral(".kantelo-kept-*")}) {
        const auto theirs = [&] { return QDir(dir).entryList({kept}, QDir::Files | QDir::Hidden).value(0); };
        bool marked = false;
        const QString why = attempt([&](int) {
            marked =
                mark(path, FS_IMMUTABLE_FL) && (!kept.startsWith('.') || mark(dir + '/' + theirs(), FS_IMMUTABLE_FL));
        });
        if (!marked)
            GTEST_SKIP() << "the disk keeps no immutable mark";
        for (const QString &file : {path, dir + '/' + theirs()})
            mark(file, 0);
        EXPECT_TRUE(why.contains(path + "” now holds the new picture")) << why.toStdString();
        EXPECT_TRUE(why.contains("so it is now “" + theirs() + "” beside it")) << why.toStdString();
        EXPECT_EQ(TemporaryNames::ownerOf(QFile::encodeName(theirs()).constData()), 0) << "no run clears it";
        EXPECT_EQ(QImage(dir + '/' + theirs()).pixelColor(3, 3), QColor(Qt::red));
        ASSERT_TRUE(writePng(path, Qt::red));
    }
}

TEST(ReplacingFiles, LinksLeadAsTheKernelLetsThemAndNamesNeedNotBeUtf8)
{
    const QString dir = freshDir();
    const QByteArray at = QFile::encodeName(dir);
    // A UTF-8 link to a photo whose name is not: the photo itself is replaced.
    const QByteArray photo = at + "/\xff.png";
    ASSERT_TRUE(writePng(dir + "/plain.png", Qt::red));
    ASSERT_EQ(::rename(QFile::encodeName(dir + "/plain.png").constData(), photo.constData()), 0);
    ASSERT_EQ(::symlink(photo.constData(), (at + "/link.png").constData()), 0);
    Error error;
    ASSERT_TRUE(writePng(dir + "/link.png", Qt::blue, &error)) << error.description.toStdString();
    QFile written;
    const int fd = ::open(photo.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(written.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    EXPECT_EQ(QImage::fromData(written.readAll()).pixelColor(3, 3), QColor(Qt::blue));
    EXPECT_FALSE(QFileInfo::exists(dir + "/\uFFFD.png")) << "no new file under a mangled name";

    // A link in a sticky folder everyone writes in, made by another user: not followed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user's needs root";
    const QByteArray shared = at + "/shared";
    ASSERT_EQ(::mkdir(shared.constData(), 0777), 0);
    ASSERT_EQ(::chmod(shared.constData(), 01777), 0);
    ASSERT_EQ(::symlink(photo.constData(), (shared + "/planted.png").constData()), 0);
    ASSERT_EQ(::lchown((shared + "/planted.png").constData(), 1234, 1234), 0);
    EXPECT_FALSE(writePng(dir + "/shared/planted.png", Qt::green, &error));
    EXPECT_TRUE(error.description.contains("another user made in the shared folder"))
        << error.description.toStdString();
    // The folder's owner's link is followed.
    ASSERT_EQ(::chown(shared.constData(), 1234, 1234), 0);
    EXPECT_TRUE(writePng(dir + "/shared/planted.png", Qt::green, &error)) << error.description.toStdString();
}

// Runs `child` in a process of its own; answers how it ended (waitpid's
// status), or -1 when it did not end within the hang guard (it is killed).
int endedBy(const std::function<void()> &child)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        child();
        ::_exit(0);
    }
    if (pid < 0)
        return -1;
    struct Reaped {
        pid_t pid;
        int status = -1;
        ~Reaped()
        {
            if (status == -1) {
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
            }
        }
    } reaped{pid};
    testsupport::waitUntil([&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            reaped.status = status;
        return reaped.status != -1;
    });
    return reaped.status;
}

bool endedBySignal(int status, int signal)
{
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

TEST(ReplacingFiles, TemporariesGoAtASignalAndThoseOfEndedRunsAtTheNextWrite)
{
    const QString dir = freshDir();
    const QByteArray at = QFile::encodeName(dir);
    // A run that has ended: a child that is gone.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const QByteArray dead = ".kantelo-" + QByteArray::number(ended), alive = ".kantelo-1-abcdefgh";
    ASSERT_TRUE(QFile(dir + '/' + QString::fromLatin1(dead) + "-abcdefgh").open(QIODevice::WriteOnly));
    ASSERT_EQ(::mkdir((at + '/' + dead + "-0").constData(), 0700), 0);
    ASSERT_TRUE(QFile(dir + '/' + QString::fromLatin1(dead) + "-0/photo.jpg").open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile(dir + '/' + QString::fromLatin1(alive)).open(QIODevice::WriteOnly));
    ASSERT_TRUE(writePng(dir + "/card.png", Qt::red));
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QString::fromLatin1(alive), "card.png"}));

    // Where the disk keeps no file without a name, the new one has a hidden
    // name while it is written; a terminating signal removes it.
    const QString own = ".kantelo-%1-*";
    EXPECT_EQ(endedBy([&] {
                  ReplacingFile::allowUnnamedFiles(false);
                  ReplacingFile file(dir + "/card.png");
                  const bool written = file.open(QIODevice::WriteOnly) && file.write("framed") == 6 && file.flush();
                  const auto held = [&] {
                      return QDir(dir).entryList({own.arg(::getpid())}, QDir::Files | QDir::Hidden).size();
                  };
                  const bool heldOne = held() == 1;
                  TemporaryNames::removeHeld();
                  ::_exit(written && heldOne && held() == 0 ? 0 : 1);
              }),
              0);
    EXPECT_EQ(QImage(dir + "/card.png").pixelColor(3, 3), QColor(Qt::red));

    // A signal that comes while a file is between names (an abort sent too)
    // ends the run only once it has a name to keep.
    const int folder = ::open(at.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const int signal : {SIGTERM, SIGABRT}) {
        EXPECT_TRUE(endedBySignal(endedBy([&] {
                                      TemporaryNames::removeHeldAtTermination();
                                      TemporaryNames::Held held(folder, "traded");
                                      ::close(::openat(folder, "traded", O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
                                      const TemporaryNames::Trade trade;
                                      ::raise(signal);
                                      held.reset();
                                      ::renameat(folder, "traded", folder, "kept");
                                  }),
                                  signal))
            << signal;
        EXPECT_TRUE(QFile::remove(dir + "/kept")) << signal;
    }
    ::close(folder);
}

// The photo `path` read, and "framed" written to replace it, committed.
bool frameOver(const QString &path)
{
    FileIdentity read;
    if (!FileBytes::read(path, -1, &read).ok())
        return false;
    ReplacingFile file(path);
    file.replaceOnlyWhatWasRead(read);
    return file.open(QIODevice::WriteOnly) && file.write("framed") == 6 && file.commit();
}

// A signal's handler waits for the trades under way, and they wait for
// nothing it may hold: here it comes on a thread holding the lock of the
// hook the trade calls. Once it began, no trade begins: the photo stays as
// it is, and what was kept for it goes.
TEST(ReplacingFiles, AHandlerWaitsOnlyForTradesUnderWayThatWaitForNothingAndNoneBeginsAfter)
{
    const QString dir = freshDir(), first = dir + "/first.png", second = dir + "/second.png";
    ASSERT_TRUE(writePng(first, Qt::red) && writePng(second, Qt::red));
    static std::atomic<int> step{0};
    static thread_local bool signalled = false;
    // The hook is copied under its lock: the second commit's copy is made
    // while the first is in its trade, and its thread gets the signal then.
    struct Hook {
        Hook() = default;
        Hook(const Hook &)
        {
            if (!signalled)
                return;
            while (step.load() != 2)
                std::this_thread::yield();
            step = 3;
            ::pthread_kill(::pthread_self(), SIGTERM);
        }
        void operator()(bool swapped) const
        {
            if (signalled)
                return;
            step = swapped ? 2 : 1;
            while (swapped && step.load() != 3)
                std::this_thread::yield();
        }
    };
    const int status = endedBy([&] {
        TemporaryNames::removeHeldAtTermination();
        ReplacingFile::setSwapHook(Hook());
        std::thread([&] { frameOver(first); }).detach();
        while (step.load() == 0)
            std::this_thread::yield();
        signalled = true;
        frameOver(second);
    });
    EXPECT_TRUE(endedBySignal(status, SIGTERM)) << status;
    EXPECT_EQ(testsupport::readBytes(QFile::encodeName(first)), "framed");
    EXPECT_EQ(QImage(second).pixelColor(3, 3), QColor(Qt::red));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), (QStringList{"first.png", "second.png"}));

    EXPECT_TRUE(endedBySignal(endedBy([&] {
                                  TemporaryNames::removeHeld();
                                  std::thread([&] { frameOver(second); }).detach();
                                  while (TemporaryNames::tradesHeldBack() == 0)
                                      std::this_thread::yield();
                                  ::raise(SIGKILL);
                              }),
                              SIGKILL));
    EXPECT_EQ(QImage(second).pixelColor(3, 3), QColor(Qt::red));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), (QStringList{"first.png", "second.png"}));
}

// A run killed as its new file trades places with the photo leaves hidden
// files the next run in the folder settles: a copy of the new file goes,
// and the photo as it was, traded out, goes beside it, told.
TEST(ReplacingFiles, WhatARunKilledInItsTradeLeftIsSettledByTheNext)
{
    for (const bool swapped : {false, true}) {
        // Written by runs of their own: this one's first write in the folder is the next run's.
        const QString dir = freshDir(), path = dir + "/photo.png";
        EXPECT_EQ(endedBy([&] { ::_exit(writePng(path, Qt::red) ? 0 : 1); }), 0);
        EXPECT_TRUE(endedBySignal(endedBy([&] {
                                      ReplacingFile::setSwapHook([&](bool now) {
                                          if (now == swapped)
                                              ::raise(SIGKILL);
                                      });
                                      frameOver(path);
                                  }),
                                  SIGKILL));
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 3) << "a kept name and its record";
        QStringList told;
        setLogSink([&](const QString &line) { told.append(line); });
        EXPECT_TRUE(writePng(dir + "/other.png", Qt::blue));
        setLogSink({});
        const QString asItWas = dir + "/photo (as it was).png";
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden),
                  swapped ? QStringList({"other.png", "photo (as it was).png", "photo.png"})
                          : QStringList({"other.png", "photo.png"}));
        EXPECT_EQ(testsupport::readBytes(QFile::encodeName(path)) == "framed", swapped);
        EXPECT_EQ(QImage(swapped ? asItWas : path).pixelColor(3, 3), QColor(Qt::red));
        EXPECT_EQ(told, swapped
                            ? QStringList{"Warning: Kantelo was ended as it put a framed picture in place of “" + path
                                          + "”: the file that was there before is kept as “" + asItWas + "”."}
                            : QStringList());
    }
}
