#include "platform/FileIdentity.h"

#include <atomic>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#ifndef EXFAT_SUPER_MAGIC
#define EXFAT_SUPER_MAGIC 0x2011BAB0
#endif

namespace platform {

namespace {

std::atomic<dev_t> g_numberedAnew{dev_t(-1)};

bool numbersKept(int fd, dev_t device)
{
    if (device == g_numberedAnew.load())
        return false;
    struct statfs disk {};
    if (::fstatfs(fd, &disk) != 0)
        return true;
    // vfat and msdos share one magic number.
    return disk.f_type != MSDOS_SUPER_MAGIC && disk.f_type != EXFAT_SUPER_MAGIC;
}

bool sameTime(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

FileIdentity FileIdentity::of(const struct stat &st)
{
    FileIdentity identity;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.size = st.st_size;
    identity.modified = st.st_mtim;
    return identity;
}

FileIdentity FileIdentity::ofOpen(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    FileIdentity identity = of(st);
    identity.numberKept = numbersKept(fd, st.st_dev);
    return identity;
}

FileIdentity FileIdentity::ofPath(const char *path)
{
    const int fd = ::open(path, O_PATH | O_CLOEXEC);
    const FileIdentity identity = ofOpen(fd);
    if (fd >= 0)
        ::close(fd);
    return identity;
}

FileIdentity FileIdentity::at(int folder, const char *name)
{
    struct stat st {};
    if (folder < 0 || ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    FileIdentity identity = of(st);
    identity.numberKept = numbersKept(folder, st.st_dev);
    return identity;
}

bool FileIdentity::sameFileAs(const FileIdentity &other) const
{
    if (isNull() || other.isNull() || device != other.device)
        return false;
    if (numberKept && other.numberKept)
        return inode == other.inode;
    return size == other.size && sameTime(modified, other.modified);
}

bool FileIdentity::sameContentsAs(const FileIdentity &other) const
{
    return sameFileAs(other) && size == other.size && sameTime(modified, other.modified);
}

void FileIdentity::treatAsNumberedAnew(dev_t device)
{
    g_numberedAnew = device;
}

} // namespace platform
