#include "commandline/KTCommandLineRun.h"

#include "batch/KTImageProcessor.h"
#include "design/KTExportQuality.h"
#include "design/KTFrameLayer.h"
#include "design/KTInitialContentImport.h"
#include "design/KTTemplate.h"
#include "design/TemplatesStore.h"
#include "design/Variation.h"
#include "kit/VLKitUtils.h"
#include "kit/VLProcessArguments.h"
#include "kit/VLWAnalytics.h"
#include "platform/Alert.h"
#include "platform/AllocationWatch.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Error.h"
#include "platform/Log.h"
#include "platform/FileLocation.h"
#include "platform/PhotoName.h"
#include "platform/ReplacingFile.h"
#include "platform/TemporaryNames.h"
#include "platform/ThreadPools.h"
#include "platform/TimingLog.h"
#include "platform/TypeTable.h"
#include "platform/UserDefaults.h"
#include "platform/codec/ImageEncoder.h"
#include "platform/imaging/Exiv2Support.h"
#include "platform/imaging/ImageDecoder.h"
#include "platform/objectstore/PersistentStore.h"
#include "stores/KTFrameLibraryImporter.h"
#include "stores/LibraryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStorageInfo>
#include <QUrl>

#include <cxxabi.h>
#include <execinfo.h>
#include <fontconfig/fontconfig.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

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
        line.addFormatted(KTCommandLineRun::kOutOfMemoryAfterFraming, nullptr);
    } else {
        if (g_failed.exchange(true))
            return;
        line.add("ERROR: ");
        line.addFormatted(photoNamed() ? KTCommandLineRun::kOutOfMemory : kOutOfMemoryBeforePhoto, nullptr);
    }
    line.write();
}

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
    tellEnd(g_written ? KTCommandLineRun::kUnhandledErrorAfterFraming : KTCommandLineRun::kUnhandledError,
            kUnhandledErrorBeforePhoto, reason.c_str());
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
        std::_Exit(g_written ? 0 : KTCommandLineRun::kFailureStatus);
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
    tellEnd(g_written ? KTCommandLineRun::kAbortedAfterFraming : KTCommandLineRun::kAborted, kAbortedBeforePhoto,
            nullptr);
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
    tellEnd(g_written ? KTCommandLineRun::kCrashedAfterFraming : KTCommandLineRun::kCrashed, kCrashedBeforePhoto,
            kCrashNames[which]);
    awaitLinesTold();
    ::sigaction(signal, &g_beforeCrash[which], nullptr);
    // A fault comes again as its instruction runs again; a signal sent is sent again.
    if (info->si_code <= 0)
        ::raise(signal);
}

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

// The message names the file by its whole path, once: in place of its bare
// name where it gives it.
QString namingFile(QString text, const QString &path)
{
    if (path.isEmpty() || text.contains(path))
        return text;
    const QString named = QStringLiteral("“%1”").arg(QFileInfo(path).fileName());
    if (text.contains(named))
        return text.replace(named, QStringLiteral("“%1”").arg(path));
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text + QStringLiteral(": “%1”").arg(path);
}

