#pragma once
// The user-interface thread's record of what this run has learned about each
// contact: whether it has answered yet, when its state last changed, when the
// last pass ended. It is fed by the refresh view's notices (all on the UI
// thread, in the worker's own UI steps), so reading it needs no lock and
// never waits for the worker. Changes are passed on to one listener as they
// are found.
//
// A row that shows "online" has been answered (only an answer puts it there);
// a row that shows "offline" is reported as unknown until an answer for it
// arrives, since the stored list starts every row offline.

#include "contacts/ContactListModel.h"
#include "monitor/StatusReport.h"

#include <functional>
#include <unordered_map>

namespace lumiq {

class StatusTracker {
public:
    using Clock = std::function<UtcMillis()>;
    using ChangeListener = std::function<void(const StateChange&)>;
    // A contact's last time seen online as the history knows it; must not
    // wait on a database (it is asked on the UI thread).
    using LastOnlineLookup = std::function<std::optional<UtcMillis>(int kind, const std::string& account)>;

    // model is read only, and must outlive this object. clock: the system's
    // when empty.
    explicit StatusTracker(const ContactListModel& model, Clock clock = {});

    // A probe gave the contact a known state (0 offline, 1 online); changed:
    // its row took that state in the same step.
    void OnContactAnswered(ContactId id, int state, bool changed);
    // A row change is complete: reminded tells whether it was reminded.
    void OnContactChanged(ContactId id, int state, bool reminded);
    void OnPassFinished();

    // refreshing: whether a pass is under way, as the worker says.
    StatusSnapshot Snapshot(bool refreshing) const;
    int OnlineCount() const;

    void SetChangeListener(ChangeListener listener) { m_listener = std::move(listener); }
    void SetLastOnlineLookup(LastOnlineLookup lookup) { m_lastOnline = std::move(lookup); }
    // The contacts' own reminder rules and the snooze, for the snapshot;
    // neither may wait on a database.
    using RuleLookup = std::function<ReminderRule(int kind, const std::string& account)>;
    using SnoozeLookup = std::function<std::optional<UtcMillis>()>;
    void SetReminderLookups(RuleLookup ruleOf, SnoozeLookup snoozedUntil)
    {
        m_ruleOf = std::move(ruleOf);
        m_snoozedUntil = std::move(snoozedUntil);
    }

    static UtcMillis SystemNow();

private:
    struct Record {
        bool answered = false;
        std::optional<UtcMillis> since;
    };

    ReportedState StateOfRow(int row) const;
    void Emit(int row, ReportedState state, bool reminded);

    const ContactListModel& m_model;
    Clock m_clock;
    ChangeListener m_listener;
    LastOnlineLookup m_lastOnline;
    RuleLookup m_ruleOf;
    SnoozeLookup m_snoozedUntil;
    std::unordered_map<ContactId, Record> m_records;
    std::optional<UtcMillis> m_lastPass;
};

} // namespace lumiq
