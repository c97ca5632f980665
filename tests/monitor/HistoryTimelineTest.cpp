/*
 * Checks how the history becomes a timeline: StretchesIn cuts a time window into stretches of one
 * state each, OnlineMsIn adds up the online ones, OnlineTodayText formats that total, and
 * LocalDayStartMs finds local day boundaries in a given zone. Each call takes the events plus a
 * window, the current time and the last moment seen online.
 */
#include "monitor/HistoryTimeline.h"
#include "tests/support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <ctime>

namespace lumiq {
namespace {


constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kHour = 60 * kMin;
// The window used in StretchesOfOneDay runs from kDay0 to kDay1, exactly 24 hours.
constexpr std::int64_t kDay0 = 1797120000000; // 2026-12-13T00:00:00Z, the window's start
constexpr std::int64_t kDay1 = kDay0 + 24 * kHour;

// Builds a kind-0 event for one account, not reminded, at the given time and state.
HistoryEvent At(std::int64_t ms, int state) { return {0, "10001", ms, state, false}; }

TEST(HistoryTimelineTest, StretchesOfOneDay)
{
    using S = TimelineStretch;
    struct Case {
        const char* name;
        std::vector<HistoryEvent> events;
        std::int64_t now;
        std::optional<std::int64_t> lastOnline;
        std::vector<S> expected;
    };
    // Five hours after the window's end, so in most cases now does not cut the window.
    const std::int64_t later = kDay1 + 5 * kHour;
    // The cases trace these rules: a state from before the window starts at its start; before the
    // first event nothing is shown; the last stretch ends at the window's end or at now, whichever
    // comes first; an online last stretch ends at lastOnline if lastOnline falls inside it;
    // repeated states merge; events after the window and a window after now give nothing; of two
    // events in one millisecond the later one wins.
    for (const Case& c : {
             Case{"nothing recorded", {}, later, std::nullopt, {}},
             Case{"state before the window holds from its start",
                  {At(kDay0 - 3 * kHour, 0), At(kDay0 + 2 * kHour, 1), At(kDay0 + 3 * kHour, 0)},
                  later,
                  kDay0 + 3 * kHour,
                  {S{kDay0, kDay0 + 2 * kHour, 0}, S{kDay0 + 2 * kHour, kDay0 + 3 * kHour, 1},
                   S{kDay0 + 3 * kHour, kDay1, 0}}},
             Case{"before the first record nothing is known",
                  {At(kDay0 + 10 * kHour, 1), At(kDay0 + 11 * kHour, -1), At(kDay0 + 12 * kHour, 0)},
                  later,
                  kDay0 + 11 * kHour,
                  {S{kDay0 + 10 * kHour, kDay0 + 11 * kHour, 1}, S{kDay0 + 11 * kHour, kDay0 + 12 * kHour, -1},
                   S{kDay0 + 12 * kHour, kDay1, 0}}},
             Case{"cut at now",
                  {At(kDay0 + kHour, 0)},
                  kDay0 + 5 * kHour,
                  std::nullopt,
                  {S{kDay0 + kHour, kDay0 + 5 * kHour, 0}}},
             Case{"last online stretch ends where last seen online",
                  {At(kDay0 + kHour, 1)},
                  later,
                  kDay0 + 4 * kHour,
                  {S{kDay0 + kHour, kDay0 + 4 * kHour, 1}}},
             Case{"online now: up to the last pass",
                  {At(kDay0 + kHour, 1)},
                  kDay0 + 6 * kHour,
                  kDay0 + 6 * kHour - kMin,
                  {S{kDay0 + kHour, kDay0 + 6 * kHour - kMin, 1}}},
             Case{"stale last online does not cut a later stretch",
                  {At(kDay0 + kHour, 1)},
                  kDay0 + 6 * kHour,
                  kDay0 - kHour,
                  {S{kDay0 + kHour, kDay0 + 6 * kHour, 1}}},
             Case{"a new run's repeated state joins",
                  {At(kDay0 + kHour, 0), At(kDay0 + 2 * kHour, 0)},
                  later,
                  std::nullopt,
                  {S{kDay0 + kHour, kDay1, 0}}},
             Case{"changes after the window are left out",
                  {At(kDay0 + kHour, 1), At(kDay1 + kHour, 0)},
                  later,
                  kDay1 + kHour,
                  {S{kDay0 + kHour, kDay1, 1}}},
             Case{"a window in the future is empty", {At(kDay0 + kHour, 1)}, kDay0 - kHour, std::nullopt, {}},
             Case{"changes in the same millisecond",
                  {At(kDay0 + kHour, 1), At(kDay0 + kHour, 0)},
                  later,
                  std::nullopt,
                  {S{kDay0 + kHour, kDay1, 0}}},
         }) {
        EXPECT_EQ(StretchesIn(c.events, kDay0, kDay1, c.now, c.lastOnline), c.expected) << c.name;
    }
}

TEST(HistoryTimelineTest, OnlineTimeCountsOnlyOnlineStretchesInTheWindow)
{
    // Trace: online from before the window until +2 h gives 2 h; +5 h to +5 h 30 min gives 30 min;
    // from +6 h the stretch would run to now at +7 h but ends at lastOnline, one minute earlier,
    // giving 1 h - 1 min.
    const std::vector<HistoryEvent> events = {At(kDay0 - kHour, 1), At(kDay0 + 2 * kHour, 0), At(kDay0 + 5 * kHour, 1),
                                              At(kDay0 + 5 * kHour + 30 * kMin, -1), At(kDay0 + 6 * kHour, 1)};
    // 2 h from the window's start, 30 min, then online up to the last pass.
    EXPECT_EQ(OnlineMsIn(events, kDay0, kDay1, kDay0 + 7 * kHour, kDay0 + 7 * kHour - kMin),
              2 * kHour + 30 * kMin + kHour - kMin);
    // From +3 h to now at +4 h the last state is 0, offline, so nothing counts.
    EXPECT_EQ(OnlineMsIn(events, kDay0 + 3 * kHour, kDay1, kDay0 + 4 * kHour, std::nullopt), 0);
    EXPECT_EQ(OnlineMsIn({}, kDay0, kDay1, kDay1, std::nullopt), 0);
}

TEST(HistoryTimelineTest, OnlineTodayText)
{
    EXPECT_EQ(OnlineTodayText(0), "今天在线: 0分");
    // Milliseconds are floored to whole minutes: 12 min 59.999 s shows 12.
    EXPECT_EQ(OnlineTodayText(12 * kMin + 59'999), "今天在线: 12分");
    EXPECT_EQ(OnlineTodayText(3 * kHour + 12 * kMin), "今天在线: 3小时12分");
    // A negative total shows as zero minutes.
    EXPECT_EQ(OnlineTodayText(-kMin), "今天在线: 0分");
}

TEST(HistoryTimelineTest, LocalDaysFollowTheZoneAndItsClockChanges)
{
    {
        // Also CST-8, eight hours east of UTC: local midnight is eight hours before kDay0.
        test::ScopedTimeZone china("CST-8");
        const std::int64_t localMidnight = kDay0 - 8 * kHour; // 2026-12-13 00:00 +08
        EXPECT_EQ(LocalDayStartMs(localMidnight + 23 * kHour), localMidnight);
        EXPECT_EQ(LocalDayStartMs(localMidnight), localMidnight);
        // One millisecond before local midnight belongs to the previous day.
        EXPECT_EQ(LocalDayStartMs(localMidnight - 1), localMidnight - 24 * kHour);
        // The second argument shifts by whole local days: -6 gives the midnight six days earlier,
        // 1 the next one.
        EXPECT_EQ(LocalDayStartMs(localMidnight + kHour, -6), localMidnight - 6 * 24 * kHour);
        EXPECT_EQ(LocalDayStartMs(localMidnight + kHour, 1), localMidnight + 24 * kHour);
    }
    {
        // Central Europe moves to summer time on 2026-03-29: that day has 23 hours.
        test::ScopedTimeZone europe("CET-1CEST,M3.5.0,M10.5.0/3");
        const std::int64_t march29 = 1774738800000; // 2026-03-29 00:00 +01
        EXPECT_EQ(LocalDayStartMs(march29 + 12 * kHour), march29);
        // The day with the clock change is 23 hours long, so the next local midnight is 23 hours
        // after this one, not 24.
        EXPECT_EQ(LocalDayStartMs(march29 + 12 * kHour, 1), march29 + 23 * kHour);
        // From a time in the following day, -1 goes back to this day's midnight across the short
        // day.
        EXPECT_EQ(LocalDayStartMs(march29 + 23 * kHour + kHour, -1), march29);
    }
}

} // namespace
} // namespace lumiq
