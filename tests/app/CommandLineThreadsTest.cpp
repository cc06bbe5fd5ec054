#include "CommandLineTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QScopeGuard>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using apptest::CommandLineRun;
using apptest::Outcome;

// The fonts a run loads ahead, beside its work, can wait for ever on
// fontconfig's lock of a cache that another process is making again (or hung
// while it did). A run that has framed its photo does not wait for them.
TEST_F(CommandLineRun, ARunThatFramedItsPhotoEndsThoughItsFontsWaitForALock)
{
    const QString dir = apptest::freshDir();
    const QString fonts = dir + "/fonts";
    const QString caches = dir + "/font-caches";
    ASSERT_TRUE(QDir().mkpath(fonts) && QDir().mkpath(caches));
    ASSERT_TRUE(QFile::copy(testsupport::dataDir() + "/KanteloTestSans.ttf", fonts + "/KanteloTestSans.ttf"));
    QFile configuration(dir + "/fonts.conf");
    ASSERT_TRUE(configuration.open(QIODevice::WriteOnly));
    configuration.write(QStringLiteral("<?xml version=\"1.0\"?>\n<fontconfig><dir>%1</dir><cachedir>%2</cachedir>"
                                       "</fontconfig>\n")
                            .arg(fonts, caches)
                            .toUtf8());
    configuration.close();
    const QByteArray before = qgetenv("FONTCONFIG_FILE");
    const auto restore = qScopeGuard([before] { qputenv("FONTCONFIG_FILE", before); });
    qputenv("FONTCONFIG_FILE", QFile::encodeName(configuration.fileName()));

    // The first run makes the profile, and the fonts' cache.
    const QString profile = apptest::freshDir();
    const QString first = apptest::writePhoto(dir, "first.jpg", QSize(600, 400));
    ASSERT_EQ(kantelo({"-template=Classic Walnut", "-process", first}, profile).exitCode, 0);
    const QStringList cached = QDir(caches).entryList({"*.cache-*"}, QDir::Files);
    ASSERT_EQ(cached.size(), 1);

    // The folder changed since: the cache is made again, under a lock
    // another process holds.
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(fonts).constData(), times, 0), 0);
    const int held = ::open(QFile::encodeName(caches + '/' + cached.first()).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const auto release = qScopeGuard([held] { ::close(held); });
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(held, F_SETLK, &lock), 0);

    const QString photo = apptest::writePhoto(dir, "photo.jpg", QSize(600, 400));
    const Outcome run = kantelo({"-template=Classic Walnut", "-process", photo}, profile);
    ASSERT_TRUE(run.finished) << run.errors.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_GT(QImageReader(photo).size().width(), 600);
}

// Under a limit on the user's processes (ulimit -u) that leaves a thread or
// a few, a run frames the photo, and says once that threads could not start
// however many failed.
TEST_F(CommandLineRun, AFewThreadsAllowedFrameThePhotoSayingOnceThatOthersCouldNotStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a run as another user, whose processes are counted, needs root";
    const OwnUserFolders folders;
    ASSERT_TRUE(folders.passable.isValid());
    for (const rlim_t processes : {RLIM_INFINITY, rlim_t(2), rlim_t(4)}) {
        const QString photo = apptest::writePhoto(folders.photos, "photo.jpg", QSize(1500, 1000));
        const Outcome run = frameAsUserOfItsOwn(folders, photo, processes);
        if (run.exitCode == apptest::kNoUserToRunAs)
            GTEST_SKIP() << "no other user to run as here";
        ASSERT_TRUE(run.notStarted.isEmpty()) << processes << " processes: " << run.notStarted.toStdString();
        ASSERT_TRUE(run.finished) << processes << " processes: still running";
        EXPECT_EQ(run.exitCode, 0) << processes << " processes: " << run.errors.toStdString();
        EXPECT_GT(QImageReader(photo).size().width(), 1500) << processes;
        EXPECT_LE(run.errors.count(QStringLiteral("QThread::start")), 1) << run.errors.toStdString();
    }
}
