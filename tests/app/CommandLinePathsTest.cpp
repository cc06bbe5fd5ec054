// Photos the command line frames wherever they are: names that are not
// UTF-8, however long, and links and permissions judged where the photo is.
#include "CommandLineTestSupport.h"

#include "design/KTTemplate.h"
#include "platform/imaging/ColorMatch.h"
#include "platform/imaging/PsdReader.h"
#include "platform/objectstore/SqliteDatabase.h"
#include "platform/objectstore/SqliteStatement.h"
#include "platform/ui/SingleInstance.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QtEndian>

#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include <dirent.h>
#include <zlib.h>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using apptest::CommandLineRun;
using apptest::Outcome;

TEST_F(CommandLineRun, APhotoWhoseNameIsNotUtf8IsFramedUnderItsOwnName)
{
    const QString parent = apptest::freshDir();
    const QByteArray folder = QFile::encodeName(parent) + "/\xfe", photo = folder + "/\xff.jpg";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const QString written = apptest::writePhoto(parent, "plain.jpg", QSize(400, 300));
    ASSERT_EQ(::rename(QFile::encodeName(written).constData(), photo.constData()), 0);
    const auto entries = [&folder] {
        QList<QByteArray> names;
        DIR *dir = ::opendir(folder.constData());
        while (const dirent *entry = dir ? ::readdir(dir) : nullptr) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.append(entry->d_name);
        }
        if (dir)
            ::closedir(dir);
        return names;
    };
    const auto width = [&photo] {
        QFile framed;
        const int fd = ::open(photo.constData(), O_RDONLY | O_CLOEXEC);
        return fd >= 0 && framed.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)
                   ? QImage::fromData(framed.readAll()).width()
                   : -1;
    };
    const auto frame = [](const QByteArray &path) {
        return testsupport::runProgram({KANTELO_BINARY, "-template=Gallery White", "-process", path},
                                       environmentIn(*home).toStringList());
    };

    // Held up while it waits for the library, the run shows what being cut
    // short would leave: nothing beside the photo but a hidden name.
    QDir().mkpath(*home + "/data/Kantelo");
    QLockFile library(*home + "/data/Kantelo/KTLibrary.db.lock");
    ASSERT_TRUE(library.tryLock(0));
    testsupport::ProgramRun run;
    std::thread running([&] { run = frame(photo); });
    const bool held = testsupport::waitUntil([&] { return entries().size() > 1; }, 60000);
    const QList<QByteArray> during = entries();
    library.unlock();
    running.join();
    EXPECT_TRUE(held);
    for (const QByteArray &name : during)
        EXPECT_TRUE(name == "\xff.jpg" || name.startsWith('.')) << name.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const int once = width();
    EXPECT_GT(once, 400) << "framed under its own name";
    EXPECT_EQ(entries().size(), 1) << "nothing else is left";

    // Through a symbolic link, the photo it leads to is framed.
    ASSERT_EQ(::symlink("\xff.jpg", (folder + "/link.jpg").constData()), 0);
    const testsupport::ProgramRun linked = frame(folder + "/link.jpg");
    EXPECT_EQ(linked.exitCode, 0) << linked.err.toStdString();
    EXPECT_GT(width(), once);
    EXPECT_EQ(entries().size(), 2);
}

