#include "platform/ThreadPools.h"

#include "platform/Dispatch.h"
#include "platform/SanitizerHandoff.h"
#include "platform/WorkFailures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRunnable>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <new>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

// --- background threads, joined at quit ---

namespace {

std::atomic<bool> s_threadStartsFail{false};
std::atomic<bool> s_failNextJob{false};

// A background job's work, done once: by its thread, or by whoever waits for
// it when that thread could not be started.
struct BackgroundTask {
    std::function<void()> fn;
    std::atomic<bool> taken{false};
    std::atomic<bool> done{false};

    void run()
    {
        if (taken.exchange(true))
            return;
        // Done even when it throws on a waiter that does it.
        const auto ended = qScopeGuard([this] {
            fn = nullptr;
            done.store(true);
        });
        fn();
    }
};

struct BackgroundThread {
    std::unique_ptr<QThread> thread;
    std::shared_ptr<BackgroundTask> task;
    bool started = false;
};

struct BackgroundThreads {
    QMutex mutex;
    std::vector<BackgroundThread> threads;
    bool hooksInstalled = false;
};

BackgroundThreads &background()
{
    static BackgroundThreads registry;
    return registry;
}

void joinAtExit()
{
    waitForBackgroundThreads();
}

// A thread Qt could not start counts neither running nor finished, and
// never will.
bool hasStarted(const QThread &thread)
{
    return thread.isRunning() || thread.isFinished();
}

bool tryStart(BackgroundThread &entry)
{
    if (!entry.started)
        entry.started = startThread(entry.thread.get());
    return entry.started;
}

bool hasEnded(BackgroundThread &entry)
{
    if (entry.started)
        return entry.thread->isFinished();
    return entry.task->done.load();
}

// Reaps finished threads and starts again those that could not be started;
// the caller holds the registry lock.
void reapFinished(BackgroundThreads &registry)
{
    auto &threads = registry.threads;
    for (auto it = threads.begin(); it != threads.end();) {
        if (hasEnded(*it)) {
            if (it->started)
                it->thread->wait();
            it = threads.erase(it);
        } else {
            tryStart(*it);
            ++it;
        }
    }
}

} // namespace

bool startThread(QThread *thread)
{
    // A stack size under the least a thread may have fails the start the
    // way a stack the memory can't hold does.
    thread->setStackSize(s_threadStartsFail.load() ? 1 : 0);
    thread->start();
    return hasStarted(*thread);
}

namespace {

// Starts `fn` on a background thread of its own; the task is what a waiter
// does itself when that thread could not be started.
std::shared_ptr<BackgroundTask> startInBackground(std::function<void()> fn)
{
    BackgroundThreads &registry = background();
    QMutexLocker lock(&registry.mutex);
    reapFinished(registry);
    if (!registry.hooksInstalled && QCoreApplication::instance()) {
        registry.hooksInstalled = true;
        // Threads stop before the application object goes: at quit while the
        // event loop still runs, and again as the application is destroyed.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         QCoreApplication::instance(), &waitForBackgroundThreads);
        qAddPostRoutine(&joinAtExit);
    }
    BackgroundThread entry;
    entry.task = std::make_shared<BackgroundTask>();
    entry.task->fn = std::move(fn);
    entry.thread.reset(QThread::create([task = entry.task] { task->run(); }));
    entry.thread->setObjectName(QStringLiteral("Kantelo background"));
    // One that can't start now is started again at the next reaping, or
    // done by whoever waits for it.
    tryStart(entry);
    std::shared_ptr<BackgroundTask> task = entry.task;
    registry.threads.push_back(std::move(entry));
    return task;
}

// Does `task` on the calling thread when its thread could not be started,
// tried once more now; answers whether it did.
bool runIfThreadCouldNotStart(const std::shared_ptr<BackgroundTask> &task)
{
    {
        BackgroundThreads &registry = background();
        QMutexLocker lock(&registry.mutex);
        const auto entry = std::find_if(registry.threads.begin(), registry.threads.end(),
                                        [&task](const BackgroundThread &e) { return e.task == task; });
        // Gone from the registry: it has ended.
        if (entry == registry.threads.end() || tryStart(*entry))
            return false;
    }
    task->run();
    return true;
}

} // namespace