// What the user can do about a store file the run could not use.
QString storeAdvice(const Error &error)
{
    if (error.domain != QLatin1String(kObjectStoreErrorDomain))
        return {};
    if (error.code == StoreDamaged)
        return QString::fromLatin1(KTCommandLineRun::kDamagedStoreAdvice);
    if (error.code == StoreTooNew)
        return QString::fromLatin1(KTCommandLineRun::kNewerStoreAdvice);
    return {};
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

// The frames' own warnings say what the run's failure says again; they are
// told only when the photo was framed all the same.
std::mutex g_heldLock;
QStringList g_heldWarnings;

// Errors fail the run, naming the file and why when they know; questions get
// their last button, the one that goes on without harm ("Continue Without
// Library"); diagnostics on the way are warnings.
void installPresenters()
{
    setErrorPresenter([](const Error &error) {
        // The store or file named is not to blame.
        if (ranOutOfMemory(error)) {
            tellOutOfMemory();
            return;
        }
        QString text = error.description.isEmpty() ? QStringLiteral("%1 error %2").arg(error.domain).arg(error.code)
                                                   : error.description;
        QString path = error.userInfo.value(QStringLiteral("NSFilePath")).toString();
        if (path.isEmpty())
            path = error.userInfo.value(QStringLiteral("path")).toString();
        const QString advice = error.recoverySuggestion.isEmpty() ? storeAdvice(error) : error.recoverySuggestion;
        if (path.isEmpty() || !advice.contains(QDir::toNativeSeparators(path)))
            text = namingFile(text, QDir::toNativeSeparators(path));
        const QString reason = error.userInfo.value(QStringLiteral("NSLocalizedFailureReason")).toString();
        if (!reason.isEmpty() && !text.contains(reason))
            text += QStringLiteral(": ") + reason;
        if (!advice.isEmpty())
            text += QLatin1Char(' ') + advice;
        fail(text);
    });
    setLogSink([](const QString &line) {
        static const QString errorTag = QStringLiteral("ERROR: ");
        printLine("", diagnosticLine(line.startsWith(errorTag) ? line.mid(errorTag.size()) : line));
    });
    setAlertPresenter([](const AlertRequest &request) {
        QString text = request.messageText;
        if (!request.informativeText.isEmpty())
            text += QLatin1Char(' ') + request.informativeText;
        printLine("Warning: ", text);
        return int(request.buttons.isEmpty() ? 0 : request.buttons.size() - 1);
    });
    KTFrameLayer::setWarningPoster([](const QString &message) {
        std::lock_guard<std::mutex> guard(g_heldLock);
        g_heldWarnings.append(message);
    });
}

// A peek at the file's first bytes, which leaves its access time as it was
// where the system lets it: a photo refused for its type is not read.
QByteArray firstBytes(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_RDONLY | O_NOATIME | O_CLOEXEC);
    if (fd < 0 && errno == EPERM)
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray head(32, '\0');
    const ssize_t got = ::read(fd, head.data(), size_t(head.size()));
    ::close(fd);
    head.truncate(got > 0 ? qsizetype(got) : 0);
    return head;
}

// The most a photo of a kind whose file has a most size takes decoded ahead,
// before the design tells whether its framed size fits.
constexpr qint64 kMostDecodedAhead = qint64(256) << 20;

// Pictures handed over by the share extension are copies that are never
// written over.
bool isSharedCopy(const QString &path)
{
    return path.contains(Bundle::identifier() + QStringLiteral(".Passlet"));
}

// The profile's stores, open; on a first start (or after an unfinished one)
// they get the built-in frames and designs before anything else happens.
class Profile
{
public:
    // Nothing is made shared: the run hands its stores to what reads them.
    Profile() : m_library(&m_initial)
    {
        m_initial.setLibraryStore(&m_library);
        m_initial.setTemplatesStore(&m_templates);
    }

    ManagedObjectContext *openDesigns()
    {
        bool ended = false;
        QObject::connect(&m_initial, &KTInitialContentImport::finished, [&ended] { ended = true; });
        m_library.managedObjectContext();
        ManagedObjectContext *designs = m_templates.templatesManagedObjectContext();
        // The import's thread may not start when memory is short: then this
        // one does its work.
        if (m_library.isImportingInitialFrames())
            spinEventLoopUntil([&ended] {
                runBackgroundJobsThatCouldNotStart();
                return ended;
            }, 20);
        else if (designs && m_initial.needsInitialTemplates())
            m_initial.importInitialTemplates();
        return designs;
    }
    ManagedObjectContext *library() { return m_library.managedObjectContext(); }

private:
    // Declared first: the library store calls it until it is gone.
    KTInitialContentImport m_initial;
    LibraryStore m_library;
    TemplatesStore m_templates;
};

