#pragma once

#include <QByteArray>

#include <csignal>

#include <sys/stat.h>

namespace platform {

struct FileIdentity;

// The one way a file or folder the program keeps for a moment beside the
// user's files is named: ".kantelo-<pid>-<letters>", hidden, short whatever
// the user's file is called, and saying which run it belongs to. A run's
// own go when it ends on a TERM, INT or HUP (a command-line run's on an
// abort too); those of runs no longer alive go the next time a run works in
// their folder (on a disk other machines may share, once they are older than
// any run keeps one: there another machine's run is not seen).
namespace TemporaryNames {

QByteArray make();
// A name of the same look for a file that trades places with the user's,
// so may hold the user's photo: ".kantelo-kept-<pid>-<letters>". Where its
// trade record says the file under it is still the new one, the next run
// removes it; otherwise it puts it beside the file it was traded with and
// says where. Without a record it is left as it is.
QByteArray makeKept();
// The process a temporary name belongs to; 0 when it is none (a kept name
// is none).
long ownerOf(const char *name);

// The record of a trade under the kept name `kept`: which file is the new
// one, and which name it trades with. Its own name is the temporary of the
// same letters, so it goes as any other once the kept name is gone.
QByteArray recordOf(const QByteArray &kept);
// Makes the record in the open folder; false (errno set) when it can't.
bool writeRecord(int folder, const QByteArray &record, const FileIdentity &newFile, const QByteArray &name);

// `name` with `words` in brackets before its extension ("photo (words).jpg"),
// cut to fit the longest name a folder holds.
QByteArray nameBeside(const QByteArray &name, const QByteArray &words);

// Whether other machines may reach the disk of the open file or folder
// `fd` (NFS, SMB and the like): there no process here says whether a run
// is alive.
bool mayBeShared(int fd);
// Whether the entry `st` of the open folder was last modified more than
// `seconds` ago by the disk's own clock (a shared disk's times are its
// server's); false when that can't be told.
bool olderThan(int folder, const struct stat &st, int seconds);
// Tests: files on `device` are taken as on a disk other machines share.
void treatAsShared(dev_t device);

// Removes the temporaries of runs no longer alive from the folder (an open
// one), once a folder in a run: a file, or a folder with the files in it.
// A kept file is settled as its record says, and where it holds what the
// user's file was, a warning says where it now is.
void clearLeftoversIn(int folder);

// A temporary of this run, removed when the run ends on a signal: files
// first, then trade records, then folders (after the files held in them).
class Held
{
public:
    enum class Kind { File, Record, Folder };
    Held() = default;
    Held(int folder, const QByteArray &name, Kind kind = Kind::File);
    ~Held();
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    // Holds another name, or none.
    void reset(int folder = -1, const QByteArray &name = {}, Kind kind = Kind::File);

private:
    int m_slot = -1;
};

// While one lives on a thread, a file is between two names and neither may
// be lost: a terminating signal or an abort sent to the process waits for
// its end (blocked on this thread), and so does removeHeld on any other.
// What is done meanwhile takes no lock and allocates nothing, so it never
// waits for a thread that a signal's handler stopped. Once the run is
// ending (removeHeld began), none begins: the thread waits to be ended.
class Trade
{
public:
    Trade();
    ~Trade();
    Trade(const Trade &) = delete;
    Trade &operator=(const Trade &) = delete;

private:
    sigset_t m_before;
};

// Removes every temporary held now, as a terminating signal does, once no
// other thread is in a Trade; from then on no Trade begins. For the
// signal's handler, what ends the program, and tests' processes that end
// after it.
void removeHeld();
// Installs the handler for TERM, INT and HUP: it removes what is held, then
// ends the program as the signal would have.
void removeHeldAtTermination();
// Tests: how many threads wait in a Trade that began after removeHeld.
int tradesHeldBack();

} // namespace TemporaryNames

} // namespace platform
