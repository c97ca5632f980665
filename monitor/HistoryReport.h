#pragma once
// A contact's recorded history as the command line prints it: one line per
// change in local time, or CSV. Pure functions, no Qt; output is UTF-8.

#include "core/HistoryRecorder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumiq {

// "2026-12-13 17:41:00" in the local time zone.
std::string LocalTimeText(std::int64_t utcMs);
// Local midnight at the start of "YYYY-MM-DD" as UTC milliseconds; nullopt
// for a date that does not exist.
std::optional<std::int64_t> LocalMidnightMs(const std::string& date);

// A row's tooltip: "现在在线" while online, else "上次在线: 2026-12-13 09:41
// (3小时前)" in local time, or "上次在线: 无记录" when never seen online.
std::string LastSeenText(std::optional<std::int64_t> lastOnlineMs, bool onlineNow, std::int64_t nowMs);

// "2026-12-13 17:41:00\t在线[\t已提醒]" per event.
std::string RenderHistoryText(const std::vector<HistoryEvent>& events);
// Header time_local,time_utc,kind,account,nickname,state,reminded, then one
// row per event of the contact; account and nickname (GBK) are written as
// UTF-8. No byte-order mark: a file written for a spreadsheet adds one.
std::string RenderHistoryCsv(const std::vector<HistoryEvent>& events, const std::string& nickname = {});

} // namespace lumiq
