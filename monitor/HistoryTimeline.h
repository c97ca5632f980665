#pragma once
// A contact's recorded changes as stretches of time, for the history
// dialog's day bars and the time online today. Pure functions, no Qt.
//
// A recorded state holds until the next recorded change; the last one holds
// until now, except that an online state ends where the contact was last
// seen online: after that nothing is known (the program may have ended).
// Time before the first recorded change is not covered by any stretch.

#include "core/HistoryRecorder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumiq {

struct TimelineStretch {
    std::int64_t startMs = 0; // UTC, inclusive
    std::int64_t endMs = 0;   // UTC, exclusive
    int state = 0;            // 1 online, 0 offline, -1 unknown

    bool operator==(const TimelineStretch&) const = default;
};

// The known stretches within [fromMs, toMs), cut at nowMs, oldest first;
// neighbours of the same state are joined. events: one contact's, oldest
// first; those before fromMs give the state at its start.
std::vector<TimelineStretch> StretchesIn(const std::vector<HistoryEvent>& events, std::int64_t fromMs,
                                         std::int64_t toMs, std::int64_t nowMs,
                                         std::optional<std::int64_t> lastOnlineMs);

// The time online within [fromMs, min(toMs, nowMs)), in milliseconds.
std::int64_t OnlineMsIn(const std::vector<HistoryEvent>& events, std::int64_t fromMs, std::int64_t toMs,
                        std::int64_t nowMs, std::optional<std::int64_t> lastOnlineMs);

// The local midnight that starts the day dayOffset days from the one holding
// atMs (0: that day, -1: the day before, 1: the next).
std::int64_t LocalDayStartMs(std::int64_t atMs, int dayOffset = 0);

// "今天在线: 3小时12分" / "今天在线: 12分" / "今天在线: 0分".
std::string OnlineTodayText(std::int64_t onlineMs);

} // namespace lumiq
