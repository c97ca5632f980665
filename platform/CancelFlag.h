#pragma once
// A stop request that one thread raises and another polls, e.g. to end an
// HTTP transfer in flight when the program closes. A thread that sleeps
// while it waits (for the network, say) registers a Watch, and Cancel()
// wakes it at once.

#include <atomic>
#include <mutex>

namespace lumiq {

class CancelFlag {
public:
    // While it lives, Cancel() calls wake(context) on the cancelling thread,
    // under the flag's lock: wake must be quick and must not use the flag.
    // A null flag watches nothing. Watching changes no state that a reader
    // of the flag sees, so a const flag can be watched.
    class Watch {
    public:
        Watch(const CancelFlag* flag, void (*wake)(void*), void* context)
            : m_pFlag(flag), m_pWake(wake), m_pContext(context)
        {
            if (m_pFlag)
                m_pFlag->Add(this);
        }
        ~Watch()
        {
            if (m_pFlag)
                m_pFlag->Remove(this);
        }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        friend class CancelFlag;
        const CancelFlag* m_pFlag;
        void (*m_pWake)(void*);
        void* m_pContext;
        Watch* m_pPrev = nullptr;
        Watch* m_pNext = nullptr;
    };

    CancelFlag() = default;
    CancelFlag(const CancelFlag&) = delete;
    CancelFlag& operator=(const CancelFlag&) = delete;

    // The flag is raised before any watcher is woken, so a woken thread
    // finds it raised.
    void Cancel()
    {
        m_bCancelled.store(true, std::memory_order_release);
        std::lock_guard lock(m_mutex);
        for (Watch* watch = m_pWatches; watch; watch = watch->m_pNext)
            watch->m_pWake(watch->m_pContext);
    }
    void Reset() { m_bCancelled.store(false, std::memory_order_release); }
    bool IsCancelled() const { return m_bCancelled.load(std::memory_order_acquire); }

private:
    void Add(Watch* watch) const
    {
        std::lock_guard lock(m_mutex);
        watch->m_pNext = m_pWatches;
        if (m_pWatches)
            m_pWatches->m_pPrev = watch;
        m_pWatches = watch;
    }
    void Remove(Watch* watch) const
    {
        std::lock_guard lock(m_mutex);
        if (watch->m_pPrev)
            watch->m_pPrev->m_pNext = watch->m_pNext;
        else
            m_pWatches = watch->m_pNext;
        if (watch->m_pNext)
            watch->m_pNext->m_pPrev = watch->m_pPrev;
    }

    std::atomic<bool> m_bCancelled{false};
    // The watches currently registered, a list threaded through them.
    mutable std::mutex m_mutex;
    mutable Watch* m_pWatches = nullptr;
};

} // namespace lumiq
