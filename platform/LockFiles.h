#pragma once

#include <QString>

namespace platform {

// Lock files (QLockFile's) and scratch copies in the profile that a run
// killed at the wrong moment leaves, cleared so that no later run waits for
// them: only what can belong to no live run anywhere, what no process here
// has open or locked. A profile may be on a disk other machines share (an
// NFS home), whose runs no process list here shows: there what names no
// holder is cleared only once it is older than any run keeps one.
// What other processes have open is told from the kernel's record of their
// descriptors, never by following them to their files: one on a network
// disk that went away would never answer, and the run would never start.
namespace LockFiles {

// Removes the lock file at `path` when it names no holder (its run was
// killed after making it and before writing its process in it), as above.
// One that names its holder is QLockFile's to take over once that process
// has ended.
void clearAbandoned(const QString &path);

// Removes the files of `folder` whose names begin with `prefix`, as above,
// once a run for each.
void clearUnopened(const QString &folder, const QString &prefix);

} // namespace LockFiles

} // namespace platform