// A photo at a path longer than the system takes whole (4096 bytes) is
// framed in place, as when it is named from inside its folder: it was told
// it had been moved or deleted. Its name need not be UTF-8 there either.
TEST_F(CommandLineRun, APhotoAtAPathLongerThanTheSystemTakesIsFramedInPlace)
{
    // Each folder opened from the one before, as no path can name them, and
    // taken down the same way, whatever the test or the run left in them.
    struct Deep {
        std::vector<int> folders;
        const QByteArray name = QByteArray(250, 'd');
        static void remove(int parent, const char *name)
        {
            if (::unlinkat(parent, name, 0) == 0)
                return;
            const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (DIR *entries = folder >= 0 ? ::fdopendir(folder) : nullptr) {
                while (const dirent *entry = ::readdir(entries)) {
                    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                        remove(::dirfd(entries), entry->d_name);
                }
                ::closedir(entries);
            }
            ::unlinkat(parent, name, AT_REMOVEDIR);
        }
        ~Deep()
        {
            if (folders.size() > 1)
                remove(folders.front(), name.constData());
            for (const int folder : folders)
                ::close(folder);
        }
    } deep;
    const QString dir = apptest::freshDir();
    QByteArray path = QFile::encodeName(dir);
    deep.folders.push_back(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (path.size() < PATH_MAX) {
        ASSERT_EQ(::mkdirat(deep.folders.back(), deep.name.constData(), 0700), 0);
        deep.folders.push_back(::openat(deep.folders.back(), deep.name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(deep.folders.back(), 0);
        path += '/' + deep.name;
    }
    const int at = deep.folders.back();
    const auto width = [at](const char *name) {
        QFile framed;
        return framed.open(::openat(at, name, O_RDONLY | O_CLOEXEC), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)
                   ? QImage::fromData(framed.readAll()).width()
                   : -1;
    };
    for (const char *name : {"photo.jpg", "\xff.jpg"}) {
        const QString written = apptest::writePhoto(dir, "short.jpg", QSize(400, 300));
        ASSERT_EQ(::renameat(AT_FDCWD, QFile::encodeName(written).constData(), at, name), 0);
        const testsupport::ProgramRun run = testsupport::runProgram(
            {KANTELO_BINARY, "-template=Gallery White", "-process", path + '/' + name}, environmentIn(*home).toStringList());
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_GT(width(name), 400) << name;
    }
    int entries = 0;
    if (DIR *folder = ::fdopendir(::dup(at))) {
        while (const dirent *entry = ::readdir(folder))
            entries += entry->d_name[0] != '.';
        ::closedir(folder);
    }
    EXPECT_EQ(entries, 2) << "nothing but the photos is left";
}

TEST_F(CommandLineRun, LinksAndPermissionsAreJudgedWhereThePhotoIsAndSaidAsTheyAre)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a read-only mount, another user's link and an immutable file need root";
    const QString dir = apptest::freshDir();
    const QByteArray at = QFile::encodeName(dir);
    const QString photo = apptest::writePhoto(dir, "card.jpg", QSize(400, 300));
    // A link on a read-only disk to a photo that can be written.
    const QString links = apptest::freshDir();
    ASSERT_EQ(::symlink(QFile::encodeName(photo).constData(), QFile::encodeName(links + "/card.jpg").constData()), 0);
    const QByteArray linksAt = QFile::encodeName(links);
    const Outcome linked = kantelo({"-template=Baroque", "-process", links + "/card.jpg"}, QString(), [linksAt] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount(linksAt.constData(), linksAt.constData(), nullptr, MS_BIND, nullptr) != 0
            || ::mount(nullptr, linksAt.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            ::_exit(77);
    });
    if (linked.exitCode != 77) {
        EXPECT_EQ(linked.exitCode, 0) << linked.errors.toStdString();
        EXPECT_GT(QImageReader(photo).size().width(), 400);
    }
    // Another user's link in a shared sticky folder is not followed.
    ASSERT_EQ(::mkdir((at + "/shared").constData(), 0777), 0);
    ASSERT_EQ(::chmod((at + "/shared").constData(), 01777), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(photo).constData(), (at + "/shared/photo.jpg").constData()), 0);
    ASSERT_EQ(::lchown((at + "/shared/photo.jpg").constData(), 65534, 65534), 0);
    const QByteArray before = digest(photo);
    const Outcome planted = kantelo({"-template=Baroque", "-process", dir + "/shared/photo.jpg"});
    EXPECT_EQ(planted.exitCode, 1);
    EXPECT_TRUE(planted.errors.contains("a symbolic link that another user made")) << planted.errors.toStdString();
    EXPECT_EQ(digest(photo), before);
    // A JPEG named as HEIC is framed as the JPEG it is.
    ASSERT_TRUE(QFile::copy(photo, dir + "/card.heic"));
    const Outcome named = kantelo({"-template=Baroque", "-process", dir + "/card.heic"});
    EXPECT_EQ(named.exitCode, 0) << named.errors.toStdString();
    EXPECT_EQ(QImageReader(dir + "/card.heic").format(), QByteArray("jpeg"));
    // An immutable file says so.
    const int fd = ::open(QFile::encodeName(photo).constData(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0
        && (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0)) {
        const Outcome immutable = kantelo({"-template=Baroque", "-process", photo});
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        EXPECT_TRUE(immutable.errors.contains("is marked immutable")) << immutable.errors.toStdString();
    }
    ::close(fd);

    // As another user: their own photo with no permissions, and one in their folder they can't search.
    const uid_t kOther = apptest::userOfItsOwn();
    const apptest::PassableFolder passable;
    ASSERT_TRUE(passable.isValid());
    const QString profile = passable.freshDir(), theirs = passable.freshDir();
    const QString locked = apptest::writePhoto(theirs, "locked.jpg"), hidden = theirs + "/closed/hidden.jpg";
    ASSERT_TRUE(QDir().mkpath(theirs + "/closed") && QFile::copy(locked, hidden));
    for (const QString &path : {theirs, locked, theirs + "/closed", hidden})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(theirs + "/closed").constData(), 0600), 0);
    const QList<QByteArray> homes = apptest::profileFolders(profile);
    environmentIn(profile);
    const Outcome none = kantelo({"-template=Baroque", "-process", locked}, profile, apptest::asUser(kOther, homes));
    ASSERT_NE(none.exitCode, apptest::kNoUserToRunAs) << "no other user to run as here";
    EXPECT_TRUE(none.errors.contains("lets no one read or change it")) << none.errors.toStdString();
    const Outcome closed = kantelo({"-template=Baroque", "-process", hidden}, profile, apptest::asUser(kOther, homes));
    EXPECT_TRUE(closed.errors.contains("you have no permission to open the folder")) << closed.errors.toStdString();
}

