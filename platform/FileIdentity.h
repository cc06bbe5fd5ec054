#pragma once

#include <cstddef>
#include <string>

#include <sys/stat.h>

namespace platform {

// Which file a name held when it was read, and in what state: the same file
// (device and inode) with the same contents (size and modification time).
// A program that moves another file over the name, or rewrites the file in
// place, changes it; a change of mode, owner, extended attributes or access
// time, which the contents don't depend on, does not. A rewrite whose
// modification time was put back (`touch -r`, a copy that keeps times) moves
// only the change time, as those do: where the bytes read were digested,
// they tell the two apart (`stillHeldAt`).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1; // -1: nothing was read
    timespec modified{};
    timespec changed{};
    // False on disks that number a file anew whenever it is read in again
    // (FAT, exFAT): a camera card's photo gets another inode number once the
    // system let it go from its cache, so the number tells nothing later.
    bool numberKept = true;
    // The bytes read, where the whole file was (`Digester`).
    bool digested = false;
    size_t digest[2] = {};

    // Of a file as it is now, to tell it from others there now: its number
    // is taken as kept.
    static FileIdentity of(const struct stat &st);
    // Of an open file, to compare with what its name holds later.
    static FileIdentity ofOpen(int fd);
    // Of the file a path leads to, its links followed; null when there is none.
    static FileIdentity ofPath(const char *path);
    // Of the entry `name` in the open folder, not followed; null when there
    // is none (errno set).
    static FileIdentity at(int folder, const char *name);

    bool isNull() const { return size < 0; }
    // The same file: the same device and inode, or where the disk doesn't
    // keep inode numbers, the same size and modification time.
    bool sameFileAs(const FileIdentity &other) const;
    // The same file with the same contents.
    bool sameContentsAs(const FileIdentity &other) const;
    // Whether the entry `name` in the open folder still holds what this was
    // taken of: the same contents, and where its change time moved since
    // and the bytes were digested, the same bytes, read again to tell. The
    // change time then seen is taken as this one's, so it is read once.
    bool stillHeldAt(int folder, const char *name, bool *gone = nullptr);
    // Whether the open file holds the bytes that were digested, read to its
    // end a block at a time through `block` (kDigestBlock bytes), unwritten
    // meanwhile. Allocates nothing and takes no lock.
    bool sameBytesIn(int fd, char *block) const;
    static constexpr size_t kDigestBlock = size_t(1) << 20;

    // Digests a file's bytes, given in pieces of any size, into `digest`.
    class Digester
    {
    public:
        void add(const char *data, size_t size);
        void finish(FileIdentity *identity);

    private:
        friend struct FileIdentity;
        static void chunk(size_t state[2], const char *data, size_t size);
        static constexpr size_t kSeed[2] = {0x6b616e74656c6f31u, 0x6b616e74656c6f32u};
        size_t m_state[2] = {kSeed[0], kSeed[1]};
        std::string m_pending;
    };

    // Tests: files on `device` are taken as numbered anew, as FAT's are.
    static void treatAsNumberedAnew(dev_t device);
};

} // namespace platform