void runInBackground(std::function<void()> fn)
{
    if (fn)
        startInBackground(std::move(fn));
}

void waitForBackgroundThreads()
{
    BackgroundThreads &registry = background();
    for (;;) {
        std::vector<std::pair<QThread *, std::shared_ptr<BackgroundTask>>> running;
        {
            QMutexLocker lock(&registry.mutex);
            reapFinished(registry);
            for (BackgroundThread &entry : registry.threads) {
                entry.thread->requestInterruption();
                running.emplace_back(entry.started ? entry.thread.get() : nullptr, entry.task);
            }
        }
        if (running.empty())
            return;
        // Join in start order. A worker may be waiting for the main thread,
        // so the main thread keeps serving its queue while it waits.
        for (const auto &item : running) {
            QThread *thread = item.first;
            const std::shared_ptr<BackgroundTask> &task = item.second;
            if (!thread) {
                // Its thread could not be started: the waiter does its work.
                task->run();
                continue;
            }
            if (isMainThread() && QCoreApplication::instance()) {
                spinEventLoopUntil([thread] { return thread->isFinished(); }, 20);
            }
            thread->wait();
        }
    }
}

void runBackgroundJobsThatCouldNotStart()
{
    std::vector<std::shared_ptr<BackgroundTask>> tasks;
    {
        BackgroundThreads &registry = background();
        QMutexLocker lock(&registry.mutex);
        reapFinished(registry);
        for (const BackgroundThread &entry : registry.threads) {
            if (!entry.started)
                tasks.push_back(entry.task);
        }
    }
    for (const std::shared_ptr<BackgroundTask> &task : tasks)
        runIfThreadCouldNotStart(task);
}

// --- the pools ---

namespace {

// Pool jobs of ours running now, and ended so far.
std::atomic<int> s_jobsRunning{0};
std::atomic<qint64> s_jobsEnded{0};

struct Pools {
    std::unique_ptr<QThreadPool> previews = std::make_unique<QThreadPool>();
    std::unique_ptr<QThreadPool> parallel = std::make_unique<QThreadPool>();
    std::unique_ptr<QThreadPool> batch = std::make_unique<QThreadPool>();

    Pools()
    {
        const int cores = std::max(1, QThread::idealThreadCount());
        previews->setObjectName(QStringLiteral("Kantelo previews"));
        // Room for every window's jobs at once (a batch's strip of
        // thumbnails, its large preview, the frame editor's tiles, a size
        // estimate), so that none waits behind another's.
        previews->setMaxThreadCount(std::max(12, cores + 4));
        parallel->setObjectName(QStringLiteral("Kantelo parallel"));
        parallel->setMaxThreadCount(cores);
        batch->setObjectName(QStringLiteral("Kantelo batch"));
        batch->setMaxThreadCount(cores);
        // A batch worker keeps its canvas while it lives: threads idle for a
        // moment after a run ends, then give their memory back.
        batch->setExpiryTimeout(3000);
    }

    ~Pools()
    {
        // Each pool's jobs end first. A pool that still counts a thread busy
        // while none of our jobs runs and none ends for a second holds a
        // thread that never started (no memory for its stack): Qt would wait
        // for it for ever, so that pool is left to the process's end.
        for (std::unique_ptr<QThreadPool> *pool : {&previews, &parallel, &batch}) {
            qint64 ended = s_jobsEnded.load();
            while (!(*pool)->waitForDone(1000)) {
                const qint64 now = s_jobsEnded.load();
                if (now == ended && s_jobsRunning.load() == 0) {
                    (void)pool->release();
                    break;
                }
                ended = now;
            }
        }
    }
};

Q_GLOBAL_STATIC(Pools, s_pools)

// Null for Background, and once the pools are gone.
QThreadPool *qtPool(Pool pool)
{
    Pools *pools = s_pools();
    if (!pools)
        return nullptr;
    switch (pool) {
    case Pool::Previews:
        return pools->previews.get();
    case Pool::Parallel:
        return pools->parallel.get();
    case Pool::Batch:
        return pools->batch.get();
    case Pool::Background:
        break;
    }
    return nullptr;
}

} // namespace