int run(const QStringList &arguments, const QList<QByteArray> &words)
{
    const VLProcessArguments options(arguments);
    QStringList files;
    QByteArray named;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments.at(i).startsWith(QLatin1Char('-'))) {
            files.append(arguments.at(i));
            named = words.value(i, QFile::encodeName(arguments.at(i)));
        }
    }
    const QString name = options.value(QString::fromLatin1(VLProcessArguments::kTemplateKey));
    if (!options.contains(QString::fromLatin1(VLProcessArguments::kTemplateKey)) || files.size() != 1) {
        fail(QString::fromLatin1(KTCommandLineRun::kUsageError));
        return KTCommandLineRun::kUsageStatus;
    }
    PhotoName photo(named);
    setShownPhoto(g_photoShown, QDir::toNativeSeparators(photo.shown()));
    const QString path = photo.path();
    const bool isFile = photo.kind() == PhotoName::Kind::File;
    QString type = TypeTable::typeForFile(path);
    // Its bytes say what the photo is where its name says otherwise: a JPEG
    // named .heic is framed, and written, as the JPEG it is.
    if (isFile) {
        if (const QString content = TypeTable::typeForContent(firstBytes(path)); !content.isEmpty())
            type = content;
    }
    // Packages and archives are no photo to write back.
    if (type == QLatin1String(TypeTable::kTemplate) || type == QLatin1String(TypeTable::kFrames)) {
        fail(QString::fromUtf8(KTCommandLineRun::kNoPhotoError).arg(files.first()));
        return KTCommandLineRun::kUsageStatus;
    }
    // Read once, and handed to all that ask about the photo; not at all for
    // a type that can't be written back.
    const ImageDecoder::FileHeader header =
        isFile && ImageEncoder::canEncode(type) ? ImageDecoder::readHeader(path) : ImageDecoder::FileHeader();
    // Told after the stores open, but known now: a photo refused for its
    // type is not decoded first.
    const QString unwritable = isFile ? KTCommandLineRun::whyNotWritable(photo, type) : QString();

    ImageDecoder::raiseAllocationLimit();
    // The photo is decoded on other cores while the stores open and the
    // design is read; not one whose side already reaches the most its file
    // holds, nor a large one of a kind whose file has a most size at all:
    // framed, it may pass that, which its header and the design tell before
    // anything is decoded.
    std::shared_ptr<KTImageProcessor::PhotoRead> read;
    const auto mayPassMost = [&] {
        const QSize &stored = header.size;
        if (!stored.isValid() || !ImageEncoder::refusesSize(type, path, QSize(INT_MAX, INT_MAX), nullptr))
            return false;
        // A pixel more, where a side has one more: a TIFF may say INT_MAX.
        const QSize larger(stored.width() + int(stored.width() < INT_MAX),
                           stored.height() + int(stored.height() < INT_MAX));
        return ImageEncoder::refusesSize(type, path, larger, nullptr)
               || 4.0 * stored.width() * stored.height() > double(kMostDecodedAhead);
    };
    if (isFile && photo.problem().isEmpty() && unwritable.isEmpty() && !isSharedCopy(path) && !mayPassMost())
        read = KTImageProcessor::startReading(QUrl::fromLocalFile(path), header);
    // Counting this start waits for two lock files and a settings file to
    // reach the disk: beside the work, not before it. Nothing here listens
    // to the count. The settings are made here, on this thread.
    UserDefaults::standard();
    runInBackground([] { VLKitUtils::load(); });
    // A run killed while it imported the built-in frames left their unpacked
    // archive in the data folder; no window may ever start to remove it.
    runInBackground([] { KTFrameLibraryImporter::removeStaleImportFolders(applicationSupportFolder()); });
    // The stores come first, whatever follows: a first start imports the
    // built-in frames and designs even when this photo can't be framed.
    Profile profile;
    ManagedObjectContext *designs = profile.openDesigns();
    if (g_failed)
        return KTCommandLineRun::kFailureStatus;
    if (const QString failing = qEnvironmentVariable(KTCommandLineRun::kFailAllocationVariable);
        failing == QLatin1String("main")) {
        throw std::bad_alloc();
    } else if (failing == QLatin1String("thread")) {
        runInBackground([] { throw std::bad_alloc(); });
        waitForBackgroundThreads();
    }

    TimingLog::mark("open");
    if (!isFile) {
        // A pipe or device is there, but is no photo to write back.
        const QString shown = QFileInfo(QDir::cleanPath(photo.shown())).fileName();
        const QString blocked = QDir::toNativeSeparators(photo.blockedAt());
        if (photo.kind() == PhotoName::Kind::Unreachable)
            fail(QString::fromUtf8(KTCommandLineRun::kFolderNotSearchable).arg(shown, blocked));
        else if (photo.kind() == PhotoName::Kind::SharedLink)
            fail(QString::fromUtf8(KTCommandLineRun::kSharedLink).arg(QDir::cleanPath(photo.shown()), blocked));
        else
            fail(QString::fromUtf8(photo.kind() == PhotoName::Kind::Folder  ? KTCommandLineRun::kIsFolder
                                   : photo.kind() == PhotoName::Kind::Other ? KTCommandLineRun::kNotAFile
                                   : photo.kind() == PhotoName::Kind::Loop  ? KTCommandLineRun::kSymlinkLoop
                                                                            : KTCommandLineRun::kNoSuchFile)
                     .arg(shown));
        return KTCommandLineRun::kFailureStatus;
    }
    if (isSharedCopy(path)) {
        fail(QString::fromLatin1(KTCommandLineRun::kNoFileToProcess));
        return KTCommandLineRun::kFailureStatus;
    }
    if (!unwritable.isEmpty()) {
        fail(photo.named(unwritable));
        return KTCommandLineRun::kFailureStatus;
    }
    if (!photo.problem().isEmpty()) {
        fail(QString::fromUtf8(KTCommandLineRun::kNoSecondName).arg(photo.shown(), photo.problem()));
        return KTCommandLineRun::kFailureStatus;
    }

    const Variation *variation = designs ? Variation::variationWithName(name, designs) : nullptr;
    if (!variation) {
        fail(QString::fromLatin1(KTCommandLineRun::kTemplateNamedNotFound).arg(name));
        return KTCommandLineRun::kFailureStatus;
    }
    platform::Error unreadable;
    const std::shared_ptr<KTTemplate> design = KTTemplate::templateFromVariation(variation, profile.library(), &unreadable);
    if (!design && ranOutOfMemory(unreadable)) {
        tellOutOfMemory();
        return KTCommandLineRun::kFailureStatus;
    }
    if (!design) {
        // The archive's reason, when it has one: a design refused for its size says which part is too large.
        QString line = QString::fromLatin1(KTCommandLineRun::kTemplateNamedUnreadable).arg(name);
        if (!unreadable.description.isEmpty())
            line += QStringLiteral(": ") + unreadable.description;
        fail(line);
        return KTCommandLineRun::kFailureStatus;
    }
    // Told here, as the design's trouble: the photo is fine.
    if (const QStringList lacking = design->namesOfFramesLackingMemory(); !lacking.isEmpty()) {
        fail(QString::fromLatin1(KTTemplate::kFramesLackMemoryFormat).arg(name, lacking.join(QStringLiteral(", ")))
             + QStringLiteral(". ") + QString::fromLatin1(KTCommandLineRun::kFramesLackMemoryAdvice));
        return KTCommandLineRun::kFailureStatus;
    }
    if (const QStringList missing = design->namesOfLayersThatMissGraphics(true); !missing.isEmpty()) {
        fail(QString::fromLatin1(KTTemplate::kFramesMissingFormat).arg(name, missing.join(QStringLiteral(", ")))
             + QStringLiteral(". ") + QString::fromLatin1(KTCommandLineRun::kFramesMissingAdvice));
        return KTCommandLineRun::kFailureStatus;
    }
    if (const QStringList unread = design->namesOfUnreadOverlayPictures(); !unread.isEmpty()) {
        fail(QString::fromLatin1(KTTemplate::kPicturesUnreadFormat).arg(name, unread.join(QStringLiteral(", ")))
             + QStringLiteral(". ") + QString::fromLatin1(KTCommandLineRun::kPicturesMissingAdvice));
        return KTCommandLineRun::kFailureStatus;
    }
    if (const QStringList missing = design->namesOfMissingOverlayPictures(); !missing.isEmpty()) {
        fail(QString::fromLatin1(KTTemplate::kPicturesMissingFormat).arg(name, missing.join(QStringLiteral(", ")))
             + QStringLiteral(". ") + QString::fromLatin1(KTCommandLineRun::kPicturesMissingAdvice));
        return KTCommandLineRun::kFailureStatus;
    }
    VLWAnalytics::trackEventProperties(QStringLiteral("Extensions"),
                                       QVariantMap{{QStringLiteral("Type"), QStringLiteral("CLI")}});

    KTImageProcessor::Output output;
    output.read = read;
    output.header = header;
    output.path = path;
    output.uti = type;
    output.quality = design->exportQuality().value_or(KTExportQuality::fromDefaults(UserDefaults::standard()));
    Error error;
    if (!KTImageProcessor::processImage(QUrl::fromLocalFile(path), design, output, &error)) {
        if (ranOutOfMemory(error)) {
            tellOutOfMemory();
            return KTCommandLineRun::kFailureStatus;
        }
        QString text = error.description.isEmpty() ? QString::fromLatin1(KTCommandLineRun::kNotWritten) : error.description;
        text = namingFile(photo.named(text), QDir::toNativeSeparators(photo.shown()));
        if (!error.recoverySuggestion.isEmpty())
            text += QLatin1Char(' ') + error.recoverySuggestion;
        fail(text);
        return KTCommandLineRun::kFailureStatus;
    }
    g_written = true;
    return g_failed ? KTCommandLineRun::kFailureStatus : 0;
}

} // namespace

