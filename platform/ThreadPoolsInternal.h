#pragma once

// What ThreadPools.cpp, BackgroundThreads.cpp and WorkQueue.cpp share; not for
// use outside platform/.

#include "platform/ThreadPools.h"
#include "platform/WorkFailures.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

namespace detail {

class Workers;
struct BackgroundTask;

// failNextPoolJobForTesting's word to the next PoolJob or WorkQueue job.
extern std::atomic<bool> s_failNextJob;

// ThreadPools.cpp
void awaitTaskGone(pid_t task);

// BackgroundThreads.cpp
std::shared_ptr<BackgroundTask> startInBackground(std::function<void()> fn);
bool runIfThreadCouldNotStart(const std::shared_ptr<BackgroundTask> &task);
// True when no background thread runs nor waits to be started.
bool isBackgroundIdle();

} // namespace detail

struct PoolJob::State {
    enum class Phase { Queued, Running, Done };
    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::Queued;
    std::function<void()> work;
    // The pool whose queue holds the job until a thread or a waiter takes it.
    detail::Workers *pool = nullptr;
    // A Background job's work, which its waiter does when the job's thread
    // could not be started.
    std::shared_ptr<detail::BackgroundTask> background;
    // The starter's work, whose failures the job's are.
    std::shared_ptr<WorkFailures> failures = WorkFailures::current();
    // What the work threw (no memory left, mostly), for the waiter to throw.
    std::exception_ptr thrown;
};

namespace detail {

using JobState = PoolJob::State;

// ThreadPools.cpp
std::shared_ptr<JobState> launch(Pool pool, std::function<void()> work);
bool takeBack(JobState &state);

enum class Waiter {
    // Waits for nothing else: a pool job not begun is done here at once, so
    // waiting never needs a free pool thread and nested use cannot deadlock.
    Blocks,
    // Keeps other work going (an event loop, a queue's other jobs): a pool
    // job is done here only when no thread of its pool lives or can be
    // started, however long it waits for a busy one.
    Polls,
};

bool runIfNoThreadWill(const std::shared_ptr<JobState> &state, Waiter waiter);

} // namespace detail

} // namespace platform
