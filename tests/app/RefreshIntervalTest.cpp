/*
 * Checks how a stored refresh time in milliseconds maps to the interval dialog's choice of a
 * number and a unit, and back again. SelectionFromTime turns a time into a zero-based number index
 * and a unit, taking whole units only, and TimeFromSelection turns a shown number and unit into
 * milliseconds or into nothing when the choice cannot be stored. The last test walks every choice
 * the dialog shows and requires it to come back unchanged after a round trip.
 */
#include "app/RefreshInterval.h"

#include <gtest/gtest.h>

#include <utility>

using namespace lumiq;

TEST(RefreshInterval, StoredTimeToNumberAndUnit)
{
    // Each case gives a stored time and the number and unit the dialog should show for it.
    struct Case {
        int timeMs;
        int number; // shown number, 0 = none selected
        int unit;
    } cases[] = {
        {300000, 5, kIntervalMinutes},   {90000, 1, kIntervalMinutes},
        {3599000, 59, kIntervalMinutes}, {3600000, 1, kIntervalHours},
        {59000, 59, kIntervalSeconds},   {59999, 59, kIntervalSeconds}, // whole seconds are taken, truncated
        {60000, 1, kIntervalMinutes},    {1000, 1, kIntervalSeconds},
        {1999, 1, kIntervalSeconds},     {999, 0, kIntervalSeconds}, // below one second: nothing to show
        {0, 0, kIntervalSeconds},        {-5000, 0, kIntervalSeconds},
        {212400000, 59, kIntervalHours},                                 // the largest the dialog can make
        {215999000, 59, kIntervalHours}, {216000000, 0, kIntervalHours}, // 60 hours
        {2147483647, 0, kIntervalHours},
    };
    for (const Case& c : cases) {
        IntervalSelection s = SelectionFromTime(c.timeMs);
        // The selection holds a zero-based index, so number - 1 is compared, and a number of 0
        // becomes index -1, which selects no entry.
        EXPECT_EQ(s, (IntervalSelection{c.number - 1, c.unit})) << c.timeMs;
    }
}

TEST(RefreshInterval, NumberAndUnitToStoredTime)
{
    EXPECT_EQ(TimeFromSelection(1, kIntervalSeconds), 1000);
    EXPECT_EQ(TimeFromSelection(10, kIntervalSeconds), 10000);
    EXPECT_EQ(TimeFromSelection(5, kIntervalMinutes), 300000);
    EXPECT_EQ(TimeFromSelection(1, kIntervalHours), 3600000);
    // 59 hours is 59 × 3600000 = 212400000 ms, which still fits in an int.
    EXPECT_EQ(TimeFromSelection(59, kIntervalHours), 212400000);
    // nothing to store: the old value stays
    const std::pair<int, int> nothing[] = {
        {0, kIntervalMinutes}, {60, kIntervalSeconds}, {-1, kIntervalHours}, {5, -1}, {5, 3}};
    for (auto [number, unit] : nothing)
        EXPECT_EQ(TimeFromSelection(number, unit), std::nullopt) << number << " " << unit;
}

TEST(RefreshInterval, EveryShownIntervalRoundTrips)
{
    // Every unit from seconds to hours paired with every number from 1 to kIntervalNumberMax.
    for (int unit = kIntervalSeconds; unit <= kIntervalHours; ++unit)
        for (int number = 1; number <= kIntervalNumberMax; ++number) {
            std::optional<int> time = TimeFromSelection(number, unit);
            // ASSERT stops the test here, so *time is never read from an empty optional.
            ASSERT_TRUE(time);
            // what OK stores shows again as the same choice next time
            EXPECT_EQ(SelectionFromTime(*time), (IntervalSelection{number - 1, unit})) << number << " " << unit;
        }
}
