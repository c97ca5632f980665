#pragma once
// A manual-reset event: once set it stays set, releasing every wait, until it
// is reset. Waits are bounded.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lumiq {

class RefreshEvent {
public:
    void Set();
    void Reset();
    bool IsSet() const;
    // Returns true when the event is (or becomes) set within timeout, false
    // when the time ran out. Does not reset the event.
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bSet = false;
};

} // namespace lumiq
