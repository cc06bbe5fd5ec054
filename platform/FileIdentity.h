#pragma once

#include <sys/stat.h>

namespace platform {

// Which file a name held when it was read, and in what state: the same file
// (device and inode) with the same contents (size and modification time).
// A program that moves another file over the name, or rewrites the file in
// place, changes it; a change of mode, owner, extended attributes or access
// time, which the contents don't depend on, does not.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1; // -1: nothing was read
    timespec modified{};
    // False on disks that number a file anew whenever it is read in again
    // (FAT, exFAT): a camera card's photo gets another inode number once the
    // system let it go from its cache, so the number tells nothing later.
    bool numberKept = true;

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

    // Tests: files on `device` are taken as numbered anew, as FAT's are.
    static void treatAsNumberedAnew(dev_t device);
};

} // namespace platform
