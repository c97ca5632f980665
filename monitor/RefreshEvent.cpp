/*
 * One mutex-guarded flag; WaitFor waits with the flag as its predicate, so a Set before the wait
 * still releases it.
 */
#include "monitor/RefreshEvent.h"

namespace lumiq {

void RefreshEvent::Set()
{
    {
        std::lock_guard lock(m_mutex);
        m_bSet = true;
    }
    // Notifies after unlocking so that woken waiters can take the mutex at once.
    m_cond.notify_all();
}

void RefreshEvent::Reset()
{
    std::lock_guard lock(m_mutex);
    m_bSet = false;
}

bool RefreshEvent::IsSet() const
{
    std::lock_guard lock(m_mutex);
    return m_bSet;
}

bool RefreshEvent::WaitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_cond.wait_for(lock, timeout, [this] { return m_bSet; });
}

} // namespace lumiq
