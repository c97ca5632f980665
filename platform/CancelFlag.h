#pragma once
// A stop request that one thread raises and another polls, e.g. to end an
// HTTP transfer in flight when the program closes.

#include <atomic>

namespace lumiq {

class CancelFlag {
public:
    void Cancel() { m_bCancelled.store(true, std::memory_order_release); }
    void Reset() { m_bCancelled.store(false, std::memory_order_release); }
    bool IsCancelled() const { return m_bCancelled.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_bCancelled{false};
};

} // namespace lumiq