bool KTCommandLineRun::isProcessRun(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-process") == 0 || std::strncmp(argv[i], "-process=", 9) == 0)
            return true;
    }
    return false;
}

void KTCommandLineRun::tellEndsFromNowOn(int argc, char *argv[])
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

int KTCommandLineRun::exec(int argc, char *argv[])
{
    tellEndsFromNowOn(argc, argv);
    // Fonts and drawing without a display; an explicit choice is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    keepLibraryMessagesOff();
    qInstallMessageHandler(onQtMessage);
    QGuiApplication app(argc, argv);
    // Qt's font database loads fontconfig's configuration as it is torn
    // down at quit, even when no text was drawn: loaded here beside the
    // work, it is only freed then. Under an address-space limit it is loaded
    // first, before threads' stacks and the photo take the memory:
    // fontconfig does not survive an allocation that fails.
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        FcInit();
        // An exception that passes through glibc's own code (std::call_once)
        // needs the unwinder glibc loads the first time one does: loaded now,
        // it is not wanted after an allocation has failed.
        void *frame = nullptr;
        backtrace(&frame, 1);
    } else
        warmUpInBackground([] { FcInit(); });
    // Later, with the memory taken, a thread may not start: Qt's pool would
    // then hang a picture's scaling. The fonts' thread may hold the one
    // place for a thread there is.
    if (!keepQtPoolThreads()) {
        // Far longer than the fonts take to load on a loaded machine; past
        // that it is stuck where its memory ran out, and frees no place.
        waitForWarmUp(10000);
        waitForBackgroundThreads();
        if (!keepQtPoolThreads()) {
            fail(QString::fromLatin1(kNoThreads));
            awaitLinesTold();
            // The application's teardown would wait for the fonts too.
            if (isWarmingUp())
                std::exit(kFailureStatus);
            return kFailureStatus;
        }
    }
    QGuiApplication::setOrganizationName(QStringLiteral("Kantelo"));
    QGuiApplication::setApplicationName(QStringLiteral("Kantelo"));
    QGuiApplication::setApplicationVersion(VLKitUtils::shortVersionString());
    installPresenters();
    // Qt has taken its own options out of argv by now, as out of arguments().
    QList<QByteArray> words;
    for (int i = 0; i < argc; ++i)
        words.append(QByteArray(argv[i]));
    const QString failing = qEnvironmentVariable(kFailAllocationVariable);
    if (failing == QLatin1String("pool"))
        failNextPoolJobForTesting();
    else if (failing == QLatin1String("threads"))
        failThreadStartsForTesting(true);
    else if (failing == QLatin1String("metadata"))
        platform::setExiv2HookForTesting([](const char *where) {
            if (qstrcmp(where, "read") == 0)
                AllocationWatch::failAllocationForTesting();
        });
    else if (failing == QLatin1String("swap"))
        ReplacingFile::setSwapHook([](bool swapped) {
            if (swapped)
                runInBackground([] { throw std::bad_alloc(); });
        });
    else if (const QString ending = qEnvironmentVariable(kAbortVariable); !ending.isEmpty())
        ReplacingFile::setSwapHook([ending](bool swapped) {
            if (swapped && ending == QLatin1String("swapped"))
                runInBackground([] { std::abort(); });
            else if (swapped)
                return;
            else if (ending == QLatin1String("abort"))
                std::abort();
            else if (ending == QLatin1String("fatal"))
                qFatal("Stopped for a test.");
            else if (ending == QLatin1String("exception")) {
                runInBackground([] { throw std::runtime_error("thrown for a test"); });
                waitForBackgroundThreads();
            }
        });
    // Written the moment the framed photo takes the photo's place, not when
    // the work round it returns: memory that runs out in between does not
    // deny it.
    ReplacingFile::setReplacedHook([] { g_written = true; });
    // Memory that runs out where it can be caught (here, or in a pool job
    // the run waits for) refuses the run: what it made is undone as the
    // exception passes, and the photo is left as it was. Told as a warning
    // once the photo is framed, which stands.
    const auto refuseForMemory = [] {
        tellOutOfMemory();
        return g_written && !g_failed ? 0 : kFailureStatus;
    };
    int status = kFailureStatus;
    try {
        status = run(QGuiApplication::arguments(), words);
    } catch (const std::bad_alloc &) {
        status = refuseForMemory();
    }
    try {
        waitForBackgroundThreads();
    } catch (const std::bad_alloc &) {
        status = refuseForMemory();
    }
    KTFrameLayer::setWarningPoster(nullptr);
    if (!g_failed) {
        for (const QString &warning : std::as_const(g_heldWarnings))
            printLine("Warning: ", warning);
    }
    TimingLog::mark("exit");
    if (status == 0 && !g_written) {
        fail(QString::fromLatin1(kNotWritten));
        status = kFailureStatus;
    }
    // The fonts loaded ahead are not needed now. Still loading, they may
    // wait for ever on a lock (another process's, or one fontconfig left
    // held when its memory ran out), and the application's teardown would
    // load them again: the run ends here, without it.
    awaitLinesTold();
    if (isWarmingUp())
        std::exit(status);
    return status;
}

