#pragma once

#include <QString>

namespace platform {

// Lock files (QLockFile's) and scratch copies in the profile that a run
// killed at the wrong moment leaves: told from a live run's by whether any
// process has them open, and cleared, so that no later run waits for them.
namespace LockFiles {

// Removes the lock file at `path` when it names no holder (its run was
// killed after making it and before writing its process in it) and no
// process holds it or has it open. One that names its holder is QLockFile's
// to take over once that process has ended.
void clearAbandoned(const QString &path);

// Removes the files of `folder` whose names begin with `prefix` that no
// process has open, once a run for each.
void clearUnopened(const QString &folder, const QString &prefix);

} // namespace LockFiles

} // namespace platform
