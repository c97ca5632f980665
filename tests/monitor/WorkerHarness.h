#pragma once
// A refresh worker wired to test doubles: a "UI" thread owned by the test
// that runs the dispatcher's tasks, a view and a reminder sink that record
// what they were asked to do, preferences in memory, the real contact model
// and, as the services, the fake server on loopback.

#include "contacts/ContactListModel.h"
#include "core/ServiceEndpoints.h"
#include "monitor/IRefreshView.h"
#include "monitor/IReminderSink.h"
#include "monitor/RefreshWorker.h"
#include "monitor/UiTaskQueue.h"
#include "tests/support/MemoryPreferences.h"
#include "tools/FakeServiceServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumiq::test {

using namespace std::chrono_literals;

// Bound for anything expected "soon"; tests assert order and counts only.
constexpr auto kPatience = 20s;

// The account a status address was built for (test accounts are plain).
std::string AccountOfStatusUrl(const std::string& url);

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds patience = kPatience);

// Records every call as one line; used on the UI thread only.
class RecordingView : public IRefreshView {
public:
    void ResetBanner() override { m_log.push_back("banner"); }
    void SetStatusText(const std::string& gbkText) override
    {
        m_text = gbkText;
        m_log.push_back("text:" + gbkText);
    }
    void InvalidateStatusBand() override { m_log.push_back("invalidate"); }
    void RepaintNow() override { m_log.push_back("repaint:" + m_text); }
    bool IsAutoRefreshChecked() override
    {
        m_log.push_back("box");
        return m_bAuto;
    }

    // The run's notices go to a log of their own, by account.
    void OnContactAnswered(ContactId id, int state, bool changed) override
    {
        m_notices.push_back("answered:" + AccountOf(id) + ":" + std::to_string(state) + (changed ? ":changed" : ""));
    }
    void OnContactChanged(ContactId id, int state, bool reminded) override
    {
        m_notices.push_back("changed:" + AccountOf(id) + ":" + std::to_string(state) + (reminded ? ":reminded" : ""));
    }
    void OnPassFinished() override { m_notices.push_back("pass-finished"); }

    std::vector<std::string> m_log;
    std::vector<std::string> m_notices;
    std::string m_text;
    bool m_bAuto = false;
    const ContactListModel* m_model = nullptr;

private:
    std::string AccountOf(ContactId id) const
    {
        const int row = m_model ? m_model->IndexOfId(id) : -1;
        return row < 0 ? "?" : m_model->GetRowAccount(row);
    }
};

struct ShownReminder {
    std::string text;
    std::string chatUrl;
    std::string labelDuringReminder;
    Reminder reminder; // all of it, as the sink was given it
};

class RecordingReminders : public IReminderSink {
public:
    explicit RecordingReminders(const RecordingView& view) : m_view(view) {}
    void ShowReminder(const Reminder& reminder) override
    {
        m_shown.push_back({reminder.gbkText, reminder.chatUrl, m_view.m_text, reminder});
    }
    std::vector<ShownReminder> m_shown;

private:
    const RecordingView& m_view;
};

// Lets a test hold the worker inside the probe of chosen accounts.
class ProbeGate {
public:
    void HoldAt(std::string account);
    // Waits until the worker is held at account.
    bool WaitHeld(const std::string& account, std::chrono::milliseconds patience = kPatience);
    void Release();
    // Called by the probe on the worker thread.
    void Pass(const std::string& account);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<std::string> m_holdAt;
    std::string m_heldAt;
    bool m_bReleased = false;
};

// The worker's dispatcher: the test queue, plus a hook that the UI thread
// runs right after each of the worker's tasks, before the worker goes on.
class HookedDispatcher : public IUiDispatcher {
public:
    explicit HookedDispatcher(UiTaskQueue& queue) : m_queue(queue) {}
    bool RunOnUi(std::function<void()> task) override
    {
        return m_queue.RunOnUi([&] {
            task();
            if (m_afterTask)
                m_afterTask();
        });
    }
    std::function<void()> m_afterTask; // UI thread only

private:
    UiTaskQueue& m_queue;
};

class WorkerHarness {
public:
    explicit WorkerHarness(RefreshWorker::ProbeFunction probe = {});
    ~WorkerHarness();

    // Runs fn on the UI thread and waits for it.
    void Ui(const std::function<void()>& fn);
    template <class T>
    T UiGet(const std::function<T()>& fn)
    {
        T value{};
        Ui([&] { value = fn(); });
        return value;
    }

    int Append(int kind, const std::string& account, const std::string& nickname = {}, int state = 0);
    void Refresh()
    {
        Ui([this] { worker->OnRefresh(); });
    }
    void SetAutoRefresh(bool checked);
    bool WaitForPasses(int passes);
    bool WaitAbsent();
    bool WaitWaiting();
    int RowState(int kind, const std::string& account);
    std::vector<ShownReminder> Reminders();
    std::vector<std::string> ViewLog();
    std::vector<std::string> ViewNotices();
    // Status requests the server received for account.
    int StatusRequests(const std::string& account) const;

    // Ends the worker now (destroying it), as closing the window would.
    void DestroyWorker();

    FakeServiceServer server;
    UiTaskQueue queue;
    HookedDispatcher dispatcher{queue};
    ContactListModel model;
    RecordingView view;
    RecordingReminders reminders{view};
    MemoryPreferences prefs;
    ServiceEndpoints endpoints;
    ProbeGate gate;
    std::unique_ptr<RefreshWorker> worker;

private:
    std::atomic<bool> m_bQuit{false};
    std::thread m_uiThread;
};

} // namespace lumiq::test
