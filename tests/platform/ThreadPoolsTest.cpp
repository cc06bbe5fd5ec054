#include "platform/ThreadPools.h"
#include "platform/codec/ExportMetadata.h"
#include "platform/codec/JpegWriter.h"
#include "platform/imaging/ParallelRows.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include <unistd.h>

using namespace platform;

namespace {

// Holds every thread of a pool until released.
struct BusyPool {
    explicit BusyPool(Pool pool)
    {
        const int threads = poolThreadCount(pool);
        for (int i = 0; i < threads; ++i)
            runOn(pool, [this] {
                ++holding;
                release.acquire();
                --holding;
            });
        while (holding.load() < threads)
            QThread::yieldCurrentThread();
    }
    ~BusyPool()
    {
        release.release(1 << 16);
        while (holding.load() > 0)
            QThread::yieldCurrentThread();
    }
    std::atomic<int> holding{0};
    QSemaphore release;
};

QByteArray jpeg(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(JpegWriter::write(&buffer, image, ExportMetadata(), 0.8, nullptr));
    return bytes;
}

} // namespace

TEST(PlatformThreadPools, WaitsNeverNeedAFreePoolThread)
{
    std::vector<QThread *> ranOn;
    {
        BusyPool busy(Pool::Parallel);
        // A job no pool thread can begin runs on the thread that waits.
        QThread *where = nullptr;
        PoolJob job(Pool::Parallel, [&] { where = QThread::currentThread(); });
        job.wait();
        EXPECT_EQ(where, QThread::currentThread());
        // Row bands are all done by the caller.
        std::vector<int> rows(4000, 0);
        parallelRows(int(rows.size()), 1LL << 30, [&](int first, int end) {
            for (int y = first; y < end; ++y)
                ++rows[size_t(y)];
        });
        EXPECT_EQ(std::count(rows.begin(), rows.end(), 1), qsizetype(rows.size()));
    }

    // Every pool thread drawing in rows at once, each waiting on the others.
    std::atomic<long long> total{0};
    {
        std::vector<std::unique_ptr<PoolJob>> jobs;
        for (int i = 0; i < poolThreadCount(Pool::Parallel) * 2; ++i)
            jobs.push_back(std::make_unique<PoolJob>(Pool::Parallel, [&] {
                parallelRows(1000, 1LL << 30, [&](int first, int end) { total += end - first; });
            }));
    }
    EXPECT_EQ(total.load(), 1000LL * poolThreadCount(Pool::Parallel) * 2);
}

TEST(PlatformThreadPools, JpegIsTheSameWhetherThePoolIsFreeOrBusy)
{
    // Large enough for strips, and one for rows made ready ahead.
    for (const QSize size : {QSize(2600, 1700), QSize(1400, 1000)}) {
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = qRgb(x * 7 + y, (x ^ y) & 0xff, y * 3);
        }
        const QByteArray free = jpeg(image);
        BusyPool busy(Pool::Parallel);
        EXPECT_EQ(jpeg(image), free) << size.width();
    }
}

