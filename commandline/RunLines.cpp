#include "commandline/RunLines.h"

#include "platform/Log.h"
#include "platform/TemporaryNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <typeinfo>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

using namespace platform;

namespace runlines {

namespace {

std::atomic<bool> g_failed{false};
std::atomic<bool> g_written{false};
// The run's own lines; see keepLibraryMessagesOff.
FILE *g_log = stderr;

// The photo as the lines that end the run name it, as UTF-8: its path, made
// while there was memory, the handlers that tell them only copy it; first as
// the word given makes it, then as the run finds it. Before either is made,
// the word the photo was given as.
std::atomic<const std::string *> g_photoGivenShown{nullptr};
std::atomic<const std::string *> g_photoShown{nullptr};
const char *g_photoGiven = nullptr;

// What ended the run unasked (an abort, a crash, an error no part of it
// handled) is told once.
std::atomic<bool> g_endTold{false};
std::atomic<bool> g_memoryToldAfterFraming{false};
constexpr const char *kAbortedBeforePhoto = "The run was aborted (SIGABRT).";
constexpr const char *kCrashedBeforePhoto = "The run crashed (%2).";
constexpr const char *kUnhandledErrorBeforePhoto = "The run was ended by an error no part of it handled (%2).";
constexpr const char *kOutOfMemoryBeforePhoto =
    "The memory ran out. Close other programs, or allow Kantelo more memory, then try again.";

// Each made once, and kept: a handler may be reading it.
void setShownPhoto(std::atomic<const std::string *> &kept, const QString &shown)
{
    if (!kept.load())
        kept = new std::string(shown.toStdString());
}

// A line made in place, with no memory of its own: the handlers of signals
// and of the memory running out make theirs here.
class FixedLine
{
public:
    void add(const char *text, std::size_t size)
    {
        size = std::min(size, sizeof m_text - m_size);
        std::memcpy(m_text + m_size, text, size);
        m_size += size;
    }
    void add(const char *text) { add(text, std::strlen(text)); }
    // `format` with %1 the photo, its controls shown, and %2 `detail`.
    void addFormatted(const char *format, const char *detail)
    {
        for (const char *at = format; *at;) {
            const char *mark = std::strchr(at, '%');
            if (!mark || (mark[1] != '1' && mark[1] != '2')) {
                const std::size_t size = mark ? std::size_t(mark - at) + 1 : std::strlen(at);
                add(at, size);
                at += size;
                continue;
            }
            add(at, std::size_t(mark - at));
            if (mark[1] == '2') {
                add(detail ? detail : "");
            } else {
                const std::string *shown = g_photoShown.load();
                if (!shown)
                    shown = g_photoGivenShown.load();
                const char *photo = shown ? shown->c_str() : g_photoGiven ? g_photoGiven : "";
                m_size += visibleControlsInto(photo, std::strlen(photo), m_text + m_size, sizeof m_text - m_size);
            }
            at = mark + 2;
        }
    }
    void write()
    {
        add("\n");
        (void)!::write(STDERR_FILENO, m_text, m_size);
    }

private:
    char m_text[8192];
    std::size_t m_size = 0;
};

// The threads telling a line that ends the run or refuses it, from the
// moment they take the right to tell it until it is written: whatever ends
// the process first waits for them, or a thread put aside as it took that
// right would leave the run ended with no word at all, or a warning only.
constexpr int kTellers = 8;
std::atomic<pid_t> g_tellers[kTellers];

class Telling
{
public:
    Telling()
    {
        const pid_t self = ::gettid();
        for (std::atomic<pid_t> &slot : g_tellers) {
            pid_t free = 0;
            if (slot.compare_exchange_strong(free, self)) {
                m_slot = &slot;
                break;
            }
        }
    }
    ~Telling()
    {
        if (m_slot)
            m_slot->store(0);
    }
    Telling(const Telling &) = delete;
    Telling &operator=(const Telling &) = delete;

private:
    std::atomic<pid_t> *m_slot = nullptr;
};

} // namespace

// Waits until other threads' lines are written; a signal's handler may
// call it. Bounded: a teller stopped for good does not hold the end off.
void awaitLinesTold()
{
    const pid_t self = ::gettid();
    const auto telling = [self] {
        return std::any_of(std::begin(g_tellers), std::end(g_tellers), [self](const std::atomic<pid_t> &slot) {
            const pid_t teller = slot.load();
            return teller != 0 && teller != self;
        });
    };
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    while (telling()) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= 5)
            return;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

namespace {

bool photoNamed()
{
    return g_photoShown.load() || g_photoGivenShown.load() || g_photoGiven;
}

// The first failure is the run's "ERROR:" line; what ends a run whose photo
// is framed, or that failed already, is a warning.
const char *endTag()
{
    return !g_written && !g_failed.exchange(true) ? "ERROR: " : "Warning: ";
}

// Tells what ended the run, once, on the descriptor (the C library's stream
// goes nowhere), with only what a signal's handler may call.
void tellEnd(const char *format, const char *formatBeforePhoto, const char *detail)
{
    const Telling telling;
    if (g_endTold.exchange(true))
        return;
    FixedLine line;
    line.add(endTag());
    line.addFormatted(photoNamed() ? format : formatBeforePhoto, detail);
    line.write();
}

} // namespace

// The memory ran out: the run's refusal, or once the framed photo stands, a
// warning that says so. Made with no memory of its own.
void tellOutOfMemory()
{
    const Telling telling;
    FixedLine line;
    if (g_written) {
        if (g_memoryToldAfterFraming.exchange(true))
            return;
        line.add("Warning: ");
        line.addFormatted(kOutOfMemoryAfterFraming, nullptr);
    } else {
        if (g_failed.exchange(true))
            return;
        line.add("ERROR: ");
        line.addFormatted(photoNamed() ? kOutOfMemory : kOutOfMemoryBeforePhoto, nullptr);
    }
    line.write();
}

namespace {

// One line, whatever the text holds: its control characters (a photo's, a
// design's, an archive's) are shown, not obeyed, and nothing else changes.
QByteArray lineOf(const QString &text)
{
    return (visibleControls(text) + QLatin1Char('\n')).toLocal8Bit();
}

void writeLine(const char *tag, const QByteArray &line)
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    std::fputs(tag, g_log);
    std::fputs(line.constData(), g_log);
    std::fflush(g_log);
}

} // namespace

