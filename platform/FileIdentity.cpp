/*
 * Records which file a name or descriptor held and in what state, and tells later whether it still
 * holds it. The factories fill the fields from a stat result and mark whether the disk keeps inode
 * numbers. sameFileAs compares inodes only where both sides kept them, otherwise size and
 * modification time. stillHeldAt re-stats the entry and rereads the bytes only when the change
 * time moved and a digest exists. The reread goes through sameBytesIn, which hashes whole blocks
 * with the same chunk function the Digester uses, so both digests agree however the bytes first
 * arrived. treatAsNumberedAnew sets one process-wide device that numbersKept treats as FAT-like.
 */
#include "platform/FileIdentity.h"

#include <QHashFunctions>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#ifndef EXFAT_SUPER_MAGIC
#define EXFAT_SUPER_MAGIC 0x2011BAB0
#endif

namespace platform {

namespace {

// The digester's chunk is the reread's block, so both split a file at the same offsets; chained
// hashes of bytes split differently would differ.
constexpr size_t kDigestChunk = FileIdentity::kDigestBlock;

// Set only by treatAsNumberedAnew and read by numbersKept, from any thread.
std::atomic<dev_t> g_numberedAnew{dev_t(-1)};

// Numbers are taken as kept unless the device is the one tests set, or the disk is FAT or exFAT;
// when fstatfs fails the answer is true, so the inode is compared.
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
    identity.changed = st.st_ctim;
    return identity;
}

FileIdentity FileIdentity::ofOpen(int fd)
{
    struct stat st {};
    // A negative descriptor or a failed fstat gives the default identity, whose size of -1 makes
    // it null.
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    FileIdentity identity = of(st);
    identity.numberKept = numbersKept(fd, st.st_dev);
    return identity;
}

FileIdentity FileIdentity::ofPath(const char *path)
{
    // O_PATH needs no read permission, so a file that can't be read still gets an identity; a
    // failed open passes -1 on and gives null.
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
    // Where either side's disk renumbers files, inodes say nothing, so size and modification time
    // stand in for them.
    if (numberKept && other.numberKept)
        return inode == other.inode;
    return size == other.size && sameTime(modified, other.modified);
}

bool FileIdentity::sameContentsAs(const FileIdentity &other) const
{
    return sameFileAs(other) && size == other.size && sameTime(modified, other.modified);
}

bool FileIdentity::stillHeldAt(int folder, const char *name, bool *gone)
{
    const FileIdentity now = at(folder, name);
    if (gone)
        *gone = now.isNull();
    if (!now.sameContentsAs(*this))
        return false;
    // With no digest there is nothing to reread, and an unmoved change time means no rewrite, so
    // matching size and modification time suffice.
    if (!digested || sameTime(now.changed, changed))
        return true;
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::openat(folder, name, flags | O_NOATIME);
    // O_NOATIME fails with EPERM unless the caller owns the file, so the open is tried again
    // without it.
    if (fd < 0 && errno == EPERM)
        fd = ::openat(folder, name, flags);
    if (fd < 0)
        return false;
    // Taken from the descriptor, not the name: the entry may be replaced between at and openat,
    // and only the file actually read must match.
    const FileIdentity before = ofOpen(fd);
    const auto block = std::make_unique<char[]>(kDigestBlock);
    const bool same = before.sameContentsAs(*this) && sameBytesIn(fd, block.get());
    ::close(fd);
    // Stored so that a later call seeing the same change time returns at the early test and
    // doesn't read the file again.
    if (same)
        changed = before.changed;
    return same;
}

bool FileIdentity::sameBytesIn(int fd, char *block) const
{
    if (!digested)
        return false;
    struct stat before {};
    if (::fstat(fd, &before) != 0)
        return false;
    // Starts from the Digester's seeds, so an unchanged file reproduces digest exactly.
    size_t state[2] = {Digester::kSeed[0], Digester::kSeed[1]};
    off_t read = 0;
    // Whole blocks, as the digester takes them however the bytes came.
    for (bool end = false; !end;) {
        size_t filled = 0;
        // A 2 MiB file gives two full blocks; the next pass reads 0 bytes and ends with nothing
        // filled, so no empty chunk is hashed, as Digester::finish hashes none.
        while (filled < kDigestBlock) {
            const ssize_t n = ::read(fd, block + filled, kDigestBlock - filled);
            // A read interrupted by a signal is retried; any other error fails the comparison.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0) {
                end = true;
                break;
            }
            filled += size_t(n);
        }
        if (filled > 0)
            Digester::chunk(state, block, filled);
        read += off_t(filled);
    }
    struct stat after {};
    // Written to while it was read: not what was read either.
    return ::fstat(fd, &after) == 0 && read == size && after.st_size == before.st_size
           && sameTime(after.st_mtim, before.st_mtim) && sameTime(after.st_ctim, before.st_ctim)
           && state[0] == digest[0] && state[1] == digest[1];
}

void FileIdentity::Digester::add(const char *data, size_t size)
{
    if (!m_pending.empty()) {
        // A partial chunk is topped up first: with 0.75 MiB pending and 0.5 MiB added, 0.25 MiB
        // completes it and the other 0.25 MiB becomes the new pending piece.
        const size_t taken = std::min(size, kDigestChunk - m_pending.size());
        m_pending.append(data, taken);
        data += taken;
        size -= taken;
        if (m_pending.size() < kDigestChunk)
            return;
        chunk(m_state, m_pending.data(), m_pending.size());
        m_pending.clear();
    }
    // Whole chunks as they come; only a piece that ends inside one is copied.
    for (; size >= kDigestChunk; data += kDigestChunk, size -= kDigestChunk)
        chunk(m_state, data, kDigestChunk);
    // Pending is empty here, so it keeps only the tail shorter than a chunk.
    m_pending.assign(data, size);
}

void FileIdentity::Digester::finish(FileIdentity *identity)
{
    // The last, short chunk is hashed only here, as sameBytesIn hashes its last partial block.
    if (!m_pending.empty())
        chunk(m_state, m_pending.data(), m_pending.size());
    m_pending.clear();
    identity->digest[0] = m_state[0];
    identity->digest[1] = m_state[1];
    identity->digested = true;
}

void FileIdentity::Digester::chunk(size_t state[2], const char *data, size_t size)
{
    // Two chains of differently seeded hashes: a change slips through both
    // only by a chance too small to count.
    state[0] = qHashBits(data, size, state[0]);
    state[1] = qHashBits(data, size, state[1]);
}

void FileIdentity::treatAsNumberedAnew(dev_t device)
{
    // Only identities taken afterwards are affected; ones already taken keep their numberKept.
    g_numberedAnew = device;
}

} // namespace platform
