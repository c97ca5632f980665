#include "monitor/RefreshWorker.h"

#include "contacts/ContactListModel.h"
#include "core/ServiceEndpoints.h"
#include "core/StatusProbe.h"
#include "monitor/IHistorySink.h"
#include "monitor/IRefreshView.h"
#include "monitor/IReminderSink.h"
#include "monitor/IUiDispatcher.h"
#include "monitor/RefreshEvent.h"
#include "monitor/ReminderPolicy.h"
#include "monitor/ReminderText.h"
#include "platform/CancelFlag.h"
#include "platform/IPreferences.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace lumiq {

namespace {
// A shorter "time" (0 included) would turn auto-refresh into a busy loop.
constexpr int kMinimumWaitMs = 1000;

void LowerToIdlePriority()
{
    sched_param param{};
    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param); // best effort
}
} // namespace

struct RefreshWorker::Shared {
    Shared(ContactListModel& model, IUiDispatcher& ui, IRefreshView& view, IReminderSink& reminders,
           IPreferences& preferences, const ServiceEndpoints& endpoints, ProbeFunction probe)
        : model(model),
          ui(ui),
          view(view),
          reminders(reminders),
          preferences(preferences),
          endpoints(endpoints),
          probe(std::move(probe)),
          m_ownPolicy(preferences)
    {}

    ContactListModel& model;
    IUiDispatcher& ui;
    IRefreshView& view;
    IReminderSink& reminders;
    IPreferences& preferences;
    const ServiceEndpoints endpoints;
    const ProbeFunction probe;

    // The process-wide flags of the one worker, kept per object so that
    // tests can run several.
    std::atomic<bool> g_bWorkerRunning{false};
    std::atomic<bool> g_bFirstPass{true};
    std::atomic<bool> m_bStopping{false};
    std::atomic<WorkerState> m_state{WorkerState::Absent};
    std::atomic<int> m_nPasses{0};
    std::atomic<IHistorySink*> m_history{nullptr};
    ReminderPolicy m_ownPolicy;
    std::atomic<ReminderPolicy*> m_policy{nullptr};
    RefreshEvent m_hRefreshEvent;
    CancelFlag m_cancel;

    // Threads still inside RefreshThreadProc; the destructor waits for 0.
    std::mutex m_aliveMutex;
    std::condition_variable m_aliveCond;
    int m_nAlive = 0;

    // Runs task on the UI thread unless the worker is being shut down; false
    // when it did not run. The check happens on the UI thread, where
    // Shutdown runs too, so nothing is touched once Shutdown has returned.
    template <class Task>
    bool OnUi(Task&& task)
    {
        bool ran = false;
        bool delivered = ui.RunOnUi([&] {
            if (m_bStopping.load())
                return;
            task();
            ran = true;
        });
        return delivered && ran;
    }
};

namespace {

struct Step {
    ContactId id = 0;
    int kind = 0;
    std::string account;
};

// Rows are appended at the end only, so ids ascend down the list: the next
// contact to visit is the first row whose id is above the last one visited.
// Contacts removed meanwhile are not there to be found; appended ones are.
int FirstRowAfter(const ContactListModel& model, ContactId lastId)
{
    int lo = 0;
    int hi = model.RowCount();
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (model.IdAt(mid) <= lastId)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < model.RowCount() ? lo : -1;
}

} // namespace

class RefreshPass {
public:
    explicit RefreshPass(RefreshWorker::Shared& s) : m_s(s) {}

