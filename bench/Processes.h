#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <vector>

#include <time.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace bench {

// Runs a program to its end, its input read from `in` and its output written
// to `out` (/dev/null when not given), its errors the benchmark's own; answers
// its exit status, or -1 when it did not start or did not exit. posix_spawn,
// not QProcess: ThreadSanitizer's runtime follows a posix_spawn, while Qt's own
// start of a child through clone stops it with an internal check.
inline int runToEnd(const QStringList &command, const QString &in = QString(), const QString &out = QString())
{
    std::vector<QByteArray> words;
    for (const QString &word : command)
        words.push_back(QFile::encodeName(word));
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const QByteArray inPath = in.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(in);
    const QByteArray outPath = out.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(out);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Milliseconds on the monotonic clock, which the marks a child logs share.
inline double nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Measured {
    int status = -1; // as runToEnd answers
    double startMs = 0;
    double ms = 0;
    double peakMb = 0;
    double cpuMs = 0; // user and system
};

// Runs `command` to its end under /usr/bin/time, whose figures go to
// `figuresFile`: the wall time, and the child's own peak memory and processor
// time (a child spawned from here would carry this process's peak in its
// figures). Its output goes to `out` when given.
inline Measured runMeasured(const QStringList &command, const QString &figuresFile, const QString &out = QString())
{
    Measured run;
    run.startMs = nowMs();
    run.status = runToEnd(QStringList{QStringLiteral("/usr/bin/time"), QStringLiteral("-f"), QStringLiteral("%M %U %S"),
                                      QStringLiteral("-o"), figuresFile}
                              + command,
                          QString(), out);
    run.ms = nowMs() - run.startMs;
    QFile figures(figuresFile);
    if (figures.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> last = figures.readAll().trimmed().split('\n').last().split(' ');
        run.peakMb = last.value(0).toDouble() / 1024;
        run.cpuMs = (last.value(1).toDouble() + last.value(2).toDouble()) * 1e3;
    }
    return run;
}

} // namespace bench
