#pragma once

// What a batch run's tests look at: a fresh folder, the files in one, and
// what the coordinator told of each file.
#include "batch/KTBatchProcessingCoordinator.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

namespace batchtest {

inline QString freshFolder(const QString &name)
{
    const QString path = QDir(testsupport::scratchDir()).filePath(name);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

inline QStringList filesIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
}

struct Results {
    QStringList succeeded;
    QStringList failed;
    QStringList reasons;
    bool finished = false;
    bool cancelled = false;
    explicit Results(KTBatchProcessingCoordinator &c)
    {
        QObject::connect(&c, &KTBatchProcessingCoordinator::fileSucceeded, [this](const QUrl &, const QString &out) {
            // Told only once the file is in place.
            EXPECT_TRUE(QFileInfo::exists(out)) << out.toStdString();
            succeeded << QFileInfo(out).fileName();
        });
        QObject::connect(&c, &KTBatchProcessingCoordinator::fileFailed, [this](const QUrl &in, const QString &why) {
            failed << QFileInfo(in.toLocalFile()).fileName();
            reasons << why;
        });
        QObject::connect(&c, &KTBatchProcessingCoordinator::processingFinished, [this](int, int, bool c) {
            finished = true;
            cancelled = c;
        });
    }
};

} // namespace batchtest
