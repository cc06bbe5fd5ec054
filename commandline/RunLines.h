#pragma once

#include <QString>
#include <QtGlobal>

// The lines a command-line run prints on standard error: its one "ERROR:"
// line, its warnings, and what ended it (an abort, a crash, an error no part
// of it handled, the memory running out), told even from a signal's handler,
// in words made with no memory of their own, naming the photo.
namespace runlines {

// The status of a run that did not frame its photo.
constexpr int kFailureStatus = 1;

// What the lines say, %1 the photo: the memory ran out, before or after the
// framed photo took its place; the run aborted, met an error no part of it
// handled (%2 its type and message), or crashed (%2 the signal).
constexpr const char *kOutOfMemory =
    "“%1” can't be framed: the memory ran out. Close other programs, or allow Kantelo more memory, then try "
    "again.";
constexpr const char *kOutOfMemoryAfterFraming = "“%1” is framed, but the memory ran out after.";
constexpr const char *kAborted = "“%1” can't be framed: the run was aborted (SIGABRT). The photo is left as it was.";
constexpr const char *kAbortedAfterFraming = "“%1” is framed, but the run was aborted (SIGABRT) after.";
constexpr const char *kUnhandledError =
    "“%1” can't be framed: an error no part of the run handled ended it (%2). The photo is left as it was.";
constexpr const char *kUnhandledErrorAfterFraming =
    "“%1” is framed, but an error no part of the run handled ended it after (%2).";
constexpr const char *kCrashed = "“%1” can't be framed: the run crashed (%2).";
constexpr const char *kCrashedAfterFraming = "“%1” is framed, but the run crashed (%2) after.";

// From main's first line on: aborts, crashes and uncaught errors are told,
// naming the photo by the word it was given as (the last argument that is
// no option). Once for the process.
void tellEndsFromNowOn(int argc, char *argv[]);
// The photo as the run found it, named in place of the word it was given as.
void nameShownPhoto(const QString &shown);

// The run's one "ERROR:" line: the first reason only; a warning once the
// framed photo stands.
void fail(const QString &reason);
// A line of its own ("Warning: ", or "" for a diagnostic); left out where
// the memory can't make it.
void printLine(const char *tag, const QString &text);
// The memory ran out: the run's refusal, or a warning once the photo is framed.
void tellOutOfMemory();
// Waits, 5 s at most, for another thread's line that ends or refuses the run.
void awaitLinesTold();

bool hasFailed();
// The framed photo has taken the photo's place.
bool isWritten();
void setWritten();

// Libraries' messages on the C library's stderr stream go nowhere; the run's
// lines keep the descriptor.
void keepLibraryMessagesOff();
// Qt's warnings stay out of the run's lines; what stops Qt is said.
void onQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);

} // namespace runlines
