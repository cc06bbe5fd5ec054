/*
 * Helpers shared by the test programs: a per-process scratch folder, waits that keep the event
 * loop running, the test font and data folder, and running child programs through posix_spawn with
 * their output gathered over pipes. `run` and the string form of `runProgram` encode their
 * arguments and pass them to the byte form, which does all the spawning, reading and waiting.
 * `filesAtLongPathsNotUtf8` and `readBytes` go through raw `open` so that byte paths reach the
 * system without being decoded.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

QList<QByteArray> filesAtLongPathsNotUtf8(const QByteArray &in, const QByteArray &bytes)
{
    QList<QByteArray> paths;
    for (const qsizetype length : {70, 150, 400}) {
        for (const bool inFolder : {false, true}) {
            // Each folder is numbered by how many paths have been made so far; the second variant
            // puts the Latin-1 name on a folder instead of the leaf.
            QByteArray folder = in + '/' + QByteArray::number(paths.size()) + (inFolder ? "/caf\xe9" : "");
            QByteArray leaf = inFolder ? "x.jpg" : "caf\xe9.jpg";
            // `left` counts the bytes still missing, the joining slash included. A gap of 1 grows
            // the leaf by one 'a'; a larger gap adds "/ddd…" of at most 151 bytes. For example, a
            // gap of 5 adds "/dddd" and ends at exactly `length`.
            for (qsizetype left = length - folder.size() - leaf.size() - 1; left > 0;
                 left = length - folder.size() - leaf.size() - 1)
                left < 2 ? leaf.prepend('a') : folder += '/' + QByteArray(std::min<qsizetype>(150, left - 1), 'd');
            // Starts at `in` itself, then creates every ancestor in turn, since mkdir makes only
            // one level; errors such as "already exists" are ignored.
            for (qsizetype slash = in.size(); slash >= 0; slash = folder.indexOf('/', slash + 1))
                ::mkdir(folder.left(slash).constData(), 0700);
            ::mkdir(folder.constData(), 0700);
            QFile file;
            const int fd = ::open((folder + '/' + leaf).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            // A path is kept only when every byte was written.
            if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) && file.write(bytes) == bytes.size())
                paths.append(folder + '/' + leaf);
        }
    }
    return paths;
}

QByteArray readBytes(const QByteArray &path)
{
    QFile file;
    // An empty array when the file cannot be opened.
    return file.open(::open(path.constData(), O_RDONLY | O_CLOEXEC), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)
               ? file.readAll()
               : QByteArray();
}

QString scratchDir()
{
    // Created on the first call and removed when static objects are destroyed at exit.
    static QTemporaryDir dir(QDir::tempPath() + "/kantelo-test-XXXXXX");
    return dir.path();
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Handles events for up to 10 ms at a time, so `done` is checked again at least that
        // often.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool waitPastTimersDue(int ms)
{
    bool fired = false;
    QTimer::singleShot(ms, Qt::PreciseTimer, [&fired] { fired = true; });
    const bool ok = waitUntil([&fired] { return fired; }, ms + kHangGuardMs);
    // Delivers events that timers run before this one posted, so their effects are visible to the
    // caller.
    QCoreApplication::sendPostedEvents();
    return ok;
}

QString dataDir()
{
    return QString::fromUtf8(qgetenv("KANTELO_TEST_DATA"));
}

QString testFontName()
{
    // Loaded once per process; an empty name when the font cannot be added.
    static const bool loaded =
        QFontDatabase::addApplicationFont(dataDir() + QStringLiteral("/KanteloTestSans.ttf")) >= 0;
    return loaded ? QStringLiteral("KanteloTestSans") : QString();
}

QString python3()
{
    const QString system = QStringLiteral("/usr/bin/python3");
    return QFileInfo(system).isExecutable() ? system : QStringLiteral("python3");
}

int run(const QString &cwd, const QString &program, const QStringList &args, QString *out)
{
    // Errors are merged, so `out` gets both streams.
    const ProgramRun r = runProgram(program, args, cwd, kHangGuardMs, true);
    if (out)
        *out = QString::fromLocal8Bit(r.out);
    return r.exitCode;
}

ProgramRun runProgram(const QString &program, const QStringList &args, const QString &cwd, int timeoutMs,
                      bool mergeErrors)
{
    QList<QByteArray> command{QFile::encodeName(program)};
    for (const QString &arg : args)
        command.push_back(arg.toLocal8Bit());
    // An empty environment keeps the test's own.
    return runProgram(command, {}, cwd, timeoutMs, mergeErrors);
}

ProgramRun runProgram(const QList<QByteArray> &command, const QStringList &environment, const QString &cwd,
                      int timeoutMs, bool mergeErrors)
{
    ProgramRun r;
    int out[2];
    int err[2];
    // CLOEXEC keeps the pipes out of the child except for the copies dup2 places on 1 and 2.
    if (pipe2(out, O_CLOEXEC) != 0)
        return r;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    // A copy, because argv needs writable `char *`.
    QList<QByteArray> words = command;
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    QList<QByteArray> settings;
    for (const QString &setting : environment)
        settings.push_back(setting.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &setting : settings)
        envp.push_back(setting.data());
    envp.push_back(nullptr);
    const QByteArray folder = QFile::encodeName(cwd);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's input is empty, so a program that reads it ends at once instead of waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, mergeErrors ? out[1] : err[1], 2);
    if (!cwd.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    pid_t pid = -1;
    const int failed =
        posix_spawnp(&pid, argv.front(), &actions, nullptr, argv.data(), environment.isEmpty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must close, or the pipes would never report end of file. With merged
    // errors nothing writes to `err`, so it ends at once.
    close(out[1]);
    close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    QByteArray *sinks[2] = {&r.out, &r.err};
    // Counts the pipes not yet at end of file; a failed spawn skips reading.
    int open = failed ? 0 : 2;
    const QDeadlineTimer deadline(timeoutMs);
    while (open > 0) {
        const int ready = poll(fds, 2, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero means the deadline passed.
        if (ready <= 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buffer[65536];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, got);
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd &fd : fds) {
        if (fd.fd >= 0)
            close(fd.fd);
    }
    if (failed)
        return r;
    // Still writing when the time ran out: it outran the timeout.
    if (open > 0)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // `exitCode` stays -1 after a kill, a signal or a timeout.
    if (open == 0 && WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    return r;
}

} // namespace testsupport