    // False when the worker is to end (shutdown, or the dispatcher refused).
    // One UI request per contact: it writes the previous contact's result
    // and takes the next contact.
    bool Run()
    {
        m_s.m_nPasses.fetch_add(1);
        Step step;
        bool found = false;
        if (!m_s.OnUi([&] {
                m_s.view.ResetBanner();
                m_s.view.SetStatusText(RefreshingStatusText());
                m_s.view.InvalidateStatusBand();
                found = TakeStep(0, step);
            }))
            return false;

        // Only this thread changes it, at the end of the pass.
        const bool firstPass = m_s.g_bFirstPass.load();
        while (found) {
            std::string url = GetStatusRequestUrl(m_s.endpoints, step.kind, step.account);
            int state = m_s.probe(url, step.kind, &m_s.m_cancel);
            if (m_s.m_bStopping.load())
                return false;
            bool known = state == 0 || state == 1; // unknown: the row stays as it was
            bool changed = false;
            Step next;
            if (!m_s.OnUi([&] {
                    changed = known && WriteState(step, state);
                    if (known)
                        m_s.view.OnContactAnswered(step.id, state, changed);
                    if (changed && firstPass)
                        m_s.view.OnContactChanged(step.id, state, false); // never reminded
                    found = TakeStep(step.id, next);
                }))
                return false;
            bool reminded = false;
            if (changed && !firstPass && !Remind(step, state == 1, reminded))
                return false;
            Record(step, known ? state : -1, reminded);
            step = std::move(next);
        }
        m_s.g_bFirstPass.store(false);
        return true;
    }

private:
    bool TakeStep(ContactId lastId, Step& step)
    {
        int row = FirstRowAfter(m_s.model, lastId);
        if (row < 0)
            return false;
        const ContactEntry& entry = m_s.model.Contacts()[static_cast<std::size_t>(row)];
        step.id = m_s.model.IdAt(row);
        step.kind = entry.kind;
        step.account = entry.account;
        return true;
    }

    // A changed state after the first pass, reminded as the policy decides
    // and reported to the view either way; false when the worker is
    // to end.
    bool Remind(const Step& step, bool online, bool& reminded)
    {
        ReminderPolicy* policy = m_s.m_policy.load();
        const ReminderDecision decision = (policy ? *policy : m_s.m_ownPolicy).Decide(step.kind, step.account, online);
        const bool remind = decision.remind;
        reminded = remind;
        Reminder reminder;
        if (remind) {
            reminder.sound = decision.sound;
            reminder.chatUrl = GetChatUrl(m_s.endpoints, step.kind, step.account);
            if (step.kind == KIND_QQ)
                reminder.spaceUrl = GetSpaceUrl(m_s.endpoints, step.account);
            reminder.kind = step.kind;
            reminder.account = step.account;
            reminder.online = online;
        }
        return m_s.OnUi([&] {
            if (remind)
                ShowReminder(step, reminder);
            m_s.view.OnContactChanged(step.id, online ? 1 : 0, remind);
        });
    }

    void Record(const Step& step, int state, bool reminded)
    {
        if (IHistorySink* history = m_s.m_history.load())
            history->OnAnswer(step.kind, step.account, state, reminded);
    }

    bool WriteState(const Step& step, int state)
    {
        int row = m_s.model.IndexOfId(step.id);
        if (row < 0 || m_s.model.GetRowState(row) == state)
            return false;
        m_s.model.SetContactState(row, step.kind, state);
        m_s.view.RepaintNow();
        return true;
    }

    void ShowReminder(const Step& step, Reminder& reminder)
    {
        int row = m_s.model.IndexOfId(step.id);
        if (row < 0)
            return; // removed since its row changed
        reminder.gbkText = BuildReminderText(m_s.model.GetRowAccount(row), m_s.model.GetRowNickname(row),
                                             reminder.online);
        m_s.reminders.ShowReminder(reminder);
    }

    RefreshWorker::Shared& m_s;
};

