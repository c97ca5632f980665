/*
 * Tests the handoff to the UI thread: RunOnUi queues a task and blocks its caller until the bound
 * thread runs it through RunPending, while a call made on the bound thread runs inline. A queue
 * starts bound to the thread that builds it, and BindToCurrentThread moves the binding. Shutdown
 * releases blocked callers with false and refuses later calls, but waits for a task already
 * running. RefreshEvent is checked as a manual-reset event any thread can set.
 */
#include "monitor/RefreshEvent.h"
#include "monitor/UiTaskQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace lumiq {
namespace {

using namespace std::chrono_literals;

// Generous bound for things that happen "at once"; only order is asserted.
constexpr auto kPatience = 10s;

TEST(UiTaskQueueTest, TasksRunOnTheUiThreadInOrderWhileCallersWait)
{
    UiTaskQueue queue;
    const auto uiThread = std::this_thread::get_id();
    std::vector<int> order;
    std::vector<std::thread::id> ranOn;

    std::thread caller([&] {
        for (int i = 0; i < 3; ++i) {
            bool ran = queue.RunOnUi([&, i] {
                order.push_back(i);
                ranOn.push_back(std::this_thread::get_id());
            });
            EXPECT_TRUE(ran);
            // The task has finished by the time RunOnUi returns.
            EXPECT_EQ(order.size(), static_cast<std::size_t>(i + 1));
        }
    });
    std::size_t total = 0;
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    // WaitForTask returns once something is queued or 20 ms pass, and RunPending reports how many
    // tasks it ran; the deadline keeps a broken queue from hanging the test.
    while (total < 3 && std::chrono::steady_clock::now() < deadline) {
        queue.WaitForTask(20ms);
        total += queue.RunPending();
    }
    caller.join();
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    for (auto id : ranOn)
        EXPECT_EQ(id, uiThread);
}

TEST(UiTaskQueueTest, CallFromTheUiThreadRunsAtOnce)
{
    UiTaskQueue queue;
    bool ran = false;
    EXPECT_TRUE(queue.RunOnUi([&] { ran = true; }));
    EXPECT_TRUE(ran);
    // The inline call queued nothing, so nothing is left to run.
    EXPECT_EQ(queue.RunPending(), 0u);
}

TEST(UiTaskQueueTest, BindingMovesTheUiThread)
{
    UiTaskQueue queue;
    std::promise<std::thread::id> where;
    std::thread ui([&] {
        queue.BindToCurrentThread();
        // From the bound thread a call runs inline.
        queue.RunOnUi([&] { where.set_value(std::this_thread::get_id()); });
    });
    auto id = where.get_future().get();
    ui.join();
    // The id must differ from the test thread that built the queue, showing the binding moved.
    EXPECT_NE(id, std::this_thread::get_id());
}

TEST(UiTaskQueueTest, WakeIsCalledForEveryQueuedTask)
{
    std::atomic<int> wakes{0};
    UiTaskQueue queue([&] { wakes.fetch_add(1); });
    std::thread caller([&] {
        queue.RunOnUi([] {});
        queue.RunOnUi([] {});
    });
    int ran = 0;
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (ran < 2 && std::chrono::steady_clock::now() < deadline) {
        queue.WaitForTask(20ms);
        ran += static_cast<int>(queue.RunPending());
    }
    caller.join();
    // Exactly two wakes for two tasks queued from another thread.
    EXPECT_EQ(wakes.load(), 2);
}

TEST(UiTaskQueueTest, ShutdownReleasesWaitingCallersWithoutRunningTheirTasks)
{
    UiTaskQueue queue;
    std::atomic<bool> taskRan{false};
    auto result = std::async(std::launch::async, [&] { return queue.RunOnUi([&] { taskRan = true; }); });
    // True means the task is queued, so Shutdown meets a caller already blocked.
    ASSERT_TRUE(queue.WaitForTask(kPatience)); // the caller is now waiting
    queue.Shutdown();
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_FALSE(result.get());
    // The dropped task is gone: nothing is left to run and it never ran.
    EXPECT_EQ(queue.RunPending(), 0u);
    EXPECT_FALSE(taskRan.load());

    // Refused from then on, from any thread.
    EXPECT_FALSE(queue.RunOnUi([&] { taskRan = true; }));
    auto later = std::async(std::launch::async, [&] { return queue.RunOnUi([&] { taskRan = true; }); });
    ASSERT_EQ(later.wait_for(kPatience), std::future_status::ready);
    EXPECT_FALSE(later.get());
    EXPECT_FALSE(taskRan.load());
    EXPECT_TRUE(queue.IsShutDown());
    // After shutdown WaitForTask returns false at once instead of waiting.
    EXPECT_FALSE(queue.WaitForTask(1ms));
}

TEST(UiTaskQueueTest, ShutdownDuringARunningTaskLetsItFinishFirst)
{
    // The caller's task may use the caller's stack: its caller must not be
    // released while it still runs.
    UiTaskQueue queue;
    std::promise<void> started;
    std::promise<void> mayFinish;
    std::atomic<bool> finished{false};
    std::atomic<bool> callerReturned{false};
    std::thread caller([&] {
        queue.RunOnUi([&] {
            started.set_value();
            mayFinish.get_future().wait();
            finished = true;
        });
        EXPECT_TRUE(finished.load());
        callerReturned = true;
    });
    std::thread ui([&] {
        queue.BindToCurrentThread();
        // RunPending is tried before each wait, so a task queued first is not missed; the loop
        // ends after one task or on shutdown.
        while (!queue.IsShutDown() && queue.RunPending() == 0)
            queue.WaitForTask(20ms);
    });
    started.get_future().wait();
    queue.Shutdown(); // from a third thread, while the task runs
    // The pause gives a wrongly released caller time to return.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(callerReturned.load());
    mayFinish.set_value();
    caller.join();
    ui.join();
    EXPECT_TRUE(callerReturned.load());
}

TEST(RefreshEventTest, ManualResetStaysSetUntilReset)
{
    RefreshEvent event;
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.WaitFor(1ms));
    event.Set();
    // Every wait ends at once while it is set; waiting does not reset it.
    EXPECT_TRUE(event.WaitFor(kPatience));
    EXPECT_TRUE(event.WaitFor(kPatience));
    EXPECT_TRUE(event.IsSet());
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.WaitFor(1ms));
}

TEST(RefreshEventTest, SetFromAnotherThreadEndsAWait)
{
    RefreshEvent event;
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        event.Set();
    });
    EXPECT_TRUE(event.WaitFor(kPatience));
    setter.join();
}

} // namespace
} // namespace lumiq
