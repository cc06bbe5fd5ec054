/*
 * Counts the failures one piece of work met and keeps the last one, under a mutex so pool threads
 * can add at once; Scope makes a collector current on its thread and, when destroyed, puts back
 * whatever was current before, so scopes nest.
 */
#include "platform/WorkFailures.h"

#include <utility>

namespace platform {

namespace {
thread_local std::shared_ptr<WorkFailures> t_current;
}

void WorkFailures::add(const Error &error)
{
    const std::lock_guard lock(m_mutex);
    ++m_count;
    m_last = error;
}

qint64 WorkFailures::count() const
{
    const std::lock_guard lock(m_mutex);
    return m_count;
}

Error WorkFailures::last() const
{
    const std::lock_guard lock(m_mutex);
    return m_last;
}

std::shared_ptr<WorkFailures> WorkFailures::current()
{
    return t_current;
}

WorkFailures::Scope::Scope(std::shared_ptr<WorkFailures> failures)
    : m_previous(std::exchange(t_current, std::move(failures)))
{
}

WorkFailures::Scope::~Scope()
{
    t_current = std::move(m_previous);
}

} // namespace platform