void failNextPoolJobForTesting()
{
    s_failNextJob.store(true);
}

void failThreadStartsForTesting(bool fail)
{
    s_threadStartsFail.store(fail);
    if (Pools *pools = s_pools()) {
        for (QThreadPool *pool : {pools->previews.get(), pools->parallel.get(), pools->batch.get()})
            pool->setStackSize(fail ? 1 : 0);
    }
}

int poolThreadCount(Pool pool)
{
    if (pool == Pool::Background)
        return std::numeric_limits<int>::max();
    const QThreadPool *threads = qtPool(pool);
    return threads ? std::max(1, threads->maxThreadCount()) : 1;
}

bool isPoolIdle(Pool pool)
{
    if (pool == Pool::Background) {
        BackgroundThreads &registry = background();
        QMutexLocker lock(&registry.mutex);
        reapFinished(registry);
        return registry.threads.empty();
    }
    QThreadPool *threads = qtPool(pool);
    return !threads || threads->waitForDone(0);
}

bool keepQtPoolThreads()
{
    // Under an address-space limit (ulimit -v) each thread's own malloc
    // arena would reserve 64 MB of it: two arenas leave the room to the
    // pictures, and to the threads' stacks.
    // Qt's pool runs only pieces of picture scaling and conversion, which
    // need little stack: under a limit each thread takes 1 MB of it, not
    // the 8 MB a thread gets by default.
    QThreadPool *pool = QThreadPool::globalInstance();
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        mallopt(M_ARENA_MAX, 2);
        pool->setStackSize(1 << 20);
    }
    pool->setExpiryTimeout(-1);
    struct Start {
        QSemaphore begun;
        QSemaphore release;
    };
    const auto start = std::make_shared<Start>();
    // Qt's pool counts a thread it could not start as busy for ever, and
    // waits for it as the application ends: each is tried first, and the
    // pool keeps to those that started.
    int count = 0;
    bool stranded = false;
    for (; count < pool->maxThreadCount(); ++count) {
        // Tried with the pool's stack size: a larger one would fail where
        // the pool's thread starts, and stay in glibc's cache of stacks.
        std::atomic<pid_t> task{0};
        const std::unique_ptr<QThread> probe(QThread::create([&task] { task = gettid(); }));
        probe->setStackSize(pool->stackSize());
        probe->start();
        const bool started = hasStarted(*probe);
        probe->wait();
        if (!started)
            break;
        // Under a limit on the user's processes (ulimit -u) the probe holds
        // its place until the kernel has taken its task down, a moment
        // after it ended: the pool's thread would not start before.
        const QString taskPath = QStringLiteral("/proc/self/task/%1").arg(task.load());
        const QDeadlineTimer gone(1000);
        while (QFileInfo::exists(taskPath) && !gone.hasExpired())
            QThread::yieldCurrentThread();
        // Each waits until all have begun, so that each has a thread of its own.
        pool->start([start] {
            start->begun.release();
            start->release.acquire();
        });
        // Another process of the user may have taken the place meanwhile.
        if (!start->begun.tryAcquire(1, 1000)) {
            stranded = true;
            ++count;
            break;
        }
    }
    // No more threads are tried: one that could not start holds its piece
    // for ever, those that began take the rest in turn.
    pool->setMaxThreadCount(std::max(1, count));
    start->release.release(count);
    return count > (stranded ? 1 : 0);
}

