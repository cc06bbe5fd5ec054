#include "platform/ThreadPools.h"

#include "platform/Dispatch.h"
#include "platform/ThreadPoolsInternal.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <unistd.h>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace platform {

using detail::awaitTaskGone;
using detail::BackgroundTask;
using detail::runIfThreadCouldNotStart;
using detail::startInBackground;

// --- background threads, joined at quit ---

namespace detail {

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

} // namespace detail

namespace {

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

bool tryStart(BackgroundThread &entry)
{
    // One Qt lost as it started is not tried again: its waiter does the work.
    if (!entry.started && entry.thread)
        entry.started = startThread(entry.thread);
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

namespace detail {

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

bool isBackgroundIdle()
{
    BackgroundThreads &registry = background();
    QMutexLocker lock(&registry.mutex);
    reapFinished(registry);
    return registry.threads.empty();
}

} // namespace detail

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
                if (entry.started)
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

namespace {

// Threads of work done ahead of need. Never freed: one may still run, or
// hang, as the process ends.
struct WarmUp {
    std::unique_ptr<QThread> thread;
    std::shared_ptr<std::atomic<pid_t>> task;
};

struct WarmUps {
    QMutex mutex;
    std::vector<WarmUp> threads;
};

WarmUps &warmUps()
{
    static WarmUps *registry = new WarmUps;
    return *registry;
}

} // namespace

void warmUpInBackground(std::function<void()> fn)
{
    if (!fn)
        return;
    WarmUps &registry = warmUps();
    QMutexLocker lock(&registry.mutex);
    try {
        // Room first: a thread once started must be kept.
        registry.threads.reserve(registry.threads.size() + 1);
        WarmUp warmUp;
        warmUp.task = std::make_shared<std::atomic<pid_t>>(0);
        warmUp.thread.reset(QThread::create([fn = std::move(fn), task = warmUp.task] {
            task->store(gettid());
            fn();
        }));
        warmUp.thread->setObjectName(QStringLiteral("Kantelo warm-up"));
        // Not done at all without a thread: whoever needs it has it done.
        if (startThread(warmUp.thread))
            registry.threads.push_back(std::move(warmUp));
    } catch (const std::bad_alloc &) {
    }
}

bool isWarmingUp()
{
    WarmUps &registry = warmUps();
    QMutexLocker lock(&registry.mutex);
    return std::any_of(registry.threads.begin(), registry.threads.end(),
                       [](const WarmUp &warmUp) { return !warmUp.thread->isFinished(); });
}

bool waitForWarmUp(int timeoutMs)
{
    WarmUps &registry = warmUps();
    QMutexLocker lock(&registry.mutex);
    const QDeadlineTimer deadline(timeoutMs);
    for (const WarmUp &warmUp : registry.threads) {
        if (!warmUp.thread->wait(deadline))
            return false;
        // Its place is wanted for a thread that follows.
        awaitTaskGone(warmUp.task->load());
    }
    return true;
}

} // namespace platform