TEST(PlatformThreadPools, WorkQueueKeepsOrderLimitAndDropsWhatHasNotBegun)
{
    WorkQueue queue(Pool::Previews, 2);
    QSemaphore gate;
    std::atomic<int> running{0}, most{0}, done{0};
    for (int i = 0; i < 6; ++i)
        queue.start([&] {
            const int now = ++running;
            most = std::max(most.load(), now);
            gate.acquire();
            --running;
            ++done;
        });
    gate.release(2);
    while (done.load() < 2 || running.load() < 2)
        QThread::yieldCurrentThread();
    queue.clear(); // the two begun by now finish; the rest never run
    gate.release(6);
    EXPECT_TRUE(queue.waitForDone(testsupport::kHangGuardMs));
    EXPECT_EQ(done.load(), 4);
    EXPECT_EQ(most.load(), 2);

    std::vector<int> order;
    WorkQueue serial(Pool::Previews);
    for (int i = 0; i < 20; ++i)
        serial.start([&order, i] { order.push_back(i); });
    EXPECT_TRUE(serial.waitForDone(testsupport::kHangGuardMs));
    ASSERT_EQ(order.size(), 20u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

// A job's captures are gone once the queue is done: a batch's design held by
// its last job was released after the wait, while the program went down.
TEST(PlatformThreadPools, WorkQueueReleasesAJobsCapturesBeforeItSaysItIsDone)
{
    // 1: released before the wait returned, 2: after it.
    std::atomic<bool> waitReturned{false};
    std::atomic<int> released{0};
    struct Held {
        Held(std::atomic<bool> &waitReturned, std::atomic<int> &released)
            : waitReturned(waitReturned)
            , released(released)
        {
        }
        std::atomic<bool> &waitReturned;
        std::atomic<int> &released;
        ~Held()
        {
            // Gives a wait that returned too early the time to say so.
            for (int i = 0; i < 200 && !waitReturned.load(); ++i)
                QThread::msleep(1);
            released = waitReturned.load() ? 2 : 1;
        }
    };
    WorkQueue queue(Pool::Previews);
    queue.start([held = std::make_shared<Held>(waitReturned, released)] {});
    EXPECT_TRUE(queue.waitForDone(testsupport::kHangGuardMs));
    waitReturned = true;
    ASSERT_TRUE(testsupport::waitUntil([&] { return released.load() != 0; }));
    EXPECT_EQ(released.load(), 1);
}

TEST(PlatformThreadPools, WorkWhoseThreadCouldNotStartIsDoneAndTheProgramEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A hang fails the test rather than the run.
            alarm(30);
            keepQtPoolThreads();
            static std::atomic<int> failedStarts{0};
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
                if (text.startsWith(QLatin1String("QThread::start")))
                    ++failedStarts;
            });
            failThreadStartsForTesting(true);
            std::atomic<int> ran{0};
            {
                PoolJob job(Pool::Parallel, [&ran] { ++ran; });
                job.wait();
            }
            // No job is left with a thread that never started.
            const bool poolIdle = isPoolIdle(Pool::Parallel);
            runInBackground([&ran] { ++ran; });
            // Every other waiter: of a queue, of a Background job, one that
            // takes a job back, one that polls.
            for (const Pool pool : {Pool::Previews, Pool::Background}) {
                WorkQueue queue(pool, 2);
                for (int i = 0; i < 3; ++i)
                    queue.start([&ran] { ++ran; });
                queue.waitForDone();
            }
            PoolJob(Pool::Background, [&ran] { ++ran; }).wait();
            PoolJob stranded(Pool::Parallel, [&ran] { ran += 100; });
            const bool takenBack = stranded.cancelIfNotStarted();
            PoolJob polled(Pool::Previews, [&ran] { ++ran; });
            while (!polled.poll())
                QThread::yieldCurrentThread();
            waitForBackgroundThreads();
            // Qt's scaling hands its pieces to Qt's pool, whose threads began before.
            QImage large(3000, 2000, QImage::Format_ARGB32_Premultiplied);
            large.fill(Qt::red);
            const QImage small = large.scaled(300, 200, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // The pools end at exit without waiting for the threads that never started.
            // However many starts failed, Qt's word of it is told once.
            const bool ok = ran.load() == 10 && takenBack && failedStarts.load() == 1 && poolIdle
                            && small.pixelColor(150, 100) == QColor(Qt::red);
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Where the memory runs out as Qt tells of a thread it could not start, Qt
// counts that thread running for ever: a pool's job and a background job
// are done all the same, and nothing waits for the thread.
TEST(PlatformThreadPools, AThreadStartWhoseFailureFindsNoMemoryHoldsUpNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(testsupport::kHangGuardMs / 1000);
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
                if (text.startsWith(QLatin1String("QThread::start")))
                    throw std::bad_alloc();
            });
            failThreadStartsForTesting(true);
            std::atomic<int> ran{0};
            PoolJob(Pool::Parallel, [&ran] { ++ran; }).wait();
            runInBackground([&ran] { ++ran; });
            waitForBackgroundThreads();
            std::exit(ran.load() == 2 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Warm-up work stuck for good (its library spinning where its memory ran
// out) is waited for only so long; done, it is waited for to its end.
TEST(PlatformThreadPools, WarmUpWorkIsWaitedForOnlyUntilTheDeadline)
{
    const auto release = std::make_shared<QSemaphore>();
    warmUpInBackground([release] { release->acquire(); });
    EXPECT_FALSE(waitForWarmUp(50));
    EXPECT_TRUE(isWarmingUp());
    release->release();
    EXPECT_TRUE(waitForWarmUp(testsupport::kHangGuardMs));
    EXPECT_FALSE(isWarmingUp());
}

// A pool that is only busy keeps its jobs: a window polling for one never
// does it on its own thread, however long the pool's threads are busy.
TEST(PlatformThreadPools, APollLeavesTheJobsOfABusyPoolToItsThreads)
{
    std::atomic<int> onPollingThread{0};
    std::atomic<int> done{0};
    QThread *const here = QThread::currentThread();
    const auto work = [&] {
        if (QThread::currentThread() == here)
            ++onPollingThread;
        ++done;
    };
    auto busy = std::make_unique<BusyPool>(Pool::Previews);
    PoolJob job(Pool::Previews, work);
    WorkQueue queue(Pool::Previews);
    queue.start(work);
    // Well past the moment a poll once took a job as stranded.
    QElapsedTimer polling;
    polling.start();
    while (polling.elapsed() < 400) {
        job.poll();
        queue.runUnbegun();
        queue.waitForDone(10);
    }
    EXPECT_EQ(done.load(), 0);
    busy.reset();
    while (!job.poll())
        QThread::yieldCurrentThread();
    EXPECT_TRUE(queue.waitForDone(testsupport::kHangGuardMs));
    EXPECT_EQ(done.load(), 2);
    EXPECT_EQ(onPollingThread.load(), 0);
}

// A thread of Qt's pool that begins late (a loaded machine) is slow, not
// stranded: the window once refused to start for it.
TEST(PlatformThreadPools, QtPoolThreadsThatBeginLateAreKept)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(60);
            static std::atomic<int> begun{0};
            delayQtPoolThreadsForTesting([] {
                if (begun++ == 0)
                    QThread::msleep(1500);
            });
            const bool kept = keepQtPoolThreads();
            std::exit(kept && QThreadPool::globalInstance()->maxThreadCount() == begun.load() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(PlatformThreadPools, WhatAJobThrowsReachesItsWaiterAndNotThePoolsThread)
{
    PoolJob job(Pool::Parallel, [] { throw std::bad_alloc(); });
    EXPECT_THROW(job.wait(), std::bad_alloc);
    EXPECT_NO_THROW(job.wait()) << "thrown once";
    PoolJob stopped(Pool::Parallel, [] { throw std::bad_alloc(); });
    while (!stopped.isFinished())
        QThread::yieldCurrentThread();
    stopped.stop(); // cleanup does not throw

    WorkQueue queue(Pool::Previews, 1);
    std::atomic<bool> after{false};
    queue.start([] { throw std::bad_alloc(); });
    queue.start([&after] { after = true; });
    EXPECT_THROW(queue.waitForDone(), std::bad_alloc);
    EXPECT_TRUE(after) << "the queue goes on";
    EXPECT_TRUE(queue.waitForDone());
    // An owner that is going waits without it.
    queue.start([] { throw std::bad_alloc(); });
    queue.waitForDoneQuietly();
    EXPECT_TRUE(queue.waitForDone());
}
