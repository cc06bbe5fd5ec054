/*
 * Writes numbered camera-like test photos into a folder, one thread per ideal core count, each
 * thread taking every threads-th index.
 */
#pragma once

#include "scenes/ScenePictures.h"

#include <QDir>
#include <QThread>

#include <algorithm>
#include <thread>
#include <vector>

namespace bench {

// `count` camera-like photos, IMG_0000.jpg on, in `folder`, written on every core.
inline void writeCameraPhotos(const QString &folder, int count, int w, int h)
{
    std::vector<std::thread> makers;
    // At least one thread runs even when the ideal count is reported as zero or less.
    const int threads = std::max(1, QThread::idealThreadCount());
    for (int t = 0; t < threads; ++t)
        makers.emplace_back([&, t] {
            // Indices are split round-robin: with 4 threads and 10 photos, thread 1 writes 1, 5
            // and 9.
            for (int i = t; i < count; i += threads)
                scenes::writeCameraPhoto(
                    QDir(folder).filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'))), w, h,
                    100 + unsigned(i));
        });
    for (auto &maker : makers)
        maker.join();
}

} // namespace bench
