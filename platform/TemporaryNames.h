#pragma once

#include <QByteArray>

#include <csignal>

namespace platform {

// The one way a file or folder the program keeps for a moment beside the
// user's files is named: ".kantelo-<pid>-<letters>", hidden, short whatever
// the user's file is called, and saying which run it belongs to. A run's
// own go when it ends on a TERM, INT or HUP (a command-line run's on an
// abort too); those of runs no longer alive go the next time a run works in
// their folder.
namespace TemporaryNames {

QByteArray make();
// A name of the same look that no run clears, for a file that may hold the
// user's photo or another program's file: ".kantelo-kept-<pid>-<letters>".
QByteArray makeKept();
// The process a temporary name belongs to; 0 when it is none.
long ownerOf(const char *name);

// Removes the temporaries of runs no longer alive from the folder (an open
// one), once a folder in a run: a file, or a folder with the files in it.
void clearLeftoversIn(int folder);

// A temporary of this run, removed when the run ends on a signal. A folder
// goes after the files held in it.
class Held
{
public:
    Held() = default;
    Held(int folder, const QByteArray &name, bool isFolder = false);
    ~Held();
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    // Holds another name, or none.
    void reset(int folder = -1, const QByteArray &name = {}, bool isFolder = false);

private:
    int m_slot = -1;
};

// While one lives on a thread, a file is between two names and neither may
// be lost: a terminating signal or an abort sent to the process waits for
// its end (blocked on this thread), and so does removeHeld on any other.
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
// other thread is in a Trade; for the signal's handler, what ends the
// program and tests.
void removeHeld();
// Installs the handler for TERM, INT and HUP: it removes what is held, then
// ends the program as the signal would have.
void removeHeldAtTermination();

} // namespace TemporaryNames

} // namespace platform
