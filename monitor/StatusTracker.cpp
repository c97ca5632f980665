#include "monitor/StatusTracker.h"

#include <chrono>

namespace lumiq {

StatusTracker::StatusTracker(const ContactListModel& model, Clock clock)
    : m_model(model), m_clock(clock ? std::move(clock) : Clock(&StatusTracker::SystemNow))
{}

UtcMillis StatusTracker::SystemNow()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void StatusTracker::OnContactAnswered(ContactId id, int state, bool changed)
{
    const int row = m_model.IndexOfId(id);
    if (row < 0)
        return;
    Record& record = m_records[id];
    // The row was written in this step; before it, it showed the other state
    // if it changed. Only an answer makes a row online.
    const int before = changed ? 1 - state : state;
    const bool wasAnswered = record.answered || before == 1;
    record.answered = true;
    // A first answer is no change: the state was not known before it.
    if (changed && wasAnswered)
        record.since = m_clock();
    // A changed row is passed on once its reminder is settled; an unchanged
    // one that was unknown becomes known now.
    if (!changed && !wasAnswered)
        Emit(row, static_cast<ReportedState>(state), false);
}

void StatusTracker::OnContactChanged(ContactId id, int state, bool reminded)
{
    const int row = m_model.IndexOfId(id);
    if (row >= 0)
        Emit(row, static_cast<ReportedState>(state), reminded);
}

void StatusTracker::OnPassFinished()
{
    m_lastPass = m_clock();
    // Contacts removed since are not coming back under their id.
    std::erase_if(m_records, [this](const auto& entry) { return m_model.IndexOfId(entry.first) < 0; });
}

void StatusTracker::Emit(int row, ReportedState state, bool reminded)
{
    if (!m_listener)
        return;
    StateChange change;
    change.time = m_clock();
    change.kind = m_model.GetRowKind(row);
    change.account = m_model.GetRowAccount(row);
    change.nickname = m_model.GetRowNickname(row);
    change.state = state;
    change.reminded = reminded;
    m_listener(change);
}

ReportedState StatusTracker::StateOfRow(int row) const
{
    const int state = m_model.GetRowState(row);
    if (state == 1)
        return ReportedState::Online;
    auto found = m_records.find(m_model.IdAt(row));
    return found != m_records.end() && found->second.answered ? ReportedState::Offline : ReportedState::Unknown;
}

StatusSnapshot StatusTracker::Snapshot(bool refreshing) const
{
    StatusSnapshot snapshot;
    snapshot.refreshing = refreshing;
    snapshot.lastPass = m_lastPass;
    if (m_snoozedUntil)
        snapshot.snoozedUntil = m_snoozedUntil();
    snapshot.contacts.reserve(static_cast<std::size_t>(m_model.RowCount()));
    for (int row = 0; row < m_model.RowCount(); ++row) {
        ContactReport report;
        report.kind = m_model.GetRowKind(row);
        report.account = m_model.GetRowAccount(row);
        report.nickname = m_model.GetRowNickname(row);
        report.state = StateOfRow(row);
        auto found = m_records.find(m_model.IdAt(row));
        if (found != m_records.end())
            report.since = found->second.since;
        if (m_lastOnline)
            report.lastOnline = m_lastOnline(report.kind, report.account);
        if (m_ruleOf)
            report.rule = m_ruleOf(report.kind, report.account);
        snapshot.contacts.push_back(std::move(report));
    }
    return snapshot;
}

int StatusTracker::OnlineCount() const
{
    int online = 0;
    for (int row = 0; row < m_model.RowCount(); ++row)
        online += m_model.GetRowState(row) == 1 ? 1 : 0;
    return online;
}

} // namespace lumiq
