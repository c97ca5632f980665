/*
 * Cuts one contact's ordered events into stretches of known state and sums the online ones, with
 * local-day arithmetic and the online-today text. StretchesIn walks the events, takes each one's
 * end from EndOf, clips it to the window and hands it to AddStretch, which drops empty pieces and
 * joins neighbours; OnlineMsIn only sums its result.
 */
#include "monitor/HistoryTimeline.h"

#include <algorithm>
#include <ctime>
#include <string>

namespace lumiq {

namespace {

// Where the state of events[i] stops being known.
std::int64_t EndOf(const std::vector<HistoryEvent>& events, std::size_t i, std::int64_t nowMs,
                   std::optional<std::int64_t> lastOnlineMs)
{
    if (i + 1 < events.size())
        return events[i + 1].atMs;
    // Example: last event online at 09:00, last seen online 10:30, now 12:00: the stretch ends at
    // 10:30.
    if (events[i].state == 1 && lastOnlineMs && *lastOnlineMs >= events[i].atMs)
        return std::min(*lastOnlineMs, nowMs);
    return nowMs;
}

void AddStretch(std::vector<TimelineStretch>& stretches, TimelineStretch s)
{
    // Drops events that end before the window starts or start after it ends, where clipping leaves
    // the end at or before the start.
    if (s.endMs <= s.startMs)
        return;
    if (!stretches.empty() && stretches.back().state == s.state && stretches.back().endMs == s.startMs) {
        stretches.back().endMs = s.endMs;
        return;
    }
    stretches.push_back(s);
}

} // namespace

std::vector<TimelineStretch> StretchesIn(const std::vector<HistoryEvent>& events, std::int64_t fromMs,
                                         std::int64_t toMs, std::int64_t nowMs,
                                         std::optional<std::int64_t> lastOnlineMs)
{
    std::vector<TimelineStretch> stretches;
    const std::int64_t windowEnd = std::min(toMs, nowMs);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const std::int64_t start = std::max(events[i].atMs, fromMs);
        const std::int64_t end = std::min(EndOf(events, i, nowMs, lastOnlineMs), windowEnd);
        AddStretch(stretches, {start, end, events[i].state});
    }
    return stretches;
}

std::int64_t OnlineMsIn(const std::vector<HistoryEvent>& events, std::int64_t fromMs, std::int64_t toMs,
                        std::int64_t nowMs, std::optional<std::int64_t> lastOnlineMs)
{
    std::int64_t online = 0;
    for (const TimelineStretch& s : StretchesIn(events, fromMs, toMs, nowMs, lastOnlineMs)) {
        if (s.state == 1)
            online += s.endMs - s.startMs;
    }
    return online;
}

std::int64_t LocalDayStartMs(std::int64_t atMs, int dayOffset)
{
    std::time_t seconds = static_cast<std::time_t>(atMs / 1000);
    std::tm day{};
    localtime_r(&seconds, &day);
    // mktime normalizes the day: the 31st plus one becomes the 1st of the next month.
    day.tm_mday += dayOffset;
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1; // the offset of that day, not of atMs
    return static_cast<std::int64_t>(std::mktime(&day)) * 1000;
}

std::string OnlineTodayText(std::int64_t onlineMs)
{
    const std::int64_t minutes = std::max<std::int64_t>(onlineMs, 0) / 60000;
    std::string text = "今天在线: ";
    // Hours appear only from 60 minutes on: 192 minutes gives 3 hours 12.
    if (minutes >= 60)
        text += std::to_string(minutes / 60) + "小时";
    return text + std::to_string(minutes % 60) + "分";
}

} // namespace lumiq
