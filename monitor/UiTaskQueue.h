#pragma once
// A UI dispatcher without any toolkit: background threads queue tasks and
// wait; the UI thread runs them with RunPending, e.g. from a queued call that
// the wake function posts to the toolkit's event loop, or from a test's own
// loop with WaitForTask.

#include "monitor/IUiDispatcher.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace lumiq {

class UiTaskQueue : public IUiDispatcher {
public:
    // The constructing thread is the UI thread. wake is called by the
    // requesting thread after each queued task (without any lock held).
    explicit UiTaskQueue(std::function<void()> wake = {});
    ~UiTaskQueue() override; // shuts down

    UiTaskQueue(const UiTaskQueue&) = delete;
    UiTaskQueue& operator=(const UiTaskQueue&) = delete;

    // Makes the calling thread the UI thread (for a test-owned UI thread).
    void BindToCurrentThread();

    bool RunOnUi(std::function<void()> task) override;

    // UI thread: runs the tasks queued so far, in order; returns how many.
    std::size_t RunPending();
    // UI thread: waits until a task is queued or the queue is shut down;
    // false when the time ran out or it is shut down.
    bool WaitForTask(std::chrono::milliseconds timeout);

    // Refuses new tasks from now on and releases every waiting caller whose
    // task has not started (its task is dropped). Any thread.
    void Shutdown();
    bool IsShutDown() const;

private:
    struct Request;

    std::function<void()> m_wake;
    mutable std::mutex m_mutex;
    std::condition_variable m_cond; // task queued, task done, shut down
    std::deque<std::shared_ptr<Request>> m_queue;
    std::thread::id m_uiThread;
    bool m_bShutDown = false;
};

} // namespace lumiq
