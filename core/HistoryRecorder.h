#pragma once
// Decides which answers of the status probe are worth keeping in the history:
// the first answer for a contact in this run, every change of its state, and
// the start and end of a stretch of unknown answers (-1). Unchanged answers
// are not kept one by one; a contact that answers online only moves its
// "last seen online" time forward. Pure: the caller gives the time and takes
// what has gathered once per pass.
//
// Not thread-safe; one thread (the refresh worker's) feeds and drains it.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumiq {

struct HistoryEvent {
    int kind = 0;
    std::string account;
    std::int64_t atMs = 0; // UTC, milliseconds since 1970
    int state = 0;         // 1 online, 0 offline, -1 unknown
    bool reminded = false;

    bool operator==(const HistoryEvent&) const = default;
};

struct LastOnline {
    int kind = 0;
    std::string account;
    std::int64_t atMs = 0;

    bool operator==(const LastOnline&) const = default;
};

// What one pass adds to the history; written in one transaction.
struct HistoryBatch {
    std::vector<HistoryEvent> events;
    std::vector<LastOnline> lastOnline;

    bool Empty() const { return events.empty() && lastOnline.empty(); }
};

class HistoryRecorder {
public:
    // An answer for the contact (kind, account) at nowMs; reminded: a reminder
    // was shown for it.
    void OnAnswer(int kind, const std::string& account, int state, bool reminded, std::int64_t nowMs);
    // What has gathered since the last call; the recorder keeps what it knows
    // of each contact's last recorded state.
    HistoryBatch TakeBatch();

private:
    static std::string KeyOf(int kind, const std::string& account);

    std::unordered_map<std::string, int> m_lastState;
    // Index into m_pending.lastOnline per contact, so a contact seen several
    // times in one batch keeps one entry.
    std::unordered_map<std::string, std::size_t> m_pendingOnline;
    HistoryBatch m_pending;
};

} // namespace lumiq
