/*
 * Gathers answers into a pending batch keyed by "kind:account" strings until TakeBatch hands it
 * over.
 */
#include "core/HistoryRecorder.h"

#include <utility>

namespace lumiq {

std::string HistoryRecorder::KeyOf(int kind, const std::string& account)
{
    return std::to_string(kind) + ':' + account;
}

void HistoryRecorder::OnAnswer(int kind, const std::string& account, int state, bool reminded, std::int64_t nowMs)
{
    std::string key = KeyOf(kind, account);
    // Stores the state only for a new key; first marks the contact's first answer this run.
    auto [it, first] = m_lastState.try_emplace(key, state);
    if (first || it->second != state) {
        it->second = state;
        m_pending.events.push_back({kind, account, nowMs, state, reminded});
    }
    if (state != 1)
        return;
    // The index is the vector's size before the push, so it names the entry pushed next.
    auto [slot, fresh] = m_pendingOnline.try_emplace(std::move(key), m_pending.lastOnline.size());
    if (fresh)
        m_pending.lastOnline.push_back({kind, account, nowMs});
    else
        m_pending.lastOnline[slot->second].atMs = nowMs;
}

HistoryBatch HistoryRecorder::TakeBatch()
{
    // These indexes point into the batch being handed over; m_lastState is kept.
    m_pendingOnline.clear();
    return std::exchange(m_pending, {});
}

} // namespace lumiq
