#pragma once
// What the running program tells scripts and panels about its list: a
// snapshot of every contact's state and the changes it finds, rendered as
// UTF-8 text lines, JSON lines and the panel (waybar) JSON. Pure functions,
// no Qt; the texts in the snapshot are GBK as everywhere in memory.

#include "core/ReminderRule.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumiq {

// A contact's state as reported: no answer yet in this run, or the answer.
enum class ReportedState { Unknown = -1, Offline = 0, Online = 1 };

// Milliseconds since 1970-01-01 UTC.
using UtcMillis = std::int64_t;

struct ContactReport {
    int kind = 0;
    std::string account;  // GBK
    std::string nickname; // GBK
    ReportedState state = ReportedState::Unknown;
    std::optional<UtcMillis> since;      // when this run last saw the state change
    std::optional<UtcMillis> lastOnline; // last seen online, this run or an earlier one
    ReminderRule rule;                   // the contact's own reminder rule
};

struct StatusSnapshot {
    std::vector<ContactReport> contacts;   // in list order
    bool refreshing = false;               // a pass is under way
    std::optional<UtcMillis> lastPass;     // when the last whole pass ended
    std::optional<UtcMillis> snoozedUntil; // reminders paused until then

    int OnlineCount() const;
    int Total() const { return static_cast<int>(contacts.size()); }
};

struct StateChange {
    UtcMillis time = 0;
    int kind = 0;
    std::string account;  // GBK
    std::string nickname; // GBK
    ReportedState state = ReportedState::Unknown;
    bool reminded = false; // a reminder was shown for it
};

// GBK bytes as UTF-8; bytes that are no GBK character become U+FFFD.
std::string Utf8FromGbk(const std::string& gbk);
// UTF-8 text (as typed on the command line) as GBK, to compare with stored
// accounts; nullopt for invalid UTF-8 or a character GBK has no form for.
std::optional<std::string> GbkFromUtf8(const std::string& utf8);
// A JSON string literal (quotes included) of UTF-8 text; invalid UTF-8
// sequences become U+FFFD, so the output is always valid JSON.
std::string JsonString(const std::string& utf8);
// "2026-12-13T09:21:18.250Z".
std::string IsoUtc(UtcMillis time);

// "QQ号" / "淘宝账号" / "阿里巴巴贸易通" (UTF-8); "" for a kind with no service.
std::string KindName(int kind);
// "在线" / "不在线或隐身" / "未知" (UTF-8).
std::string StateText(ReportedState state);
// "online" / "offline" / "unknown".
std::string StateWord(ReportedState state);
// "3/8 在线" (UTF-8).
std::string SummaryText(int online, int total);

// One line per contact, "kind name<TAB>account<TAB>nickname<TAB>state",
// then the summary line; every line ends with "\n".
std::string RenderStatusText(const StatusSnapshot& snapshot);
// The snapshot as one JSON object on one line, ending with "\n".
std::string RenderStatusJson(const StatusSnapshot& snapshot);
// One change as one JSON object on one line, ending with "\n".
std::string RenderChangeJson(const StateChange& change);
// The panel module's object {"text","tooltip","class","percentage"} on one
// line, ending with "\n".
std::string RenderWaybarJson(const StatusSnapshot& snapshot);

} // namespace lumiq
