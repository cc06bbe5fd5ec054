#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>

namespace bench {

// Where a benchmark keeps its profile and files: KANTELO_BENCH_PROFILE where
// it is given (left after the run, to look at or run again), else `temporary`.
inline QDir profileFolder(const QTemporaryDir &temporary)
{
    return QDir(qEnvironmentVariableIsSet("KANTELO_BENCH_PROFILE") ? qEnvironmentVariable("KANTELO_BENCH_PROFILE")
                                                                   : temporary.path());
}

// Points this process, and the programs it starts, at a profile of their own
// under `base` (home, config, data, cache and a runtime folder only the user
// may enter, so no running Kantelo is handed the work) with a "work" folder
// beside it, on the offscreen platform. Before the application object.
inline void usePrivateProfile(const QDir &base)
{
    for (const char *sub : {"home", "config", "data", "cache", "runtime", "work"})
        base.mkpath(QString::fromLatin1(sub));
    qputenv("HOME", base.filePath(QStringLiteral("home")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", base.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", base.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", base.filePath(QStringLiteral("cache")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", base.filePath(QStringLiteral("runtime")).toLocal8Bit());
    QFile::setPermissions(base.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The program measured: KANTELO_PROGRAM, else this build's; empty, with a
// line saying so, when it can't be run. After the application object.
inline QString programUnderTest()
{
    const QString program =
        qEnvironmentVariableIsSet("KANTELO_PROGRAM")
            ? qEnvironmentVariable("KANTELO_PROGRAM")
            : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/kantelo"));
    if (!QFileInfo(program).isExecutable()) {
        std::printf("no program at %s\n", qPrintable(program));
        return {};
    }
    return program;
}

} // namespace bench
