#pragma once

#include "platform/Error.h"

#include <memory>
#include <mutex>

namespace platform {

// What one piece of work (a render) met and went on without, for it to tell
// at its end. It is current on the thread doing the work and in the pool
// jobs that thread starts (platform/ThreadPools.h carries it), so work done
// meanwhile for another window or document is not counted as its own.
class WorkFailures
{
public:
    void add(const Error &error);
    qint64 count() const;
    // The last one added; null while none was.
    Error last() const;

    // Null where no work keeps its failures.
    static std::shared_ptr<WorkFailures> current();

    class Scope
    {
    public:
        explicit Scope(std::shared_ptr<WorkFailures> failures);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        std::shared_ptr<WorkFailures> m_previous;
    };

private:
    mutable std::mutex m_mutex;
    qint64 m_count = 0;
    Error m_last;
};

} // namespace platform