// A warning the memory can't make is left out.
void printLine(const char *tag, const QString &text)
{
    QByteArray line;
    try {
        line = lineOf(text);
    } catch (const std::bad_alloc &) {
        return;
    }
    writeLine(tag, line);
}

namespace {

// The error's type and message; where there is no memory to say so, the
// abort that follows is told instead.
void tellUnhandled(const char *what)
{
    if (g_endTold)
        return;
    std::string reason;
    try {
        QString text = QStringLiteral("an exception");
        if (const std::type_info *type = abi::__cxa_current_exception_type()) {
            int status = 0;
            char *readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
            text = QString::fromLatin1(readable ? readable : type->name());
            std::free(readable);
        }
        if (what && *what)
            text += QStringLiteral(": ") + QString::fromLocal8Bit(what);
        reason = visibleControls(text).toStdString();
    } catch (...) {
        return;
    }
    tellEnd(g_written ? kUnhandledErrorAfterFraming : kUnhandledError, kUnhandledErrorBeforePhoto, reason.c_str());
}

// An exception no one catches on a thread of its own (a store's or a
// background job's, whose work has no waiter) ends the program here: when
// the memory ran out, the run is refused as on the main thread; any other
// is told, and aborts. Either way what the run held beside the photo goes.
void onTerminate()
{
    try {
        if (const std::exception_ptr thrown = std::current_exception())
            std::rethrow_exception(thrown);
    } catch (const std::bad_alloc &) {
        // First: a photo caught between its trade and its end is settled,
        // framed or not, and what the run held beside it goes.
        TemporaryNames::removeHeld();
        tellOutOfMemory();
        awaitLinesTold();
        std::_Exit(g_written ? 0 : kFailureStatus);
    } catch (const std::exception &error) {
        // In the same order, so the line says whether the photo is framed.
        TemporaryNames::removeHeld();
        tellUnhandled(error.what());
    } catch (...) {
        TemporaryNames::removeHeld();
        tellUnhandled(nullptr);
    }
    awaitLinesTold();
    std::abort();
}

// An abort (a library's, a failed check's, Qt's fatal error, an uncaught
// error's, a signal sent) ends the run as it would, once the photo is
// settled, what the run held beside it gone and the reason told.
void onAbort(int signal)
{
    TemporaryNames::removeHeld();
    tellEnd(g_written ? kAbortedAfterFraming : kAborted, kAbortedBeforePhoto, nullptr);
    awaitLinesTold();
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

// A crash (a library's fault: fontconfig's and Qt's drawing's when an
// allocation fails) is told too. The thread that met it may be in the
// middle of anything, a rename trade too: nothing is waited for here, and
// what the run held beside the photo is cleared by a later run. The fault
// then meets the handler there was before (a sanitizer's), or ends the run.
struct sigaction g_beforeCrash[4];
constexpr int kCrashSignals[4] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr const char *kCrashNames[4] = {"SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE"};

void onCrash(int signal, siginfo_t *info, void *)
{
    const int which = int(std::find(std::begin(kCrashSignals), std::end(kCrashSignals), signal) - kCrashSignals);
    if (which >= 4)
        return;
    tellEnd(g_written ? kCrashedAfterFraming : kCrashed, kCrashedBeforePhoto, kCrashNames[which]);
    awaitLinesTold();
    ::sigaction(signal, &g_beforeCrash[which], nullptr);
    // A fault comes again as its instruction runs again; a signal sent is sent again.
    if (info->si_code <= 0)
        ::raise(signal);
}

} // namespace

// Libraries print their messages on the C library's stderr stream, and
// libpng's errors under Qt's PNG reader can't be caught otherwise: the
// stream goes nowhere and the run's lines keep the standard error stream
// for themselves. The descriptor stays as it was, so what writes to it
// directly (a sanitizer's report, the C library's fatal errors) is seen.
void keepLibraryMessagesOff()
{
    if (FILE *nowhere = std::fopen("/dev/null", "we")) {
        g_log = stderr;
        stderr = nowhere;
    }
}

// The run's one "ERROR:" line: the first reason only. Once the framed file
// is written, later trouble does not undo that.
void fail(const QString &reason)
{
    if (g_written) {
        printLine("Warning: ", reason);
        return;
    }
    if (g_failed)
        return;
    // Made before the run counts as failed: a line the memory can't make
    // leaves it to the refusal for memory, which is true too.
    QByteArray line;
    try {
        line = lineOf(reason);
    } catch (const std::bad_alloc &) {
        tellOutOfMemory();
        return;
    }
    const Telling telling;
    if (!g_failed.exchange(true))
        writeLine("ERROR: ", line);
}

// Qt's warnings are of its own workings, said on the way (its picture
// readers', and the buffer they seek in, come before the one "ERROR:" line
// that gives the reader's reason): they stay out of the run's lines. What
// stops Qt is said.
void onQtMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Qt aborts next: its message says what ended the run (the abort does,
    // where the memory can't make it).
    if (type == QtFatalMsg && !g_endTold) {
        QByteArray line;
        try {
            line = lineOf(message);
        } catch (const std::bad_alloc &) {
            return;
        }
        const Telling telling;
        if (!g_endTold.exchange(true)) {
            writeLine(endTag(), line);
            return;
        }
    }
    if (type == QtCriticalMsg || type == QtFatalMsg)
        printLine("Warning: ", message);
}

bool hasFailed()
{
    return g_failed;
}

bool isWritten()
{
    return g_written;
}

void setWritten()
{
    g_written = true;
}

void nameShownPhoto(const QString &shown)
{
    setShownPhoto(g_photoShown, shown);
}

void tellEndsFromNowOn(int argc, char *argv[])
{
    static bool installed = false;
    if (std::exchange(installed, true))
        return;
    // An abort, whatever its cause, still says so and leaves nothing beside
    // the photo; a crash says so too.
    struct sigaction action {};
    action.sa_handler = onAbort;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGABRT, &action, nullptr);
    struct sigaction crash {};
    crash.sa_sigaction = onCrash;
    crash.sa_flags = SA_SIGINFO;
    sigemptyset(&crash.sa_mask);
    for (int i = 0; i < 4; ++i)
        ::sigaction(kCrashSignals[i], &crash, &g_beforeCrash[i]);
    // Memory that runs out where nothing catches it (Qt's start, a thread
    // with no waiter) refuses the run.
    std::set_terminate(onTerminate);
    // Whatever ends the run names the photo: by the word it was given as
    // (the last that is no option: Qt's own go before it), and by its path
    // once there is memory for it.
    for (int i = argc - 1; i > 0 && !g_photoGiven; --i) {
        if (argv[i][0] != '-')
            g_photoGiven = argv[i];
    }
    if (g_photoGiven) {
        try {
            setShownPhoto(g_photoGivenShown,
                          QDir::toNativeSeparators(QFileInfo(QFile::decodeName(g_photoGiven)).absoluteFilePath()));
        } catch (const std::bad_alloc &) {
        }
    }
}

} // namespace runlines