// --- jobs that can be taken back ---

struct PoolJob::State {
    enum class Phase { Queued, Running, Done };
    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::Queued;
    std::function<void()> work;
    QThreadPool *pool = nullptr;
    // The pool's entry while the job is queued there; the pool deletes it
    // once run, so it is looked at only while the job is queued.
    QRunnable *entry = nullptr;
    // A Background job's work, which its waiter does when the job's thread
    // could not be started.
    std::shared_ptr<BackgroundTask> background;
    std::chrono::steady_clock::time_point handed = std::chrono::steady_clock::now();
    // The starter's work, whose failures the job's are.
    std::shared_ptr<WorkFailures> failures = WorkFailures::current();
    // What the work threw (no memory left, mostly), for the waiter to throw.
    std::exception_ptr thrown;
};

namespace {

using JobState = PoolJob::State;

void execute(const std::shared_ptr<JobState> &state)
{
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        if (state->phase != JobState::Phase::Queued)
            return;
        state->phase = JobState::Phase::Running;
        state->entry = nullptr;
    }
    const bool pooled = state->pool != nullptr;
    if (pooled)
        s_jobsRunning.fetch_add(1);
    std::exception_ptr thrown;
    try {
        const WorkFailures::Scope failures(state->failures);
        state->work();
    } catch (...) {
        // Thrown on a pool thread it would end the program: the waiter gets it.
        thrown = std::current_exception();
    }
    state->work = nullptr;
    if (pooled) {
        s_jobsEnded.fetch_add(1);
        s_jobsRunning.fetch_sub(1);
    }
    const std::lock_guard<std::mutex> lock(state->mutex);
    state->thrown = std::move(thrown);
    state->phase = JobState::Phase::Done;
    state->changed.notify_all();
}

class JobEntry : public QRunnable
{
public:
    explicit JobEntry(std::shared_ptr<JobState> state)
        : m_state(std::move(state))
    {
    }
    void run() override
    {
        takeOver(this);
        execute(m_state);
    }

private:
    std::shared_ptr<JobState> m_state;
};

std::shared_ptr<JobState> launch(Pool pool, std::function<void()> work)
{
    auto state = std::make_shared<JobState>();
    state->work = work ? std::move(work) : [] {};
    if (pool == Pool::Background) {
        // The lock keeps the thread from running the job before its waiter
        // can find the task.
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->background = startInBackground([state] { execute(state); });
        return state;
    }
    QThreadPool *threads = qtPool(pool);
    if (!threads) {
        execute(state);
        return state;
    }
    // The lock keeps a thread that picks the entry up from running it
    // before it is recorded.
    const std::lock_guard<std::mutex> lock(state->mutex);
    state->pool = threads;
    state->entry = new JobEntry(state);
    handOff(state->entry);
    threads->start(state->entry);
    return state;
}

// Takes a job not yet begun back; the caller holds the job's lock. One
// still in its pool's queue leaves it. One a pool thread holds is left to
// that thread, which finds it taken and returns, unless the thread never
// started (no memory for its stack): Qt's pool then never runs it. The
// entry cannot have been deleted while the job is queued: a thread that
// took it up waits for the same lock before it runs anything.
bool takeBack(JobState &state)
{
    if (state.phase != JobState::Phase::Queued)
        return false;
    if (state.entry && state.pool->tryTake(state.entry))
        delete state.entry;
    state.entry = nullptr;
    // A background thread finds the job taken and returns.
    return true;
}

// How long a job may sit unbegun before a waiter that polls does it.
constexpr std::chrono::milliseconds kUnbegunGrace{100};

enum class Waiter {
    // Waits for nothing else: a pool job not begun is done here at once, so
    // waiting never needs a free pool thread and nested use cannot deadlock.
    Blocks,
    // Keeps other work going (an event loop, a queue's other jobs): a pool
    // job is done here once it has sat unbegun for a moment.
    Polls,
};