TEST_F(CommandLineRun, LongNamesThatAreNotUtf8AreFramedAndARunCutShortLeavesNothingForLong)
{
    const QString parent = apptest::freshDir();
    const QByteArray folder = QFile::encodeName(parent), photo = folder + '/' + QByteArray(85, '\xff') + ".jpg";
    ASSERT_EQ(::rename(QFile::encodeName(apptest::writePhoto(parent, "plain.jpg", QSize(400, 300))).constData(),
                       photo.constData()),
              0);
    const bool root = ::geteuid() == 0;
    if (root) // the hidden folder of a root run is then the photo's owner's to clear
        ASSERT_EQ(::chown(photo.constData(), 65534, 65534), 0);
    const auto entries = [&folder] {
        QList<QByteArray> names;
        DIR *dir = ::opendir(folder.constData());
        while (const dirent *entry = dir ? ::readdir(dir) : nullptr) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.append(entry->d_name);
        }
        if (dir)
            ::closedir(dir);
        return names;
    };
    const auto frame = [&photo] {
        return testsupport::runProgram({KANTELO_BINARY, "-template=Gallery White", "-process", photo},
                                       environmentIn(*home).toStringList());
    };
    const testsupport::ProgramRun framed = frame();
    EXPECT_EQ(framed.exitCode, 0) << framed.err.toStdString();
    EXPECT_EQ(entries(), QList<QByteArray>{photo.mid(folder.size() + 1)});

    // Held up while it waits for the library, the run is ended by a signal.
    QDir().mkpath(*home + "/data/Kantelo");
    QLockFile library(*home + "/data/Kantelo/KTLibrary.db.lock");
    for (const int signal : {SIGTERM, SIGKILL}) {
        ASSERT_TRUE(library.tryLock(0));
        testsupport::ProgramRun run;
        std::thread running([&] { run = frame(); });
        // Its hidden folder made, the photo's owner's, with the second name in it.
        QByteArray hidden;
        EXPECT_TRUE(testsupport::waitUntil([&] {
            for (const QByteArray &name : entries())
                hidden = name.startsWith(".kantelo-") ? name : hidden;
            struct stat st {};
            return !hidden.isEmpty() && ::stat((folder + '/' + hidden).constData(), &st) == 0
                   && (!root || st.st_uid == 65534u) && QDir(QFile::decodeName(folder + '/' + hidden)).count() == 3;
        }));
        const pid_t pid = pid_t(hidden.mid(9, hidden.indexOf('-', 9) - 9).toInt());
        ASSERT_GT(pid, 0);
        ::kill(pid, signal);
        running.join();
        library.unlock();
        EXPECT_EQ(run.exitCode, -1);
        EXPECT_EQ(entries().size(), signal == SIGTERM ? 1 : 2) << "a TERM leaves nothing";
    }
    // The next run clears what the killed one left.
    const testsupport::ProgramRun next = frame();
    EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
    EXPECT_EQ(entries().size(), 1);
}

// Framed as ever however long the path, the byte that is not UTF-8 in the
// photo's name or in a folder: its folder is reached through the one opened.
TEST_F(CommandLineRun, PathsThatAreNotUtf8AreFramedHoweverLong)
{
    QFile plain(apptest::writePhoto(apptest::freshDir(), "plain.jpg", QSize(400, 300)));
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    const QList<QByteArray> photos =
        testsupport::filesAtLongPathsNotUtf8(QFile::encodeName(apptest::freshDir()), plain.readAll());
    ASSERT_EQ(photos.size(), 6);
    for (const QByteArray &photo : photos) {
        const testsupport::ProgramRun run = testsupport::runProgram(
            {KANTELO_BINARY, "-template=Gallery White", "-process", photo}, environmentIn(*home).toStringList());
        EXPECT_EQ(run.exitCode, 0) << photo.size() << ": " << run.err.toStdString();
        EXPECT_GT(QImage::fromData(testsupport::readBytes(photo)).width(), 400) << photo.size();
    }
}
