#pragma once

// The command-line run's tests start the real program in a profile of its
// own and read what it says on standard error.
#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <functional>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace apptest {

// The environment of a run in a profile of its own under `folder`, with no
// window system at all, as from cron, ssh or a container.
inline QProcessEnvironment profileEnvironment(const QString &folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *sub : {"config", "data", "cache", "runtime", "home"}) {
        QDir().mkpath(folder + '/' + sub);
        QFile::setPermissions(folder + '/' + sub,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(variable);
    environment.insert("XDG_CACHE_HOME", folder + "/cache");
    environment.insert("XDG_CONFIG_HOME", folder + "/config");
    environment.insert("XDG_DATA_HOME", folder + "/data");
    environment.insert("XDG_RUNTIME_DIR", folder + "/runtime");
    environment.insert("HOME", folder + "/home");
    return environment;
}

// Folders another user may pass through (mode 0711) to what a test gives
// them, in a folder of their own removed as it goes: the test process's
// scratch folder stays its user's alone.
class PassableFolder
{
public:
    PassableFolder()
    {
        if (m_dir.isValid() && ::chmod(QFile::encodeName(m_dir.path()).constData(), 0711) != 0)
            m_dir.remove();
    }
    bool isValid() const { return m_dir.isValid(); }
    // A fresh folder inside.
    QString freshDir() const
    {
        const QString dir = m_dir.path() + '/' + QUuid::createUuid().toString(QUuid::Id128);
        QDir().mkpath(dir);
        return dir;
    }

private:
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/kantelo-test-XXXXXX")};
};

struct Outcome {
    int exitCode = -1;
    bool finished = false;
    QString errors;
    // Why the program could not be started (its exec failed); exitCode is -1 then.
    QString notStarted;
    int errorLines() const { return int(errors.count(QStringLiteral("ERROR:"))); }
};

// A user id no other process runs as, the test process's own, above the ids
// real users have: a limit on a user's processes (ulimit -u) counts every
// process of the user on the machine, a run of the same test in another
// tree's suite too.
inline uid_t userOfItsOwn()
{
    return uid_t(0x70000000) + uid_t(::getpid());
}

// The folders of the profile under `folder`, which a run as another user owns.
inline QList<QByteArray> profileFolders(const QString &folder)
{
    QList<QByteArray> folders;
    for (const char *sub : {"config", "data", "cache", "runtime", "home"})
        folders << QFile::encodeName(folder + '/' + sub);
    return folders;
}

// The status of a run's child that could not become `user` (no root, or a
// container that maps few ids), which no run of the program ends with.
constexpr int kNoUserToRunAs = 77;

// What a child started as `user` does before the program: `owned` (the
// profile's folders, the photo's) becomes the user's, its processes are
// limited to `processes`, then it takes the user's ids.
inline std::function<void()> asUser(uid_t user, const QList<QByteArray> &owned, rlim_t processes = RLIM_INFINITY)
{
    return [user, owned, processes] {
        for (const QByteArray &path : owned) {
            if (::chown(path.constData(), user, user) != 0)
                ::_exit(kNoUserToRunAs);
        }
        const rlimit limit{processes, processes};
        if ((processes != RLIM_INFINITY && ::setrlimit(RLIMIT_NPROC, &limit) != 0) || ::setgroups(0, nullptr) != 0
            || ::setgid(user) != 0 || ::setuid(user) != 0)
            ::_exit(kNoUserToRunAs);
    };
}

// Runs of the real program from the command line, all in one profile.
class CommandLineRun : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { home = new QString(apptest::freshDir()); }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }

    // Every run shares one home, so only the first start imports the
    // built-in library and designs.
    static QProcessEnvironment environmentIn(const QString &folder) { return profileEnvironment(folder); }

    static Outcome kantelo(const QStringList &arguments, const QString &profile = QString(),
                           std::function<void()> inChild = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(environmentIn(profile.isEmpty() ? *home : profile));
        if (inChild)
            process.setChildProcessModifier(inChild);
        process.start(QStringLiteral(KANTELO_BINARY), arguments);
        Outcome run;
        // The event loop turns meanwhile, so a running instance could answer.
        run.finished = testsupport::waitUntil([&] { return process.state() == QProcess::NotRunning; });
        if (!run.finished) {
            process.kill();
            process.waitForFinished();
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // Its exec failed (a limit on the user's processes, EAGAIN): no status of the program's.
        if (process.error() == QProcess::FailedToStart) {
            run.exitCode = -1;
            run.notStarted = process.errorString();
        }
        run.errors = QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }

    // A profile and a folder for photos, each passable to a user of its own.
    struct OwnUserFolders {
        PassableFolder passable;
        QString profile = passable.isValid() ? passable.freshDir() : QString();
        QString photos = passable.isValid() ? passable.freshDir() : QString();
    };

    // Frames `photo`, in `folders.photos`, as a user of its own under a limit
    // of `processes` (ulimit -u): the profile, the folder and the photo
    // become that user's first.
    static Outcome frameAsUserOfItsOwn(const OwnUserFolders &folders, const QString &photo, rlim_t processes)
    {
        environmentIn(folders.profile);
        const QList<QByteArray> owned =
            profileFolders(folders.profile)
            + QList<QByteArray>{QFile::encodeName(folders.photos), QFile::encodeName(photo)};
        return kantelo({"-template=Classic Walnut", "-process", photo}, folders.profile,
                       asUser(userOfItsOwn(), owned, processes));
    }

    static QByteArray digest(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                              : QByteArray();
    }

    static QString exifDate(const QString &path)
    {
        QProcess exiftool;
        exiftool.start("exiftool", {"-s3", "-DateTimeOriginal", path});
        exiftool.waitForFinished(testsupport::kHangGuardMs);
        return QString::fromUtf8(exiftool.readAllStandardOutput()).trimmed();
    }

    inline static QString *home = nullptr;
};

} // namespace apptest
