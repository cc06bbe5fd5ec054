/*
 * Counts each time operator new calls its new-handler on the current thread. A counting handler is
 * installed once per process and chains to whatever handler was there before, otherwise throwing
 * std::bad_alloc. A watch notes the thread's count when it is built and later compares against it.
 */
#include "platform/AllocationWatch.h"

#include <atomic>
#include <new>

namespace platform {

namespace {

thread_local std::uint64_t failedHere = 0;
std::atomic<std::new_handler> previousHandler{nullptr};

// Called by operator new each time the memory it asked for was refused.
void countFailure()
{
    ++failedHere;
    if (const std::new_handler previous = previousHandler.load())
        previous();
    else
        throw std::bad_alloc();
}

void installOnce()
{
    static const bool installed = [] {
        previousHandler.store(std::set_new_handler(countFailure));
        return true;
    }();
    (void)installed;
}

} // namespace

AllocationWatch::AllocationWatch()
{
    installOnce();
    // The count is thread_local, so a watch sees only the failures of the thread that built it.
    m_before = failedHere;
}

bool AllocationWatch::anyFailed() const
{
    return failedHere != m_before;
}

void AllocationWatch::throwIfAnyFailed() const
{
    if (anyFailed())
        throw std::bad_alloc();
}

void AllocationWatch::failAllocationForTesting()
{
    installOnce();
    // Goes through the installed handler, so the count rises just as it does in a real failure.
    if (const std::new_handler handler = std::get_new_handler())
        handler();
    throw std::bad_alloc();
}

} // namespace platform
