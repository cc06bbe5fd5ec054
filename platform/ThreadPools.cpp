#include "platform/ThreadPools.h"

#include "platform/ThreadPoolsInternal.h"
#include "platform/WorkFailures.h"

#include <QDeadlineTimer>
#include <QFileInfo>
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

using detail::awaitTaskGone;
using detail::JobState;
using detail::launch;
using detail::runIfNoThreadWill;
using detail::s_failNextJob;
using detail::takeBack;
using detail::Waiter;
using detail::Workers;

// --- what Qt says of a thread it could not start ---

namespace {

std::atomic<QtMessageHandler> s_nextHandler{nullptr};
std::atomic<bool> s_startFailureTold{false};
// Qt's word that a start failed, counted on the thread that tried it.
thread_local int t_startFailures = 0;
thread_local bool t_handingOn = false;

void onQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("QThread::start: Thread creation error"))
        || text.startsWith(QLatin1String("QThread::start: Thread stack size error"))) {
        ++t_startFailures;
        // Every start after the first that failed fails for the same
        // reason: it is told once.
        if (s_startFailureTold.exchange(true))
            return;
    }
    const QtMessageHandler next = s_nextHandler.load();
    // A handler that hands messages back to ours is not called again.
    if (!next || t_handingOn)
        return;
    t_handingOn = true;
    const auto handed = qScopeGuard([] { t_handingOn = false; });
    next(type, context, text);
}

// Puts our handler before whichever handles Qt's messages now, again at
// each start: one installed since still hears what ours hands on.
void watchThreadStarts()
{
    const QtMessageHandler previous = qInstallMessageHandler(onQtMessage);
    if (previous != onQtMessage)
        s_nextHandler.store(previous);
}

} // namespace

namespace detail {

// Under a limit on the user's processes (ulimit -u) a thread that ended
// holds its place until the kernel has taken its task down, a moment after:
// a thread started before then would not start. Only a hint, so bounded.
void awaitTaskGone(pid_t task)
{
    const QString taskPath = QStringLiteral("/proc/self/task/%1").arg(task);
    const QDeadlineTimer gone(1000);
    while (task != 0 && QFileInfo::exists(taskPath) && !gone.hasExpired())
        QThread::yieldCurrentThread();
}

} // namespace detail

// --- starting a thread ---

namespace {

std::atomic<bool> s_threadStartsFail{false};

// A thread Qt could not start counts neither running nor finished, and
// never will.
bool hasStarted(const QThread &thread)
{
    return thread.isRunning() || thread.isFinished();
}

// Threads Qt lost as they started (see startThread), kept for good where a
// leak check sees them.
std::atomic<QThread *> s_lostThreads[16];

void keepLost(QThread *thread)
{
    for (std::atomic<QThread *> &slot : s_lostThreads) {
        QThread *none = nullptr;
        if (slot.compare_exchange_strong(none, thread))
            return;
    }
}

} // namespace

bool startThread(std::unique_ptr<QThread> &thread)
{
    // A stack size under the least a thread may have fails the start the
    // way a stack the memory can't hold does.
    thread->setStackSize(s_threadStartsFail.load() ? 1 : 0);
    watchThreadStarts();
    try {
        thread->start();
    } catch (const std::bad_alloc &) {
        // Qt's word of a start that failed found no memory: the exception
        // left the thread counted running, with no thread behind it.
        keepLost(thread.release());
        return false;
    }
    return hasStarted(*thread);
}

namespace detail {

std::atomic<bool> s_failNextJob{false};

} // namespace detail

// --- jobs that can be taken back ---

namespace {

void execute(const std::shared_ptr<JobState> &state)
{
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        if (state->phase != JobState::Phase::Queued)
            return;
        state->phase = JobState::Phase::Running;
    }
    std::exception_ptr thrown;
    try {
        const WorkFailures::Scope failures(state->failures);
        state->work();
    } catch (...) {
        // Thrown on a pool thread it would end the program: the waiter gets it.
        thrown = std::current_exception();
    }
    state->work = nullptr;
    const std::lock_guard<std::mutex> lock(state->mutex);
    state->thrown = std::move(thrown);
    state->phase = JobState::Phase::Done;
    state->changed.notify_all();
}

} // namespace

