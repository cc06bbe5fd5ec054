#pragma once

#include <QString>

#include <functional>
#include <memory>

class QThread;
class QThreadPool;

namespace platform {

// Where work runs besides the main thread. Nothing outside platform/ starts
// a thread or a pool of its own.
enum class Pool {
    // Long work the application waits for at quit: imports, exports, saves,
    // library updates. Every job gets a thread of its own (it may wait for
    // the network or for another job); see runInBackground.
    Background,
    // Thumbnails, previews, size estimates and icons for the screen.
    Previews,
    // One piece of work split across every core: row bands, blur passes,
    // JPEG strips, a picture's metadata read beside its pixels.
    Parallel,
    // Batch files, one per core, each drawn by its worker alone while every
    // worker has one. Workers keep their canvas between files for a few
    // seconds.
    Batch,
};

// Starts `fn` on a background thread of its own that the application knows
// about: `waitForBackgroundThreads` asks them to stop
// (QThread::requestInterruption) and joins them in order, at quit and as the
// application object goes; the main thread serves its queue meanwhile.
// Warm-up work (warmUpInBackground) is not waited for there.
// A job whose thread could not be started (no memory left for its stack) is
// started again when the next job comes, and done by the waiter when it
// still can't be.
void runInBackground(std::function<void()> fn);
void waitForBackgroundThreads();
// Does on the calling thread the background jobs whose threads could not be
// started even now: for a thread that waits for such a job's outcome by
// another way than waitForBackgroundThreads (waitForWork does, each slice).
void runBackgroundJobsThatCouldNotStart();

// Starts `fn` on a thread of its own, for work done ahead of need (a
// library loading its configuration while the program starts) that the
// program can end without: nothing waits for it but waitForWarmUp, and a
// run that is done may end while it runs or hangs (on a lock another
// process holds, or one the library left held when its memory ran out).
// Not done at all when no thread can be started: whoever needs the work
// has it done then.
void warmUpInBackground(std::function<void()> fn);
bool isWarmingUp();
// False when some warm-up work is still running after `timeoutMs`: one that
// hangs (its library spins or waits for good once its memory ran out) is
// not waited for past that.
bool waitForWarmUp(int timeoutMs);

// For tests: every thread of ours started from now on fails to start, as
// when the memory has no room left for its stack.
void failThreadStartsForTesting(bool fail);

// Starts `thread`; false when it could not be started (no memory left for
// its stack): Qt then counts it neither running nor finished, and it never
// will be. Qt's warning of a start that failed is told once for the
// program, however many fail. Where the memory ran out as Qt told of the
// failure, Qt counts the thread running for ever with no thread behind it:
// waiting for it, or destroying it, would never return, so it is let go of
// for good and `thread` is null.
bool startThread(std::unique_ptr<QThread> &thread);

// For tests: the next PoolJob made, or job a WorkQueue starts, throws
// std::bad_alloc as it begins, as work does when the memory runs out.
void failNextPoolJobForTesting();

// Starts the threads of Qt's own pool now, while threads can be had, and
// keeps them: Qt's picture scaling and conversion hand their pieces to that
// pool and wait for them, and a piece handed to a thread that could not be
// started later (no memory left for its stack) would never be done. A
// thread that started is waited for however slowly it begins (a loaded
// machine); only one whose start failed counts. False when not one could
// be started: then no picture may be scaled or converted, or the program
// waits for ever.
bool keepQtPoolThreads();
// For tests: runs `begins` on each of Qt's pool threads that
// keepQtPoolThreads starts, before it counts as begun.
void delayQtPoolThreadsForTesting(std::function<void()> begins);

// Starts `work` on `pool` and returns at once. Once the pools are gone (the
// program is ending) the work runs on the calling thread. What it throws is
// dropped.
void runOn(Pool pool, std::function<void()> work);

// The threads `pool` runs at most at once (Background: as many as it has jobs).
int poolThreadCount(Pool pool);

// True when `pool` neither runs nor holds a job.
bool isPoolIdle(Pool pool);

// Work started on a pool that its starter waits for. A job waits in its
// pool's queue until a thread of the pool takes it; the pool starts its
// threads itself, so it knows whether one will. A wait that finds the job
// not yet begun runs it on the waiting thread, so waiting never needs a
// free pool thread and nested use cannot deadlock; a Background job it runs
// only when the job's thread could not be started. What the work throws
// (std::bad_alloc when the memory runs out) ends the job and is thrown again
// by wait(), not on the pool's thread; the destructor waits and drops it.
class PoolJob
{
public:
    PoolJob(Pool pool, std::function<void()> work);
    ~PoolJob();
    PoolJob(const PoolJob &) = delete;
    PoolJob &operator=(const PoolJob &) = delete;

    bool isFinished() const;
    // For a waiter that keeps its event loop turning: whether the job has
    // ended. It is done here only when no thread of its pool lives or can
    // be started now, never for having waited long behind busy ones.
    bool poll();
    void wait();
    // Takes the job back if it has not begun, without running it; answers
    // whether it was taken back (it never runs then).
    bool cancelIfNotStarted();
    // Takes the job back if it has not begun, else waits for it, dropping
    // what it threw: for cleanup, which must not throw.
    void stop() noexcept;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// One owner's jobs on a shared pool: at most maxThreadCount() of them at
// once, begun in the order started. The owner can drop those not begun and
// wait for its own; the destructor drops and waits.
class WorkQueue
{
public:
    explicit WorkQueue(Pool pool, int maxThreadCount = 1);
    ~WorkQueue();
    WorkQueue(const WorkQueue &) = delete;
    WorkQueue &operator=(const WorkQueue &) = delete;

    void setObjectName(const QString &name);
    QString objectName() const;
    void setMaxThreadCount(int count);
    int maxThreadCount() const;
    int activeThreadCount() const;

    void start(std::function<void()> work);
    // Drops the jobs not yet begun.
    void clear();
    // Waits for every job, pending ones included; false if `msecs` (>= 0)
    // passed first. Waiting for good, the waiter does the jobs not begun
    // itself, as PoolJob::wait does; waiting for a while (a slice at a time
    // from an event loop) it does only those no thread of the pool will
    // begin. The first exception a job threw since the last wait is thrown
    // here once all are done; the queue's other jobs run all the same.
    bool waitForDone(int msecs = -1);
    // Waits as waitForDone does, dropping what a job threw: for owners that
    // are going, whose destructors may not throw.
    bool waitForDoneQuietly(int msecs = -1) noexcept;
    // For an owner that does not wait (a window's run, seen through by its
    // event loop): does here the jobs no thread of the pool will begin
    // (none lives, and none can be started now). A busy pool's are left to
    // its threads, however long they wait.
    void runUnbegun();

    struct State;

private:
    std::shared_ptr<State> d;
};

} // namespace platform
