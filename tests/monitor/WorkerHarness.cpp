/*
 * Runs a RefreshWorker against a local fake service with its own UI thread, and lets tests hold
 * the status probe at chosen accounts and read model, view and reminder state. The constructor
 * starts the server, starts a thread that binds the UiTaskQueue and drains it until quit, and only
 * then builds the worker. Reads go through UiGet on that thread, except StatusRequests, which
 * reads the server's request record directly. Teardown releases the gate, destroys the worker,
 * stops the UI thread, then stops the server.
 */
#include "WorkerHarness.h"

#include "core/StatusProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

namespace lumiq::test {

// Polls every 2 ms; the condition is checked before the deadline, so one that turns true just as
// time runs out still counts.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds patience)
{
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Adding an account clears any earlier release, so its Pass blocks again until the next Release.
void ProbeGate::HoldAt(std::string account)
{
    std::lock_guard lock(m_mutex);
    m_holdAt.push_back(std::move(account));
    m_bReleased = false;
}

// True once a probe thread is parked in Pass for this account.
bool ProbeGate::WaitHeld(const std::string& account, std::chrono::milliseconds patience)
{
    std::unique_lock lock(m_mutex);
    return m_cond.wait_for(lock, patience, [&] { return m_heldAt == account; });
}

// Empties the hold list too, so later probes pass straight through until HoldAt is called again.
void ProbeGate::Release()
{
    std::lock_guard lock(m_mutex);
    m_bReleased = true;
    m_holdAt.clear();
    m_cond.notify_all();
}

// Runs on the probe's thread: unlisted accounts return at once; a listed one publishes itself in
// m_heldAt, wakes WaitHeld and sleeps until Release.
void ProbeGate::Pass(const std::string& account)
{
    std::unique_lock lock(m_mutex);
    if (std::find(m_holdAt.begin(), m_holdAt.end(), account) == m_holdAt.end())
        return;
    m_heldAt = account;
    m_cond.notify_all();
    m_cond.wait(lock, [&] { return m_bReleased; });
    m_heldAt.clear();
}

// Takes the text after uid= up to the next & or the end, or after p=2: up to the last colon, so
// p=2:10001:x gives 10001; other URLs give an empty string.
std::string AccountOfStatusUrl(const std::string& url)
{
    if (auto uid = url.find("uid="); uid != std::string::npos)
        return url.substr(uid + 4, url.find('&', uid) - (uid + 4));
    if (auto qq = url.find("p=2:"); qq != std::string::npos)
        return url.substr(qq + 4, url.rfind(':') - (qq + 4));
    return {};
}

WorkerHarness::WorkerHarness(RefreshWorker::ProbeFunction probe)
{
    EXPECT_TRUE(server.Start(0));
    view.m_model = &model;
    endpoints = ServiceEndpoints::AllAt(server.BaseUrl());
    // The constructor waits on this local promise so the queue is bound before any Ui call; until
    // then a call from the test thread would run inline.
    std::promise<void> bound;
    m_uiThread = std::thread([this, &bound] {
        queue.BindToCurrentThread();
        bound.set_value();
        while (!m_bQuit.load()) {
            // A shut-down queue no longer waits: sleep instead of spinning,
            // which would starve the idle-priority worker.
            if (!queue.WaitForTask(20ms) && queue.IsShutDown())
                std::this_thread::sleep_for(20ms);
            queue.RunPending();
        }
    });
    bound.get_future().wait();
    if (!probe) {
        // The real probe, with a gate in front so tests can hold a pass.
        probe = [this](const std::string& url, int kind, const CancelFlag* cancel) {
            gate.Pass(AccountOfStatusUrl(url));
            return CheckOnline(url, kind, cancel);
        };
    }
    worker = std::make_unique<RefreshWorker>(model, dispatcher, view, reminders, prefs, endpoints, std::move(probe));
}

WorkerHarness::~WorkerHarness()
{
    // Releasing first lets a probe parked in Pass return, so the worker can stop.
    gate.Release();
    worker.reset(); // the UI thread still runs tasks, so it ends promptly
    // The loop reads the flag after each 20 ms wait or sleep, so the join ends soon.
    m_bQuit = true;
    m_uiThread.join();
    server.Stop();
}

// ASSERT_TRUE fails the current test if the queue refuses the task after shutdown.
void WorkerHarness::Ui(const std::function<void()>& fn) { ASSERT_TRUE(queue.RunOnUi(fn)); }

int WorkerHarness::Append(int kind, const std::string& account, const std::string& nickname, int state)
{
    return UiGet<int>([&] { return model.AppendContact(kind, account, nickname, state); });
}

void WorkerHarness::SetAutoRefresh(bool checked)
{
    // Both steps run in one UI task, so no other UI task sees the flag set before the worker is
    // told.
    Ui([&] {
        view.m_bAuto = checked;
        worker->OnAutoRefreshClicked(checked);
    });
}

bool WorkerHarness::WaitForPasses(int passes)
{
    return WaitUntil([&] { return worker->PassesStarted() >= passes; });
}

bool WorkerHarness::WaitAbsent()
{
    // Absent alone is not enough: the worker's thread must also have ended.
    return WaitUntil(
        [&] { return worker->State() == RefreshWorker::WorkerState::Absent && !worker->IsWorkerRunning(); });
}

bool WorkerHarness::WaitWaiting()
{
    return WaitUntil([&] { return worker->State() == RefreshWorker::WorkerState::Waiting; });
}

int WorkerHarness::RowState(int kind, const std::string& account)
{
    return UiGet<int>([&] {
        int row = model.FindContact(kind, account);
        // -1 marks a contact the model does not hold.
        return row < 0 ? -1 : model.GetRowState(row);
    });
}

std::vector<ShownReminder> WorkerHarness::Reminders()
{
    return UiGet<std::vector<ShownReminder>>([&] { return reminders.m_shown; });
}

std::vector<std::string> WorkerHarness::ViewLog()
{
    return UiGet<std::vector<std::string>>([&] { return view.m_log; });
}

std::vector<std::string> WorkerHarness::ViewNotices()
{
    return UiGet<std::vector<std::string>>([&] { return view.m_notices; });
}

int WorkerHarness::StatusRequests(const std::string& account) const
{
    int count = 0;
    for (const auto& request : server.Requests()) {
        // Only the three status endpoints count, not other requests for the same account.
        bool status = request.endpoint == FakeServiceServer::Endpoint::QqStatus ||
                      request.endpoint == FakeServiceServer::Endpoint::TaobaoStatus ||
                      request.endpoint == FakeServiceServer::Endpoint::AlibabaStatus;
        if (status && request.account == account)
            ++count;
    }
    return count;
}

// The destructor's later reset then finds nothing left to destroy.
void WorkerHarness::DestroyWorker() { worker.reset(); }

} // namespace lumiq::test