namespace {

// Ends the pass on the window; true when another pass is to follow a wait.
// The running flag is cleared in the same UI step that reads box 1026, so a
// refresh request right after it starts a new worker instead of being lost;
// released tells that this happened.
bool FinishPass(RefreshWorker::Shared& s, bool& released)
{
    bool autoRefresh = false;
    bool ran = s.OnUi([&] {
        s.view.ResetBanner();
        s.view.SetStatusText(IdleStatusText());
        s.view.InvalidateStatusBand();
        s.view.OnPassFinished();
        autoRefresh = s.view.IsAutoRefreshChecked();
        if (!autoRefresh) {
            s.m_state.store(RefreshWorker::WorkerState::Absent);
            s.g_bWorkerRunning.store(false);
            released = true;
        }
    });
    return ran && autoRefresh;
}

void WaitBetweenPasses(RefreshWorker::Shared& s)
{
    s.m_state.store(RefreshWorker::WorkerState::Waiting);
    int wait = std::max(s.preferences.Read(kPrefTime), kMinimumWaitMs);
    s.m_hRefreshEvent.WaitFor(std::chrono::milliseconds(wait));
    s.m_hRefreshEvent.Reset();
}

void RefreshThreadProc(std::shared_ptr<RefreshWorker::Shared> shared)
{
    RefreshWorker::Shared& s = *shared;
    LowerToIdlePriority();
    bool released = false;
    bool again = true;
    while (again) {
        s.m_state.store(RefreshWorker::WorkerState::Passing);
        bool passed = RefreshPass(s).Run();
        if (IHistorySink* history = s.m_history.load())
            history->OnPassFinished();
        again = passed && FinishPass(s, released);
        if (again) {
            WaitBetweenPasses(s);
            again = !s.m_bStopping.load();
        }
    }
    if (!released) {
        // Ended by a shutdown of the worker or of the dispatcher: nobody else
        // clears these. No other worker can have started while the flag was
        // set, so clearing it cannot hide one.
        s.m_state.store(RefreshWorker::WorkerState::Absent);
        s.g_bWorkerRunning.store(false);
    }
    std::lock_guard lock(s.m_aliveMutex);
    --s.m_nAlive;
    s.m_aliveCond.notify_all();
}

} // namespace

RefreshWorker::RefreshWorker(ContactListModel& model, IUiDispatcher& ui, IRefreshView& view, IReminderSink& reminders,
                             IPreferences& preferences, const ServiceEndpoints& endpoints, ProbeFunction probe)
{
    if (!probe)
        probe = [](const std::string& url, int kind, const CancelFlag* cancel) {
            return CheckOnline(url, kind, cancel);
        };
    m_pShared = std::make_shared<Shared>(model, ui, view, reminders, preferences, endpoints, std::move(probe));
}

RefreshWorker::~RefreshWorker()
{
    Shutdown();
    std::unique_lock lock(m_pShared->m_aliveMutex);
    m_pShared->m_aliveCond.wait(lock, [this] { return m_pShared->m_nAlive == 0; });
}

void RefreshWorker::OnRefresh()
{
    Shared& s = *m_pShared;
    if (s.m_bStopping.load())
        return;
    if (s.g_bWorkerRunning.load()) {
        s.m_hRefreshEvent.Set();
        return;
    }
    s.g_bWorkerRunning.store(true);
    s.m_state.store(WorkerState::Passing);
    {
        std::lock_guard lock(s.m_aliveMutex);
        ++s.m_nAlive;
    }
    try {
        std::thread(RefreshThreadProc, m_pShared).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(s.m_aliveMutex);
        --s.m_nAlive;
        s.m_state.store(WorkerState::Absent);
        s.g_bWorkerRunning.store(false);
    }
}

void RefreshWorker::OnAutoRefreshClicked(bool checked)
{
    if (checked)
        OnRefresh();
    else
        m_pShared->m_hRefreshEvent.Reset();
}

void RefreshWorker::Shutdown()
{
    Shared& s = *m_pShared;
    s.m_bStopping.store(true);
    s.m_cancel.Cancel();
    s.m_hRefreshEvent.Set();
}

void RefreshWorker::SetReminderPolicy(ReminderPolicy* policy) { m_pShared->m_policy.store(policy); }

void RefreshWorker::SetHistorySink(IHistorySink* sink) { m_pShared->m_history.store(sink); }

bool RefreshWorker::IsWorkerRunning() const { return m_pShared->g_bWorkerRunning.load(); }

bool RefreshWorker::IsFirstPass() const { return m_pShared->g_bFirstPass.load(); }

RefreshWorker::WorkerState RefreshWorker::State() const { return m_pShared->m_state.load(); }

int RefreshWorker::PassesStarted() const { return m_pShared->m_nPasses.load(); }

} // namespace lumiq