// --- the pools ---

namespace detail {

// A pool whose threads we start ourselves, so that whether a job queued in it
// has a thread that will begin it is known: Qt's pool hands a job to a thread
// it starts, and when that thread could not start it neither runs the job
// nor says so. A job waits in the queue until a thread of the pool takes it
// (or its waiter does); no job is ever promised to a thread not yet begun.
class Workers
{
public:
    Workers(const char *name, int maxThreads, int idleMs)
        : m_name(QString::fromLatin1(name))
        , m_maxThreads(std::max(1, maxThreads))
        , m_idleTime(idleMs)
    {
    }

    ~Workers()
    {
        std::vector<std::unique_ptr<QThread>> threads;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            // With no thread left, what is queued is never begun: its owners
            // are gone, the program is ending.
            if (m_live == 0)
                m_queue.clear();
            threads.swap(m_threads);
        }
        m_wake.notify_all();
        // The threads finish what is queued first.
        for (const std::unique_ptr<QThread> &thread : threads)
            thread->wait();
    }

    int maxThreads() const { return m_maxThreads; }

    // Queues the job, and starts a thread for it if none is free and the
    // pool has room; the caller holds the job's lock.
    void submit(std::shared_ptr<JobState> job)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(job));
        if (m_idle < qsizetype(m_queue.size()) && m_live < m_maxThreads && !m_stopping)
            startThreadLocked();
        m_wake.notify_one();
    }

    // Takes a job not begun out of the queue; the caller holds its lock.
    void remove(const JobState *job)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::erase_if(m_queue, [job](const std::shared_ptr<JobState> &queued) { return queued.get() == job; });
    }

    // Whether a thread of the pool will begin what is queued: one lives, busy
    // or not, or one can be started now.
    bool willBeginQueued()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_live > 0 || (!m_stopping && startThreadLocked());
    }

    bool isIdle()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_queue.empty() && m_busy == 0;
    }

private:
    bool startThreadLocked()
    {
        // Threads that have ended are joined.
        std::erase_if(m_threads, [](const std::unique_ptr<QThread> &thread) {
            if (!thread->isFinished())
                return false;
            thread->wait();
            return true;
        });
        try {
            // Room first: a thread once started must be kept.
            m_threads.reserve(m_threads.size() + 1);
            std::unique_ptr<QThread> thread(QThread::create([this] { work(); }));
            thread->setObjectName(m_name);
            if (!startThread(thread))
                return false;
            ++m_live;
            m_threads.push_back(std::move(thread));
            return true;
        } catch (const std::bad_alloc &) {
            return false;
        }
    }

    void work()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (!m_queue.empty()) {
                std::shared_ptr<JobState> job = std::move(m_queue.front());
                m_queue.pop_front();
                ++m_busy;
                lock.unlock();
                execute(job);
                job.reset();
                lock.lock();
                --m_busy;
                continue;
            }
            if (m_stopping)
                break;
            ++m_idle;
            const bool woken = m_wake.wait_for(lock, m_idleTime, [this] { return !m_queue.empty() || m_stopping; });
            --m_idle;
            // Idle for a while: its memory (a batch worker's canvas) goes with it.
            if (!woken)
                break;
        }
        --m_live;
    }

    const QString m_name;
    const int m_maxThreads;
    const std::chrono::milliseconds m_idleTime;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<JobState>> m_queue;
    std::vector<std::unique_ptr<QThread>> m_threads;
    int m_live = 0; // started, and not yet past their last look at the queue
    int m_idle = 0;
    int m_busy = 0;
    bool m_stopping = false;
};

} // namespace detail