QString KTCommandLineRun::whyNotWritable(const platform::PhotoName &photo, const QString &uti)
{
    const QString fileName = QFileInfo(QDir::cleanPath(photo.shown())).fileName();
    if (!ImageEncoder::canEncode(uti))
        return QString::fromUtf8(kTypeNotWritable).arg(fileName);
    // The file a link leads to, in its own folder, is what is replaced.
    const FileLocation &location = photo.location();
    const QString shown = QDir::toNativeSeparators(QDir::cleanPath(photo.shown()));
    // A read-only disk, a file or folder of the user's own that is
    // read-only, and one of someone else's each want another remedy.
    const auto refused = [&](const char *name, const QByteArray &path, const char *readOnly,
                             const char *notYours) -> QString {
        if (::faccessat(location.folder(), name, W_OK, AT_EACCESS) == 0)
            return QString();
        const int error = errno;
        const QString at = QDir::toNativeSeparators(QFile::decodeName(path));
        if (error == EROFS) {
            const QStorageInfo disk(QFile::decodeName(location.folderPath()));
            return QString::fromUtf8(kReadOnlyDisk)
                .arg(shown, disk.isValid() ? QDir::toNativeSeparators(disk.rootPath()) : at);
        }
        // Not even root may change it.
        if (error == EPERM)
            return QString::fromUtf8(kMarkedImmutable).arg(at);
        struct stat st {};
        const bool mine = ::fstatat(location.folder(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == ::geteuid();
        if (mine && S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0)
            return QString::fromUtf8(kNoPermissionsAtAll).arg(at);
        return QString::fromUtf8(mine ? readOnly : notYours).arg(at);
    };
    if (QString why = refused(location.name().constData(), location.path(), kFileReadOnly, kFileNotYours);
        !why.isEmpty())
        return why;
    // The new file is written beside the old one and then takes its place.
    return refused(".", location.folderPath(), kFolderReadOnly, kFolderNotYours);
}