// The one way a waiter gets done the work no thread will do. A Background
// job runs here only when its thread could not be started even now (it may
// wait for the waiter). Answers whether the job ran here.
bool runIfNoThreadWill(const std::shared_ptr<JobState> &state, Waiter waiter)
{
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        if (state->phase != JobState::Phase::Queued)
            return false;
        if (!state->background) {
            if (waiter == Waiter::Polls && std::chrono::steady_clock::now() - state->handed < kUnbegunGrace)
                return false;
            takeBack(*state);
        }
    }
    if (state->background)
        return runIfThreadCouldNotStart(state->background);
    execute(state);
    return true;
}

// Waits for the job to end; the caller holds the job's lock.
void awaitEnd(const std::shared_ptr<JobState> &state, std::unique_lock<std::mutex> &lock)
{
    const auto done = [&state] { return state->phase == JobState::Phase::Done; };
    while (!done()) {
        lock.unlock();
        runIfNoThreadWill(state, Waiter::Blocks);
        lock.lock();
        // A background thread that could not start is tried again.
        state->changed.wait_for(lock, kUnbegunGrace, done);
    }
}

} // namespace

void runOn(Pool pool, std::function<void()> work)
{
    // Through an entry of our own rather than the pool's std::function one,
    // so that ThreadSanitizer builds see the hand-over to the worker.
    if (work)
        launch(pool, std::move(work));
}

PoolJob::PoolJob(Pool pool, std::function<void()> work)
    : m_state(launch(pool, s_failNextJob.exchange(false) ? [] { throw std::bad_alloc(); } : std::move(work)))
{
}

PoolJob::~PoolJob()
{
    // What the job threw is dropped: the owner is gone or going already.
    std::unique_lock<std::mutex> lock(m_state->mutex);
    awaitEnd(m_state, lock);
}

bool PoolJob::isFinished() const
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->phase == State::Phase::Done;
}

bool PoolJob::poll()
{
    runIfNoThreadWill(m_state, Waiter::Polls);
    return isFinished();
}

void PoolJob::wait()
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    awaitEnd(m_state, lock);
    if (std::exception_ptr thrown = std::exchange(m_state->thrown, nullptr)) {
        lock.unlock();
        std::rethrow_exception(thrown);
    }
}

void PoolJob::stop() noexcept
{
    if (cancelIfNotStarted())
        return;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    awaitEnd(m_state, lock);
}

bool PoolJob::cancelIfNotStarted()
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    if (!takeBack(*m_state))
        return false;
    m_state->phase = State::Phase::Done;
    m_state->work = nullptr;
    m_state->changed.notify_all();
    return true;
}

// --- one owner's queue on a shared pool ---

struct WorkQueue::State {
    Pool pool = Pool::Previews;
    mutable std::mutex mutex;
    std::condition_variable changed;
    QString name;
    int maxThreads = 1;
    int running = 0; // handed to the pool, begun or not
    std::deque<std::function<void()>> pending;
    // Jobs handed to the pool that may not have begun yet.
    std::vector<std::shared_ptr<JobState>> handedOver;
    // The first a job threw since the last wait, for the waiter to throw.
    std::exception_ptr thrown;
};

namespace {

void pump(const std::shared_ptr<WorkQueue::State> &d);

void jobEnded(const std::shared_ptr<WorkQueue::State> &d)
{
    {
        const std::lock_guard<std::mutex> lock(d->mutex);
        --d->running;
    }
    pump(d);
    d->changed.notify_all();
}

// Hands pending jobs to the pool while the queue has room.
void pump(const std::shared_ptr<WorkQueue::State> &d)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    // Jobs that have begun need no taking back.
    std::erase_if(d->handedOver, [](const std::shared_ptr<JobState> &job) {
        const std::lock_guard<std::mutex> jobLock(job->mutex);
        return job->phase != JobState::Phase::Queued;
    });
    while (d->running < d->maxThreads && !d->pending.empty()) {
        std::function<void()> work = std::move(d->pending.front());
        d->pending.pop_front();
        ++d->running;
        d->handedOver.push_back(launch(d->pool, [d, work = std::move(work)]() mutable {
            try {
                work();
            } catch (...) {
                // The queue's later jobs go on; its waiter hears of it.
                const std::lock_guard<std::mutex> failed(d->mutex);
                if (!d->thrown)
                    d->thrown = std::current_exception();
            }
            // What the job holds goes before the queue says it ended: a
            // waiter may take down what that refers to as soon as it hears.
            work = nullptr;
            jobEnded(d);
        }));
    }
}

} // namespace

