#include "platform/LockFiles.h"

#include "platform/TemporaryNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::LockFiles {

namespace {

// Far longer than a live run takes to write its process in a lock it made,
// or keeps a scratch copy, on a machine and network however slow.
constexpr int kLongestUseSeconds = 5 * 60;

const char *baseName(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The inode an open descriptor of another process is of, from what the
// kernel keeps of it: following its link would ask the file's disk, which
// never answers when it is a network disk that went away. 0 when unknown,
// kClosed when the descriptor was closed since it was listed.
constexpr ino_t kClosed = ~ino_t(0);

ino_t inodeOfDescriptor(int fdinfo, const char *fd)
{
    const int info = ::openat(fdinfo, fd, O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return errno == ENOENT ? kClosed : 0;
    char text[512];
    const ssize_t got = ::read(info, text, sizeof text - 1);
    const int readError = errno;
    ::close(info);
    if (got < 0 && readError == ENOENT)
        return kClosed;
    if (got <= 0)
        return 0;
    text[got] = '\0';
    for (const char *line = text; line;) {
        if (std::strncmp(line, "ino:", 4) == 0)
            return ino_t(std::strtoull(line + 4, nullptr, 10));
        line = std::strchr(line, '\n');
        if (line)
            ++line;
    }
    return 0;
}

// Whether a process other than this one's look (`probe`, the descriptor it
// opened to look) has the file at `path` open. Processes of other users
// can't be seen, and don't open files in this user's profile. Only the
// kernel's own record of each descriptor is read: its name, then its inode.
bool openAnywhere(const char *path, const struct stat &file, int probe)
{
    DIR *processes = ::opendir("/proc");
    if (!processes)
        return true;
    const char *name = baseName(path);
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
        const int infos = ::openat(::dirfd(processes), (QByteArray(process->d_name) + "/fdinfo").constData(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        while (const dirent *fd = ::readdir(open)) {
            if (fd->d_name[0] == '.' || (pid == self && std::atoi(fd->d_name) == probe))
                continue;
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(::dirfd(open), fd->d_name, target, sizeof target - 1);
            if (length <= 0)
                continue;
            target[length] = '\0';
            // A file made without a name and named later (QTemporaryFile's)
            // is shown as removed, under a name of its own.
            const char *shown = baseName(target);
            const bool removed = length > 10 && std::strcmp(target + length - 10, " (deleted)") == 0;
            if (!removed && std::strcmp(shown, name) != 0)
                continue;
            // Where the kernel doesn't say the inode, the same name is taken as the file.
            // One closed meanwhile (another run's file of the same name, as
            // many runs start together) is no longer open.
            const ino_t inode = infos >= 0 ? inodeOfDescriptor(infos, fd->d_name) : 0;
            if (inode == kClosed)
                continue;
            if (inode == 0 || inode == file.st_ino) {
                found = true;
                break;
            }
        }
        if (infos >= 0)
            ::close(infos);
        ::closedir(open);
        if (found)
            break;
    }
    ::closedir(processes);
    return found;
}

// Removes the file at `path` when `unheld` says so of what it holds, no
// process here holds its lock or has it open, and on a disk other machines
// may share, where theirs are not seen, it is older than any run keeps one.
template <typename Check> void removeIfUnused(const QByteArray &path, Check unheld)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    const QByteArray folderPath = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
    const int folder = ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    struct stat now {};
    // Held while looked at: QLockFile's own takeover waits for it, and on a
    // shared disk so does another machine's.
    if (folder >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && unheld(fd)
        && (!TemporaryNames::mayBeShared(fd) || TemporaryNames::olderThan(folder, st, kLongestUseSeconds))
        && !openAnywhere(path.constData(), st, fd) && ::lstat(path.constData(), &now) == 0 && now.st_dev == st.st_dev
        && now.st_ino == st.st_ino)
        ::unlink(path.constData());
    if (folder >= 0)
        ::close(folder);
    ::close(fd);
}

} // namespace

void clearAbandoned(const QString &path)
{
    removeIfUnused(QFile::encodeName(path), [](int fd) {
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
        removeIfUnused(QFile::encodeName(QDir(folder).filePath(name)), [](int) { return true; });
}

} // namespace platform::LockFiles
