#include "platform/TemporaryNames.h"

#include "platform/FileIdentity.h"
#include "platform/Log.h"

#include <QFile>
#include <QList>
#include <QMutex>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#ifndef GFS2_MAGIC
#define GFS2_MAGIC 0x01161970
#endif

namespace platform::TemporaryNames {

namespace {

constexpr char kPrefix[] = ".kantelo-";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
constexpr char kKept[] = "kept-";
constexpr size_t kKeptLength = sizeof kKept - 1;
constexpr char kRecordHead[] = "kantelo trade 1\n";
// A record holds a name the folder holds: it can't be longer.
constexpr qsizetype kLongestRecord = 256 + NAME_MAX;
// Far longer than a live run keeps a temporary beside the user's files.
constexpr int kLongestKeptSeconds = 60 * 60;

// Trades under way, in the process and on this thread; whether the run is
// ending, after which none begins; trades held back since.
std::atomic<int> g_trades{0};
thread_local int t_trades = 0;
std::atomic<bool> g_ending{false};
std::atomic<int> g_heldBack{0};

// Read by a signal handler: fixed slots, each free, being filled or held.
enum SlotState : int { Free, Filling, HeldFile, HeldRecord, HeldFolder };
struct Slot {
    std::atomic<int> state{Free};
    int folder = -1;
    char name[NAME_MAX + 1] = {};
};
constexpr int kSlots = 256;
Slot g_slots[kSlots];

bool alive(long pid)
{
    return pid == long(::getpid()) || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

// The process of a temporary or kept name and where its letters begin; 0
// when it is none of them.
long parse(const char *name, bool *kept, const char **letters)
{
    if (std::strncmp(name, kPrefix, kPrefixLength) != 0)
        return 0;
    const char *at = name + kPrefixLength;
    *kept = std::strncmp(at, kKept, kKeptLength) == 0;
    if (*kept)
        at += kKeptLength;
    const char *digits = at;
    long pid = 0;
    for (; *at >= '0' && *at <= '9' && pid < (1L << 30); ++at)
        pid = pid * 10 + (*at - '0');
    if (at == digits || *at != '-' || at[1] == '\0')
        return 0;
    *letters = at + 1;
    return pid;
}

void removeFolderWithFiles(int parent, const char *name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    if (DIR *dir = ::fdopendir(fd)) {
        while (const dirent *entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
        ::closedir(dir);
    } else {
        ::close(fd);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

void onTermination(int signal)
{
    removeHeld();
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

struct Record {
    FileIdentity newFile;
    QByteArray name;
};

std::optional<Record> readRecord(int folder, const QByteArray &name)
{
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray text(kLongestRecord + 1, '\0');
    const ssize_t got = ::pread(fd, text.data(), size_t(text.size()), 0);
    ::close(fd);
    if (got <= 0 || got > kLongestRecord)
        return std::nullopt;
    text.truncate(qsizetype(got));
    if (!text.startsWith(kRecordHead))
        return std::nullopt;
    const qsizetype lineEnd = text.indexOf('\n', sizeof kRecordHead - 1);
    if (lineEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields =
        text.mid(sizeof kRecordHead - 1, lineEnd - qsizetype(sizeof kRecordHead - 1)).split(' ');
    Record record;
    record.name = text.mid(lineEnd + 1);
    bool ok[6] = {};
    if (fields.size() != 6)
        return std::nullopt;
    record.newFile.device = dev_t(fields[0].toULongLong(&ok[0]));
    record.newFile.inode = ino_t(fields[1].toULongLong(&ok[1]));
    record.newFile.size = off_t(fields[2].toLongLong(&ok[2]));
    record.newFile.modified.tv_sec = time_t(fields[3].toLongLong(&ok[3]));
    record.newFile.modified.tv_nsec = long(fields[4].toLong(&ok[4]));
    record.newFile.numberKept = fields[5].toInt(&ok[5]) != 0;
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool one) { return one; }) || record.newFile.size < 0
        || record.name.isEmpty() || record.name.contains('/') || record.name.contains('\0'))
        return std::nullopt;
    return record;
}

// The kept file of a run that ended in its trade: still the new file, it
// goes; else it is what the user's file was, and goes beside it, told.
void settleKept(int folder, const char *kept, const Record &record)
{
    const FileIdentity now = FileIdentity::at(folder, kept);
    if (now.isNull())
        return;
    if (now.sameContentsAs(record.newFile)) {
        ::unlinkat(folder, kept, 0);
        return;
    }
    QByteArray placed;
    for (int attempt = 1; attempt <= 100 && placed.isEmpty(); ++attempt) {
        const QByteArray beside = nameBeside(record.name, attempt == 1 ? QByteArray("as it was")
                                                                       : "as it was " + QByteArray::number(attempt));
        if (::renameat2(folder, kept, folder, beside.constData(), RENAME_NOREPLACE) == 0)
            placed = beside;
        else if (errno != EEXIST)
            break;
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    const QString folderPath = length > 0 ? QFile::decodeName(QByteArray(path, qsizetype(length))) : QString();
    const auto shown = [&](const QByteArray &name) { return folderPath + QLatin1Char('/') + QFile::decodeName(name); };
    logLine(QStringLiteral("Warning: Kantelo was ended as it put a framed picture in place of “%1”: the file that was "
                           "there before is kept as “%2”.")
                .arg(shown(record.name), shown(placed.isEmpty() ? QByteArray(kept) : placed)));
}

} // namespace

QByteArray make()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name = QByteArray(kPrefix) + QByteArray::number(qint64(::getpid())) + '-';
    for (int i = 0; i < 8; ++i)
        name.append(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
    return name;
}

QByteArray makeKept()
{
    return QByteArray(kPrefix) + kKept + make().mid(qsizetype(kPrefixLength));
}

long ownerOf(const char *name)
{
    bool kept = false;
    const char *letters = nullptr;
    const long pid = parse(name, &kept, &letters);
    return kept ? 0 : pid;
}

QByteArray recordOf(const QByteArray &kept)
{
    return QByteArray(kPrefix) + kept.mid(qsizetype(kPrefixLength + kKeptLength));
}

bool writeRecord(int folder, const QByteArray &record, const FileIdentity &newFile, const QByteArray &name)
{
    const QByteArray text =
        kRecordHead + QByteArray::number(quint64(newFile.device)) + ' ' + QByteArray::number(quint64(newFile.inode))
        + ' ' + QByteArray::number(qint64(newFile.size)) + ' ' + QByteArray::number(qint64(newFile.modified.tv_sec))
        + ' ' + QByteArray::number(qint64(newFile.modified.tv_nsec)) + ' '
        + QByteArray::number(newFile.numberKept ? 1 : 0) + '\n' + name;
    const int fd = ::openat(folder, record.constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size());
    const int error = errno;
    ::close(fd);
    if (!written) {
        ::unlinkat(folder, record.constData(), 0);
        errno = error ? error : ENOSPC;
    }
    return written;
}

QByteArray nameBeside(const QByteArray &name, const QByteArray &words)
{
    const QByteArray mark = " (" + words + ')';
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray tail = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QByteArray();
    QByteArray head = name.left(name.size() - tail.size());
    const qsizetype room = NAME_MAX - mark.size() - tail.size();
    if (head.size() > room) {
        head.truncate(room);
        // Not half of a UTF-8 character.
        while (!head.isEmpty() && (uchar(head.back()) & 0xC0) == 0x80)
            head.chop(1);
        if (!head.isEmpty() && uchar(head.back()) >= 0xC0)
            head.chop(1);
    }
    return head + mark + tail;
}

std::atomic<dev_t> g_sharedForTesting{dev_t(-1)};

bool mayBeShared(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_dev == g_sharedForTesting.load())
        return true;
    struct statfs disk {};
    if (::fstatfs(fd, &disk) != 0)
        return true;
    switch (static_cast<unsigned long>(disk.f_type) & 0xFFFFFFFFu) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case CEPH_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case CODA_SUPER_MAGIC:
    case V9FS_MAGIC:
    case OCFS2_SUPER_MAGIC:
    case GFS2_MAGIC:
    // sshfs and its kind; a local disk read through FUSE only waits longer.
    case FUSE_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

bool olderThan(int folder, const struct stat &st, int seconds)
{
    // The disk's clock now: the times of a file made for the purpose.
    int probe = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    QByteArray named;
    Held held;
    for (int attempt = 0; probe < 0 && attempt < 10; ++attempt) {
        named = make();
        held.reset(folder, named);
        probe = ::openat(folder, named.constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (probe < 0 && errno != EEXIST)
            break;
    }
    struct stat clock {};
    const bool told = probe >= 0 && ::fstat(probe, &clock) == 0;
    if (probe >= 0) {
        ::close(probe);
        if (!named.isEmpty())
            ::unlinkat(folder, named.constData(), 0);
    }
    if (!told)
        return false;
    // Its modification time: a live run's file never has one put back.
    return clock.st_mtim.tv_sec - st.st_mtim.tv_sec > seconds;
}

void treatAsShared(dev_t device)
{
    g_sharedForTesting = device;
}

void clearLeftoversIn(int folder)
{
    struct stat st {};
    if (folder < 0 || ::fstat(folder, &st) != 0)
        return;
    static QMutex lock;
    static QList<FileIdentity> cleared;
    {
        const FileIdentity folderNow = FileIdentity::of(st);
        const QMutexLocker locked(&lock);
        if (std::any_of(cleared.cbegin(), cleared.cend(),
                        [&](const FileIdentity &one) { return one.sameFileAs(folderNow); }))
            return;
        cleared.append(folderNow);
    }
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    // Another machine's runs are not seen from here: theirs are told by age.
    const bool shared = mayBeShared(fd);
    const auto ended = [&](const char *name, long pid) {
        struct stat leftover {};
        return pid > 0 && !alive(pid)
               && (!shared
                   || (::fstatat(fd, name, &leftover, AT_SYMLINK_NOFOLLOW) == 0
                       && olderThan(fd, leftover, kLongestKeptSeconds)));
    };
    // Kept files first, while their records are there to tell what they hold.
    for (int pass = 0; pass < 2; ++pass) {
        ::rewinddir(dir);
        while (const dirent *entry = ::readdir(dir)) {
            bool kept = false;
            const char *letters = nullptr;
            const long pid = parse(entry->d_name, &kept, &letters);
            if (pid <= 0 || kept != (pass == 0))
                continue;
            if (kept) {
                const QByteArray record = recordOf(QByteArray(entry->d_name));
                if (!ended(record.constData(), pid))
                    continue;
                if (const std::optional<Record> read = readRecord(fd, record))
                    settleKept(fd, entry->d_name, *read);
                continue;
            }
            if (!ended(entry->d_name, pid))
                continue;
            struct stat leftover {};
            if (::fstatat(fd, entry->d_name, &leftover, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(leftover.st_mode))
                removeFolderWithFiles(fd, entry->d_name);
            else if (S_ISREG(leftover.st_mode))
                ::unlinkat(fd, entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

Held::Held(int folder, const QByteArray &name, Kind kind)
{
    reset(folder, name, kind);
}

Held::~Held()
{
    reset();
}

void Held::reset(int folder, const QByteArray &name, Kind kind)
{
    if (m_slot >= 0) {
        g_slots[m_slot].state.store(Free);
        m_slot = -1;
    }
    if (folder < 0 || name.isEmpty() || name.size() >= qsizetype(sizeof Slot::name))
        return;
    for (int i = 0; i < kSlots; ++i) {
        int expected = Free;
        if (!g_slots[i].state.compare_exchange_strong(expected, Filling))
            continue;
        g_slots[i].folder = folder;
        std::memcpy(g_slots[i].name, name.constData(), size_t(name.size()) + 1);
        g_slots[i].state.store(kind == Kind::Folder ? HeldFolder : kind == Kind::Record ? HeldRecord : HeldFile);
        m_slot = i;
        return;
    }
    // All taken: a file is cleared by the next run in the folder, a kept
    // one as its record says.
}

Trade::Trade()
{
    sigset_t ending;
    sigemptyset(&ending);
    // An abort sent from outside too; one called here still ends the run at once.
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGABRT})
        sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, &m_before);
    ++t_trades;
    ++g_trades;
    if (!g_ending.load())
        return;
    // Begun after the run began to end: this file stays as it is, and what
    // was held since the handler removed what it found goes too.
    --g_trades;
    --t_trades;
    removeHeld();
    ++g_heldBack;
    for (;;) {
        const timespec pause{1, 0};
        ::nanosleep(&pause, nullptr);
    }
}

Trade::~Trade()
{
    --g_trades;
    --t_trades;
    pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
}

void removeHeld()
{
    // Only calls a signal handler may make. A trade ends in a moment, one
    // way or the other, and waits for nothing a stopped thread may hold;
    // its own thread does not wait for itself.
    g_ending.store(true);
    while (g_trades.load() > t_trades) {
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    for (const int wanted : {HeldFile, HeldRecord, HeldFolder}) {
        for (Slot &slot : g_slots) {
            if (slot.state.load() == wanted)
                ::unlinkat(slot.folder, slot.name, wanted == HeldFolder ? AT_REMOVEDIR : 0);
        }
    }
}

void removeHeldAtTermination()
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction before {};
        // A signal the program was started to ignore (nohup) stays ignored.
        if (::sigaction(signal, nullptr, &before) != 0 || before.sa_handler != SIG_DFL)
            continue;
        struct sigaction action {};
        action.sa_handler = onTermination;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

int tradesHeldBack()
{
    return g_heldBack.load();
}

} // namespace platform::TemporaryNames