WorkQueue::WorkQueue(Pool pool, int maxThreadCount)
    : d(std::make_shared<State>())
{
    d->pool = pool;
    d->maxThreads = std::max(1, maxThreadCount);
}

WorkQueue::~WorkQueue()
{
    clear();
    waitForDoneQuietly();
}

bool WorkQueue::waitForDoneQuietly(int msecs) noexcept
{
    try {
        return waitForDone(msecs);
    } catch (...) {
        // What a job threw: the owner is going already. Thrown only once
        // all were done.
        return true;
    }
}

void WorkQueue::setObjectName(const QString &name)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->name = name;
}

QString WorkQueue::objectName() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->name;
}

void WorkQueue::setMaxThreadCount(int count)
{
    {
        const std::lock_guard<std::mutex> lock(d->mutex);
        d->maxThreads = std::max(1, count);
    }
    pump(d);
}

int WorkQueue::maxThreadCount() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->maxThreads;
}

int WorkQueue::activeThreadCount() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->running;
}

void WorkQueue::start(std::function<void()> work)
{
    if (!work)
        return;
    if (s_failNextJob.exchange(false))
        work = [] { throw std::bad_alloc(); };
    {
        const std::lock_guard<std::mutex> lock(d->mutex);
        d->pending.push_back(std::move(work));
    }
    pump(d);
}

void WorkQueue::clear()
{
    {
        const std::lock_guard<std::mutex> lock(d->mutex);
        d->pending.clear();
        // Those not taken back have begun: a wait still finds them.
        std::erase_if(d->handedOver, [&](const std::shared_ptr<JobState> &job) {
            const std::lock_guard<std::mutex> jobLock(job->mutex);
            if (!takeBack(*job))
                return false;
            job->phase = JobState::Phase::Done;
            job->work = nullptr;
            --d->running;
            return true;
        });
    }
    d->changed.notify_all();
}

void WorkQueue::runUnbegun()
{
    std::vector<std::shared_ptr<JobState>> handed;
    {
        const std::lock_guard<std::mutex> lock(d->mutex);
        try {
            handed = d->handedOver;
        } catch (const std::bad_alloc &) {
            // Looked at again at the next call.
            return;
        }
    }
    for (const std::shared_ptr<JobState> &job : handed)
        runIfNoThreadWill(job, Waiter::Polls);
}

bool WorkQueue::waitForDone(int msecs)
{
    const QDeadlineTimer deadline = msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(msecs);
    std::unique_lock<std::mutex> lock(d->mutex);
    const auto idle = [this] { return d->running == 0 && d->pending.empty(); };
    for (;;) {
        const qint64 left = deadline.isForever() ? 100 : std::min<qint64>(100, deadline.remainingTime());
        if (!d->changed.wait_for(lock, std::chrono::milliseconds(left), idle)) {
            // The queue's later jobs wait behind one no thread will begin; a
            // caller that waits a slice at a time gets it done too.
            lock.unlock();
            runUnbegun();
            lock.lock();
        }
        if (idle()) {
            if (std::exception_ptr thrown = std::exchange(d->thrown, nullptr)) {
                lock.unlock();
                std::rethrow_exception(thrown);
            }
            return true;
        }
        if (deadline.hasExpired())
            return false;
    }
}

} // namespace platform