namespace {

int cores()
{
    return std::max(1, QThread::idealThreadCount());
}

struct Pools {
    // Room for every window's jobs at once (a batch's strip of thumbnails,
    // its large preview, the frame editor's tiles, a size estimate), so that
    // none waits behind another's.
    Workers previews{"Kantelo previews", std::max(12, cores() + 4), 30000};
    Workers parallel{"Kantelo parallel", cores(), 30000};
    // A batch worker keeps its canvas while it lives: threads idle for a
    // moment after a run ends, then give their memory back.
    Workers batch{"Kantelo batch", cores(), 3000};
};

Q_GLOBAL_STATIC(Pools, s_pools)

// Null for Background, and once the pools are gone.
Workers *workersOf(Pool pool)
{
    Pools *pools = s_pools();
    if (!pools)
        return nullptr;
    switch (pool) {
    case Pool::Previews:
        return &pools->previews;
    case Pool::Parallel:
        return &pools->parallel;
    case Pool::Batch:
        return &pools->batch;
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
}

int poolThreadCount(Pool pool)
{
    if (pool == Pool::Background)
        return std::numeric_limits<int>::max();
    const Workers *workers = workersOf(pool);
    return workers ? workers->maxThreads() : 1;
}

bool isPoolIdle(Pool pool)
{
    if (pool == Pool::Background)
        return detail::isBackgroundIdle();
    Workers *workers = workersOf(pool);
    return !workers || workers->isIdle();
}

namespace {
std::function<void()> s_qtPoolThreadBegins;
}

void delayQtPoolThreadsForTesting(std::function<void()> begins)
{
    s_qtPoolThreadBegins = std::move(begins);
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
        std::function<void()> begins = s_qtPoolThreadBegins;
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
        watchThreadStarts();
        probe->start();
        if (!hasStarted(*probe))
            break;
        probe->wait();
        // The pool's thread takes the probe's place. That only makes a
        // failed start less likely: Qt says when one fails.
        awaitTaskGone(task.load());
        // Each waits until all have begun, so that each has a thread of its own.
        const int failedBefore = t_startFailures;
        try {
            pool->start([start] {
                if (start->begins)
                    start->begins();
                start->begun.release();
                start->release.acquire();
            });
        } catch (const std::bad_alloc &) {
            break;
        }
        // Another process of the user may have taken the place meanwhile.
        if (t_startFailures != failedBefore) {
            stranded = true;
            ++count;
            break;
        }
        // Started: it begins, however long a loaded machine takes.
        start->begun.acquire();
    }
    // No more threads are tried: one that could not start holds its piece
    // for ever, those that began take the rest in turn.
    pool->setMaxThreadCount(std::max(1, count));
    start->release.release(count);
    return count > (stranded ? 1 : 0);
}

namespace detail {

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
    Workers *workers = workersOf(pool);
    if (!workers) {
        execute(state);
        return state;
    }
    const std::lock_guard<std::mutex> lock(state->mutex);
    state->pool = workers;
    workers->submit(state);
    return state;
}

// Takes a job not yet begun back; the caller holds the job's lock. A
// background thread, or a pool's that took it from the queue meanwhile,
// finds it taken and returns.
bool takeBack(JobState &state)
{
    if (state.phase != JobState::Phase::Queued)
        return false;
    if (state.pool)
        state.pool->remove(&state);
    return true;
}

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
            if (waiter == Waiter::Polls && state->pool && state->pool->willBeginQueued())
                return false;
            takeBack(*state);
        }
    }
    if (state->background)
        return runIfThreadCouldNotStart(state->background);
    execute(state);
    return true;
}

} // namespace detail

namespace {

// How long a waiter sleeps before it looks again at a background thread
// that could not start.
constexpr std::chrono::milliseconds kStartRetry{100};

// Waits for the job to end; the caller holds the job's lock.
void awaitEnd(const std::shared_ptr<JobState> &state, std::unique_lock<std::mutex> &lock)
{
    const auto done = [&state] { return state->phase == JobState::Phase::Done; };
    while (!done()) {
        lock.unlock();
        runIfNoThreadWill(state, Waiter::Blocks);
        lock.lock();
        // A background thread that could not start is tried again.
        state->changed.wait_for(lock, kStartRetry, done);
    }
}

} // namespace

void runOn(Pool pool, std::function<void()> work)
{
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

} // namespace platform
