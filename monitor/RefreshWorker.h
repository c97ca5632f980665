#pragma once
// The refresh worker: a background thread that walks the contact list, probes
// each account, writes changed states into the rows and reminds the user of
// changes, one pass after another while auto-refresh is on.
//
// OnRefresh, OnAutoRefreshClicked and Shutdown are called on the UI thread.
// Everything the worker does to the model, the window and the reminder goes
// through the UI dispatcher; the probe runs with no lock held, and the UI
// thread never waits for the worker (except in the destructor, after
// Shutdown, when the worker has been told to end and its probe cancelled).
//
// Contacts are followed by their ContactId: a contact removed during a pass is
// skipped, one appended during a pass is visited in it, and a probed state is
// written only into the row of the contact that was probed.
//
// Closing: call Shutdown (or destroy the worker) before the model, the view
// or the reminder sink go away. From then on the worker touches none of
// them. The dispatcher must stay valid, and either keep running tasks or be
// shut down, until the worker is destroyed.

#include <functional>
#include <memory>
#include <string>

namespace lumiq {

class CancelFlag;
class ContactListModel;
class IHistorySink;
class IPreferences;
class IRefreshView;
class IReminderSink;
class IUiDispatcher;
class ReminderPolicy;
struct ServiceEndpoints;

class RefreshWorker {
public:
    // The probe: status address as asked on the wire (GetStatusRequestUrl),
    // kind, stop flag -> 1 online, 0 offline, -1 unknown. CheckOnline unless
    // replaced.
    using ProbeFunction = std::function<int(const std::string& url, int kind, const CancelFlag* cancel)>;

    enum class WorkerState { Absent, Passing, Waiting };

    RefreshWorker(ContactListModel& model, IUiDispatcher& ui, IRefreshView& view, IReminderSink& reminders,
                  IPreferences& preferences, const ServiceEndpoints& endpoints, ProbeFunction probe = {});
    ~RefreshWorker(); // Shutdown, then waits for the thread to end

    RefreshWorker(const RefreshWorker&) = delete;
    RefreshWorker& operator=(const RefreshWorker&) = delete;

    // Refresh request (button 1005, F5, tray menu, start-up): starts the
    // worker when none runs, otherwise signals its event.
    void OnRefresh();
    // Box 1026 after it toggled: checked acts as OnRefresh, unchecked resets
    // the event (a waiting worker waits out its interval, passes once more
    // and ends).
    void OnAutoRefreshClicked(bool checked);
    // Tells the worker to end, cancels its probe in flight and wakes it;
    // returns at once. Later refresh requests are ignored.
    void Shutdown();

    // Every answer of every pass is reported to sink on the worker thread,
    // and each pass's end, even one cut short by Shutdown. Set it before the
    // first OnRefresh; it must outlive this object. Null: nothing recorded.
    void SetHistorySink(IHistorySink* sink);

    // Decides which changes are reminded (per-contact rules, snooze, quiet
    // hours). Set it before the first OnRefresh; it must outlive this
    // object. Null: the preferences alone (the switches, quiet hours).
    void SetReminderPolicy(ReminderPolicy* policy);

    bool IsWorkerRunning() const; // a worker thread exists or is starting
    bool IsFirstPass() const;     // the next or current pass reminds nothing
    WorkerState State() const;
    // Passes begun since construction (for diagnostics and tests).
    int PassesStarted() const;

    // What the worker thread shares with this object (defined privately in
    // the implementation; it outlives both).
    struct Shared;

private:
    std::shared_ptr<Shared> m_pShared;
};

} // namespace lumiq
