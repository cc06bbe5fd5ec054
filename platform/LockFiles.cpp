#include "platform/LockFiles.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSet>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::LockFiles {

namespace {

// Whether a process other than this one's look (`probe`, the descriptor it
// opened to look) has the file open. Processes of other users can't be
// seen, and don't open files in this user's profile.
bool openAnywhere(const struct stat &file, int probe)
{
    DIR *processes = ::opendir("/proc");
    if (!processes)
        return true;
    const pid_t self = ::getpid();
    bool found = false;
    while (const dirent *process = ::readdir(processes)) {
        char *end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const int fds = ::openat(::dirfd(processes), (QByteArray(process->d_name) + "/fd").constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *open = fds >= 0 ? ::fdopendir(fds) : nullptr;
        if (!open) {
            if (fds >= 0)
                ::close(fds);
            continue;
        }
        while (const dirent *fd = ::readdir(open)) {
            struct stat target {};
            if (fd->d_name[0] == '.' || (pid == self && std::atoi(fd->d_name) == probe))
                continue;
            if (::fstatat(::dirfd(open), fd->d_name, &target, 0) == 0 && target.st_dev == file.st_dev
                && target.st_ino == file.st_ino) {
                found = true;
                break;
            }
        }
        ::closedir(open);
        if (found)
            break;
    }
    ::closedir(processes);
    return found;
}

// Removes the file at `path` when `unheld` says so of what it holds and no
// process holds its lock or has it open.
template <typename Check> void removeIfUnopened(const QByteArray &path, Check unheld)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    struct stat now {};
    // Held while looked at: QLockFile's own takeover waits for it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && unheld(fd)
        && !openAnywhere(st, fd) && ::lstat(path.constData(), &now) == 0 && now.st_dev == st.st_dev
        && now.st_ino == st.st_ino)
        ::unlink(path.constData());
    ::close(fd);
}

} // namespace

void clearAbandoned(const QString &path)
{
    removeIfUnopened(QFile::encodeName(path), [](int fd) {
        // QLockFile writes the holder's process on the first line.
        char head[32] = {};
        const ssize_t got = ::pread(fd, head, sizeof head - 1, 0);
        char *end = nullptr;
        return got >= 0 && (std::strtol(head, &end, 10) <= 0 || (*end != '\n' && *end != '\0'));
    });
}

void clearUnopened(const QString &folder, const QString &prefix)
{
    static QMutex lock;
    static QSet<QString> cleared;
    {
        const QMutexLocker locked(&lock);
        if (cleared.contains(folder + prefix))
            return;
        cleared.insert(folder + prefix);
    }
    const QStringList names = QDir(folder).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    for (const QString &name : names)
        removeIfUnopened(QFile::encodeName(QDir(folder).filePath(name)), [](int) { return true; });
}

} // namespace platform::LockFiles
