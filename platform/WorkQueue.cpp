#include "platform/ThreadPools.h"

#include "platform/ThreadPoolsInternal.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace platform {

using detail::JobState;
using detail::launch;
using detail::runIfNoThreadWill;
using detail::s_failNextJob;
using detail::takeBack;
using detail::Waiter;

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

namespace {

// Does here the queue's jobs handed to its pool and not begun, as `waiter`
// would; answers whether it did any.
bool runHanded(const std::shared_ptr<WorkQueue::State> &d, Waiter waiter)
{
    std::vector<std::shared_ptr<JobState>> handed;
    {
        const std::lock_guard<std::mutex> lock(d->mutex);
        try {
            handed = d->handedOver;
        } catch (const std::bad_alloc &) {
            // Looked at again at the next call.
            return false;
        }
    }
    bool ran = false;
    for (const std::shared_ptr<JobState> &job : handed)
        ran = runIfNoThreadWill(job, waiter) || ran;
    return ran;
}

} // namespace

void WorkQueue::runUnbegun()
{
    runHanded(d, Waiter::Polls);
}

bool WorkQueue::waitForDone(int msecs)
{
    // A wait for good does nothing else meanwhile: it does the jobs not
    // begun itself, as PoolJob::wait does. One for a while (a window's,
    // waiting a slice at a time) leaves them to the pool's threads, and
    // does only those no thread will begin.
    const Waiter waiter = msecs < 0 ? Waiter::Blocks : Waiter::Polls;
    const QDeadlineTimer deadline = msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(msecs);
    std::unique_lock<std::mutex> lock(d->mutex);
    const auto idle = [this] { return d->running == 0 && d->pending.empty(); };
    for (;;) {
        if (!idle()) {
            lock.unlock();
            const bool ran = runHanded(d, waiter);
            lock.lock();
            // Each job done here hands the pool the next.
            if (ran)
                continue;
        }
        const qint64 left = deadline.isForever() ? 100 : std::min<qint64>(100, deadline.remainingTime());
        d->changed.wait_for(lock, std::chrono::milliseconds(std::max<qint64>(0, left)), idle);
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
