/*
 * Turns timestamps and a contact's recorded events into the texts of the command line and the
 * tooltips. Times go through the C library's local time zone (localtime_r, mktime), so one UTC
 * value prints differently under another zone. GBK account and nickname are converted to UTF-8,
 * and CSV fields are quoted only where needed.
 */
#include "monitor/HistoryReport.h"

#include "monitor/StatusReport.h"

#include <cstdio>
#include <algorithm>
#include <ctime>

namespace lumiq {

namespace {

ReportedState StateOf(int state)
{
    return state == 1 ? ReportedState::Online : state == 0 ? ReportedState::Offline : ReportedState::Unknown;
}

// A CSV field, quoted when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        // Quotes are doubled: a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

} // namespace

std::string LocalTimeText(std::int64_t utcMs)
{
    // Division drops the milliseconds; only whole seconds are shown.
    std::time_t seconds = static_cast<std::time_t>(utcMs / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::optional<std::int64_t> LocalMidnightMs(const std::string& date)
{
    std::tm day{};
    // Exactly ten characters are needed, so "2026-1-05" is refused.
    if (date.size() != 10 || std::sscanf(date.c_str(), "%4d-%2d-%2d", &day.tm_year, &day.tm_mon, &day.tm_mday) != 3)
        return std::nullopt;
    const int year = day.tm_year, month = day.tm_mon, mday = day.tm_mday;
    day.tm_year -= 1900;
    day.tm_mon -= 1;
    // Lets mktime decide whether summer time applies on that day.
    day.tm_isdst = -1;
    std::time_t seconds = std::mktime(&day);
    // mktime moves 2026-02-30 to March: such a date does not exist.
    if (seconds == -1 || day.tm_year != year - 1900 || day.tm_mon != month - 1 || day.tm_mday != mday)
        return std::nullopt;
    return static_cast<std::int64_t>(seconds) * 1000;
}

namespace {
std::string AgoText(std::int64_t elapsedMs)
{
    // Floored to whole minutes, a negative elapsed time counting as none; 90 minutes falls in the
    // hour branch and shows 1 hour.
    const std::int64_t minutes = std::max<std::int64_t>(elapsedMs, 0) / 60000;
    if (minutes < 1)
        return "刚刚";
    if (minutes < 60)
        return std::to_string(minutes) + "分钟前";
    if (minutes < 24 * 60)
        return std::to_string(minutes / 60) + "小时前";
    return std::to_string(minutes / (24 * 60)) + "天前";
}
} // namespace

std::string LastSeenText(std::optional<std::int64_t> lastOnlineMs, bool onlineNow, std::int64_t nowMs)
{
    if (onlineNow)
        return "现在在线";
    if (!lastOnlineMs)
        return "上次在线: 无记录";
    // The first 16 characters drop the seconds, leaving "YYYY-MM-DD HH:MM".
    return "上次在线: " + LocalTimeText(*lastOnlineMs).substr(0, 16) + " (" + AgoText(nowMs - *lastOnlineMs) + ")";
}

std::string RenderHistoryText(const std::vector<HistoryEvent>& events)
{
    std::string out;
    for (const HistoryEvent& e : events)
        out += LocalTimeText(e.atMs) + '\t' + StateText(StateOf(e.state)) + (e.reminded ? "\t已提醒" : "") + '\n';
    return out;
}

std::string RenderHistoryCsv(const std::vector<HistoryEvent>& events, const std::string& nickname)
{
    // The same for every row, so converted once.
    const std::string nicknameField = CsvField(Utf8FromGbk(nickname));
    std::string out = "time_local,time_utc,kind,account,nickname,state,reminded\n";
    for (const HistoryEvent& e : events) {
        out += LocalTimeText(e.atMs) + ',' + IsoUtc(e.atMs) + ',' + std::to_string(e.kind) + ',' +
               CsvField(Utf8FromGbk(e.account)) + ',' + nicknameField + ',' + StateWord(StateOf(e.state)) + ',' +
               (e.reminded ? "1" : "0") + '\n';
    }
    return out;
}

} // namespace lumiq
