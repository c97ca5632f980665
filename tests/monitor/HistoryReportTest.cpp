/*
 * Checks how the state-change history is reported: as tab-separated local-time text, as quoted CSV
 * with UTF-8 fields, as local-midnight cut-offs for date arguments, and as a "last seen" phrase.
 * Each test gets a fresh fixture, which fixes the time zone to UTC+8 so expected local times do
 * not depend on the machine.
 */
#include "monitor/HistoryReport.h"
#include "tests/support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <ctime>

namespace lumiq {
namespace {

// Local time is China's for these cases (no daylight saving), whatever the
// machine's zone.
class HistoryReportTest : public ::testing::Test {
protected:
    // In POSIX TZ syntax "CST-8" means eight hours east of UTC with no daylight saving.
    test::ScopedTimeZone m_zone{"CST-8"};
};

// Fields are kind, account, time in ms since the epoch, state and reminded. The events are an hour
// (3,600,000 ms) apart, with states 1, -1 and 0, which show as online, unknown and offline.
const std::vector<HistoryEvent> kEvents = {
    {0, "10001", 1797154138000, 1, false}, // 2026-12-13T09:28:58Z
    {0, "10001", 1797157738000, -1, false},
    {1, "a,\"b\"", 1797161338000, 0, true},
};

TEST_F(HistoryReportTest, TextIsOneLocalLinePerChange)
{
    // Local times are eight hours ahead of the UTC time in the comment above; the reminded flag
    // adds a third column only on the last line.
    EXPECT_EQ(RenderHistoryText(kEvents), "2026-12-13 17:28:58\t在线\n"
                                          "2026-12-13 18:28:58\t未知\n"
                                          "2026-12-13 19:28:58\t不在线或隐身\t已提醒\n");
    // No events give an empty string, not a header.
    EXPECT_EQ(RenderHistoryText({}), "");
}

TEST_F(HistoryReportTest, CsvQuotesWhatNeedsIt)
{
    // A field with a comma or a quote is wrapped in quotes, with each inner quote doubled; kind
    // stays a number, state becomes a word and reminded becomes 0 or 1.
    EXPECT_EQ(RenderHistoryCsv(kEvents, "wang, \"w\""),
              "time_local,time_utc,kind,account,nickname,state,reminded\n"
              "2026-12-13 17:28:58,2026-12-13T09:28:58Z,0,10001,\"wang, \"\"w\"\"\",online,0\n"
              "2026-12-13 18:28:58,2026-12-13T10:28:58Z,0,10001,\"wang, \"\"w\"\"\",unknown,0\n"
              "2026-12-13 19:28:58,2026-12-13T11:28:58Z,1,\"a,\"\"b\"\"\",\"wang, \"\"w\"\"\",offline,1\n");
    // GBK account and nickname come out as UTF-8; no nickname, an empty field.
    EXPECT_EQ(RenderHistoryCsv({{1, "\xD5\xC5\xC8\xFD", 1797154138000, 1, false}}, "\xC0\xCF\xCD\xF5"),
              "time_local,time_utc,kind,account,nickname,state,reminded\n"
              "2026-12-13 17:28:58,2026-12-13T09:28:58Z,1,张三,老王,online,0\n");
    // Without a nickname argument the nickname field is empty.
    EXPECT_EQ(RenderHistoryCsv({kEvents[0]}), "time_local,time_utc,kind,account,nickname,state,reminded\n"
                                              "2026-12-13 17:28:58,2026-12-13T09:28:58Z,0,10001,,online,0\n");
}

TEST_F(HistoryReportTest, SinceDatesAreLocalMidnightsOfRealDays)
{
    // Local midnight is eight hours before the UTC midnight of the same day, hence the 8 * 3600 *
    // 1000 ms subtraction.
    EXPECT_EQ(LocalMidnightMs("2026-12-13"), 1797120000000 - 8 * 3600 * 1000LL);
    // Refused: a day the month lacks, months 13 and 0, a date without dashes and a month without
    // its leading zero.
    for (const char* bad : {"2026-02-30", "2026-13-01", "2026-00-10", "20261213", "2026-1-13"})
        EXPECT_EQ(LocalMidnightMs(bad), std::nullopt) << bad;
}

TEST_F(HistoryReportTest, LastSeenTellsHowLongAgo)
{
    const std::int64_t seen = 1797154138000; // 17:28:58 local
    struct Case {
        std::optional<std::int64_t> last;
        bool online;
        std::int64_t now;
        const char* text;
    };
    // Online now overrides any time. Otherwise the age is floored: under a minute, and also a
    // negative age, reads as just now; 59 minutes stay minutes; 3 h + 1 ms reads 3 hours; 50 h
    // reads 2 days.
    for (const Case& c : {
             Case{seen, true, seen + 5000, "现在在线"}, Case{std::nullopt, true, seen, "现在在线"},
             Case{std::nullopt, false, seen, "上次在线: 无记录"},
             Case{seen, false, seen + 59'000, "上次在线: 2026-12-13 17:28 (刚刚)"},
             Case{seen, false, seen + 59 * 60'000, "上次在线: 2026-12-13 17:28 (59分钟前)"},
             Case{seen, false, seen + 3 * 3600'000 + 1, "上次在线: 2026-12-13 17:28 (3小时前)"},
             Case{seen, false, seen + 50 * 3600'000, "上次在线: 2026-12-13 17:28 (2天前)"},
             Case{seen, false, seen - 1000, "上次在线: 2026-12-13 17:28 (刚刚)"}, // clock set back
         })
        EXPECT_EQ(LastSeenText(c.last, c.online, c.now), c.text);
}

} // namespace
} // namespace lumiq
