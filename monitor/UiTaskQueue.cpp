/*
 * Lets worker threads hand a closure to the UI thread and block until it has run. RunOnUi queues a
 * shared Request and waits on the single condition variable. RunPending, on the UI thread, pops
 * each request, runs it and marks it Done. Shutdown marks every still-queued request Dropped. A
 * request goes Queued, Running, Done, or Queued, Dropped; each change is made under m_mutex and is
 * followed by notify_all.
 */
#include "monitor/UiTaskQueue.h"

#include <utility>

namespace lumiq {

// Held both by the waiting caller and by the queue, so it lives until whichever lets go last.
struct UiTaskQueue::Request {
    enum class Stage { Queued, Running, Done, Dropped };
    std::function<void()> task;
    Stage stage = Stage::Queued;
};

UiTaskQueue::UiTaskQueue(std::function<void()> wake) : m_wake(std::move(wake)), m_uiThread(std::this_thread::get_id())
{}

UiTaskQueue::~UiTaskQueue() { Shutdown(); }

void UiTaskQueue::BindToCurrentThread()
{
    std::lock_guard lock(m_mutex);
    m_uiThread = std::this_thread::get_id();
}

bool UiTaskQueue::RunOnUi(std::function<void()> task)
{
    auto request = std::make_shared<Request>();
    {
        std::lock_guard lock(m_mutex);
        if (m_bShutDown)
            return false;
        // A call made on the UI thread runs its task at once, inline, because no other thread
        // would ever drain the queue for it.
        if (std::this_thread::get_id() == m_uiThread) {
            // Waiting here for ourselves would never end.
            request.reset();
        } else {
            request->task = std::move(task);
            m_queue.push_back(request);
        }
    }
    if (!request) {
        task();
        return true;
    }
    m_cond.notify_all();
    if (m_wake)
        m_wake();

    std::unique_lock lock(m_mutex);
    // A task that has started is waited for even through a shutdown: it may
    // refer to the caller's stack.
    m_cond.wait(lock,
                [&] { return request->stage == Request::Stage::Done || request->stage == Request::Stage::Dropped; });
    // false only when Shutdown dropped the task before it started.
    return request->stage == Request::Stage::Done;
}

std::size_t UiTaskQueue::RunPending()
{
    std::size_t ran = 0;
    // Loops until the queue is empty, so tasks queued while one of these runs are also run in this
    // same call.
    for (;;) {
        std::shared_ptr<Request> request;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                return ran;
            request = std::move(m_queue.front());
            m_queue.pop_front();
            // Set to Running while still locked and already off the queue, so a Shutdown from now
            // on lets it finish and its caller keeps waiting.
            request->stage = Request::Stage::Running;
        }
        struct MarkDone {
            UiTaskQueue& queue;
            Request& request;
            // Runs even when the task throws, so its caller is still released. The task is cleared
            // under the lock, letting go of its captures before the caller wakes.
            ~MarkDone()
            {
                {
                    std::lock_guard lock(queue.m_mutex);
                    request.stage = Request::Stage::Done;
                    request.task = nullptr;
                }
                queue.m_cond.notify_all();
            }
        } markDone{*this, *request};
        request->task();
        ++ran;
    }
}

bool UiTaskQueue::WaitForTask(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    m_cond.wait_for(lock, timeout, [this] { return m_bShutDown || !m_queue.empty(); });
    return !m_bShutDown && !m_queue.empty();
}

void UiTaskQueue::Shutdown()
{
    std::deque<std::shared_ptr<Request>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_bShutDown = true;
        dropped.swap(m_queue);
        for (auto& request : dropped)
            request->stage = Request::Stage::Dropped;
    }
    m_cond.notify_all();
    // The queue lets go of the dropped requests here, outside the lock.
}

bool UiTaskQueue::IsShutDown() const
{
    std::lock_guard lock(m_mutex);
    return m_bShutDown;
}

} // namespace lumiq
