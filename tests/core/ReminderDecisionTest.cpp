/*
 * Checks the reminder decision and its helpers. A parameterized table feeds DecideReminder one
 * Case at a time. Each case becomes a ReminderInputs with the same fixed now, and the result pair
 * is compared. The local-time helpers run under a scoped zone with summer time, so day boundaries
 * and clock changes are seen as mktime sees them. The last tests check how command-line words and
 * stored integers turn into a ReminderRule, and which of them are refused.
 */
#include "core/ReminderDecision.h"
#include "tests/support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <ostream>

namespace lumiq {
namespace {

// A fixed instant in milliseconds. Snooze ends in the table are written relative to it, so only
// differences matter: kNow + 1 is still snoozed, and kNow itself is not.
constexpr std::int64_t kNow = 1'797'000'000'000;
// Minutes of the day are written as hours times H plus minutes, so 12 * H + 30 is 750.
constexpr int H = 60; // minutes per hour

// One-letter aliases keep each table row on one line. Follow defers to the global switch for that
// online or offline state.
constexpr RuleChoice F = RuleChoice::Follow;
constexpr RuleChoice R = RuleChoice::Remind;
constexpr RuleChoice S = RuleChoice::Silent;

// One row of the table. globalOn is the switch consulted when online and globalOff when offline,
// as the rows that ignore the other switch show.
struct Case {
    const char* name;
    bool online;
    bool globalOn;
    bool globalOff;
    ReminderRule rule;
    std::optional<std::int64_t> snoozedUntil;
    QuietHours quiet;
    int minute; // local time of the change
    ReminderDecision expected;
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

constexpr QuietHours kNoQuiet{};
// A start later than the end wraps past midnight: from 23:00 up to, but not including, 07:00.
constexpr QuietHours kNight{true, 23 * H, 7 * H};  // over midnight
constexpr QuietHours kLunch{true, 12 * H, 13 * H}; // within one day
constexpr QuietHours kNightOff{false, 23 * H, 7 * H};
// Equal ends make an empty window, not a whole day, as equal_ends_are_empty expects.
constexpr QuietHours kEmpty{true, 9 * H, 9 * H};
constexpr ReminderRule kDefault{};
constexpr ReminderRule kMuted{F, F, RuleSound::None};
// The pair is whether to remind and whether to sound. kQuietYes reminds without sound, which is
// what a rule with RuleSound::None gives; snooze and quiet hours give kNo instead.
constexpr ReminderDecision kNo{false, false};
constexpr ReminderDecision kYes{true, true};
constexpr ReminderDecision kQuietYes{true, false};

class DecideReminderTable : public testing::TestWithParam<Case> {};

TEST_P(DecideReminderTable, AnswersAsTheRulesSay)
{
    const Case& c = GetParam();
    ReminderInputs in;
    in.online = c.online;
    in.globalOn = c.globalOn;
    in.globalOff = c.globalOff;
    in.rule = c.rule;
    in.snoozedUntilMs = c.snoozedUntil;
    in.quiet = c.quiet;
    // Every case shares this now, so its snooze end is compared with kNow alone. localMinuteOfDay
    // is set separately and need not agree with it.
    in.nowMs = kNow;
    in.localMinuteOfDay = c.minute;
    EXPECT_EQ(DecideReminder(in), c.expected);
}

// The name generator uses each case's name for its instance, so names must stay unique and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecideReminderTable,
    testing::Values(
        // Nothing set: the global switches alone, always with the sound.
        Case{"online_on", true, true, true, kDefault, {}, kNoQuiet, 10 * H, kYes},
        Case{"online_switch_off", true, false, true, kDefault, {}, kNoQuiet, 10 * H, kNo},
        Case{"offline_on", false, true, true, kDefault, {}, kNoQuiet, 10 * H, kYes},
        Case{"offline_switch_off", false, true, false, kDefault, {}, kNoQuiet, 10 * H, kNo},
        Case{"online_ignores_off_switch", true, true, false, kDefault, {}, kNoQuiet, 10 * H, kYes},
        Case{"offline_ignores_on_switch", false, false, true, kDefault, {}, kNoQuiet, 10 * H, kYes},
        // The contact's rule over the switches, each direction on its own.
        Case{"rule_remind_beats_switch_off", true, false, false, ReminderRule{R, F}, {}, kNoQuiet, 10 * H, kYes},
        Case{"rule_silent_beats_switch_on", true, true, true, ReminderRule{S, F}, {}, kNoQuiet, 10 * H, kNo},
        Case{"rule_online_only_offline_follows", false, true, false, ReminderRule{R, F}, {}, kNoQuiet, 10 * H, kNo},
        Case{"rule_offline_remind", false, false, false, ReminderRule{S, R}, {}, kNoQuiet, 10 * H, kYes},
        Case{"rule_offline_silent", false, true, true, ReminderRule{R, S}, {}, kNoQuiet, 10 * H, kNo},
        Case{"rule_no_sound", true, true, true, kMuted, {}, kNoQuiet, 10 * H, kQuietYes},
        Case{"rule_no_sound_silent", true, true, true, ReminderRule{S, S, RuleSound::None}, {}, kNoQuiet, 10 * H, kNo},
        // Snooze: until its end nothing, whatever the rule; from its end on as usual.
        Case{"snoozed", true, true, true, kDefault, kNow + 1, kNoQuiet, 10 * H, kNo},
        Case{"snoozed_rule_remind", true, true, true, ReminderRule{R, R}, kNow + 60'000, kNoQuiet, 10 * H, kNo},
        Case{"snooze_ends_exactly_now", true, true, true, kDefault, kNow, kNoQuiet, 10 * H, kYes},
        Case{"snooze_over", false, true, true, kDefault, kNow - 1, kNoQuiet, 10 * H, kYes},
        // Quiet hours within one day: [from, to).
        Case{"lunch_inside", true, true, true, kDefault, {}, kLunch, 12 * H + 30, kNo},
        Case{"lunch_first_minute", true, true, true, kDefault, {}, kLunch, 12 * H, kNo},
        Case{"lunch_end_minute", true, true, true, kDefault, {}, kLunch, 13 * H, kYes},
        Case{"lunch_before", true, true, true, kDefault, {}, kLunch, 11 * H + 59, kYes},
        Case{"lunch_rule_remind", true, true, true, ReminderRule{R, R}, {}, kLunch, 12 * H + 1, kNo},
        // Quiet hours over midnight.
        Case{"night_late_evening", true, true, true, kDefault, {}, kNight, 23 * H + 30, kNo},
        Case{"night_midnight", false, true, true, kDefault, {}, kNight, 0, kNo},
        Case{"night_early_morning", true, true, true, kDefault, {}, kNight, 6 * H + 59, kNo},
        Case{"night_ends_at_seven", true, true, true, kDefault, {}, kNight, 7 * H, kYes},
        Case{"night_evening_before", true, true, true, kDefault, {}, kNight, 22 * H + 59, kYes},
        Case{"night_midday", true, true, true, kDefault, {}, kNight, 12 * H, kYes},
        Case{"night_midday_switch_off", true, false, true, kDefault, {}, kNight, 12 * H, kNo},
        Case{"night_disabled", true, true, true, kDefault, {}, kNightOff, 0, kYes},
        Case{"equal_ends_are_empty", true, true, true, kDefault, {}, kEmpty, 9 * H, kYes},
        // Snooze and quiet hours together: either one silences.
        Case{"snoozed_outside_quiet", true, true, true, kDefault, kNow + 1, kNight, 12 * H, kNo},
        Case{"quiet_after_snooze", true, true, true, kDefault, kNow - 1, kNight, 1 * H, kNo}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A zone with summer time, so that "tomorrow at 08:00" is not simply 24 hours on.
class LocalTimeTest : public testing::Test {
protected:
    // Set for the fixture's lifetime, so both Local and the code under test read this zone. The
    // POSIX rule puts it one hour ahead of UTC, and two in summer.
    test::ScopedTimeZone m_zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    static std::int64_t Local(int year, int month, int day, int hour, int minute)
    {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        // -1 lets mktime decide from the zone's rules whether summer time applies at that wall
        // time, instead of the caller choosing.
        t.tm_isdst = -1;
        // mktime gives seconds since the epoch, while the code under test takes milliseconds.
        return static_cast<std::int64_t>(std::mktime(&t)) * 1000;
    }
};

TEST_F(LocalTimeTest, NextTimeOfDayIsTodayWhileAheadElseTomorrow)
{
    struct Row {
        std::int64_t now;
        int minute;
        std::int64_t expected;
    };
    // A now of exactly 08:00 goes to the next day, so "ahead" is strict. The year's last evening
    // checks the roll into the next year.
    const Row rows[] = {
        {Local(2026, 12, 13, 2, 0), 8 * H, Local(2026, 12, 13, 8, 0)},
        {Local(2026, 12, 13, 7, 59), 8 * H, Local(2026, 12, 13, 8, 0)},
        {Local(2026, 12, 13, 8, 0), 8 * H, Local(2026, 12, 14, 8, 0)},
        {Local(2026, 12, 13, 23, 30), 8 * H, Local(2026, 12, 14, 8, 0)},
        {Local(2026, 12, 31, 22, 0), 8 * H, Local(2027, 1, 1, 8, 0)},
        // The night the clocks go forward: 23 hours to the next 08:00.
        {Local(2026, 3, 28, 9, 0), 8 * H, Local(2026, 3, 29, 8, 0)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(NextLocalTimeOfDay(row.now, row.minute), row.expected) << row.now;
    // From 09:00 to 08:00 the next day is 23 hours by the wall clock. This check shows only 22
    // real hours pass, so the clock change lies inside the last row, and that row passes only if
    // the helper follows local time across it.
    EXPECT_EQ(Local(2026, 3, 29, 8, 0) - Local(2026, 3, 28, 9, 0), 22LL * 3600 * 1000);
}

TEST_F(LocalTimeTest, MinuteOfDayFollowsTheLocalClock)
{
    // 23:45 gives 23 * 60 + 45 = 1425. The July case falls in summer time and still reads 5, so
    // the offset in force at that instant is used.
    EXPECT_EQ(LocalMinuteOfDay(Local(2026, 12, 13, 23, 45)), 23 * H + 45);
    EXPECT_EQ(LocalMinuteOfDay(Local(2026, 7, 1, 0, 5)), 5);
}

TEST(ReminderRuleWords, ShortFormsOfTheCommandLine)
{
    // The base rule supplies what the word leaves out: on, off, both and none set both choices but
    // keep the base's sound, while default resets everything.
    const ReminderRule muted{F, F, RuleSound::None};
    EXPECT_EQ(RuleFromWord("on", muted), (ReminderRule{R, S, RuleSound::None}));
    EXPECT_EQ(RuleFromWord("off", {}), (ReminderRule{S, R}));
    EXPECT_EQ(RuleFromWord("both", {}), (ReminderRule{R, R}));
    EXPECT_EQ(RuleFromWord("none", muted), (ReminderRule{S, S, RuleSound::None}));
    EXPECT_EQ(RuleFromWord("default", muted), ReminderRule{});
    // Words are matched exactly and case-sensitively. Anything else, including the empty word,
    // gives an empty result.
    EXPECT_FALSE(RuleFromWord("On", {}));
    EXPECT_FALSE(RuleFromWord("", {}));
}

TEST(ReminderRuleWords, StoredValuesOutOfRangeAreRefused)
{
    // 1 stands for Remind, 2 for Silent, and a sound of 1 for None. A choice of 3 or -1 and a
    // sound of 2 lie outside these ranges and are refused rather than clamped.
    EXPECT_EQ(RuleFromStored(1, 2, 1), (ReminderRule{R, S, RuleSound::None}));
    EXPECT_FALSE(RuleFromStored(3, 0, 0));
    EXPECT_FALSE(RuleFromStored(0, -1, 0));
    EXPECT_FALSE(RuleFromStored(0, 0, 2));
}

} // namespace
} // namespace lumiq
