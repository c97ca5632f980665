#include "app/RefreshInterval.h"

#include <gtest/gtest.h>

#include <utility>

using namespace lumiq;

TEST(RefreshInterval, StoredTimeToNumberAndUnit) {
    struct Case {
        int timeMs;
        int number; // shown number, 0 = none selected
        int unit;
    } cases[] = {
        {300000, 5, UNIT_MINUTES},
        {90000, 1, UNIT_MINUTES},
        {3599000, 59, UNIT_MINUTES},
        {3600000, 1, UNIT_HOURS},
        {59000, 59, UNIT_SECONDS},
        {59999, 59, UNIT_SECONDS},   // whole seconds are taken, truncated
        {60000, 1, UNIT_MINUTES},
        {1000, 1, UNIT_SECONDS},
        {1999, 1, UNIT_SECONDS},
        {999, 0, UNIT_SECONDS},      // below one second: nothing to show
        {0, 0, UNIT_SECONDS},
        {-5000, 0, UNIT_SECONDS},
        {212400000, 59, UNIT_HOURS}, // the largest the dialog can make
        {215999000, 59, UNIT_HOURS},
        {216000000, 0, UNIT_HOURS},  // 60 hours
        {2147483647, 0, UNIT_HOURS},
    };
    for (const Case& c : cases) {
        IntervalSelection s = SelectionFromTime(c.timeMs);
        EXPECT_EQ(s, (IntervalSelection{c.number - 1, c.unit})) << c.timeMs;
    }
}

TEST(RefreshInterval, NumberAndUnitToStoredTime) {
    EXPECT_EQ(TimeFromSelection(1, UNIT_SECONDS), 1000);
    EXPECT_EQ(TimeFromSelection(10, UNIT_SECONDS), 10000);
    EXPECT_EQ(TimeFromSelection(5, UNIT_MINUTES), 300000);
    EXPECT_EQ(TimeFromSelection(1, UNIT_HOURS), 3600000);
    EXPECT_EQ(TimeFromSelection(59, UNIT_HOURS), 212400000);
    // nothing to store: the old value stays
    const std::pair<int, int> nothing[] = {{0, UNIT_MINUTES}, {60, UNIT_SECONDS}, {-1, UNIT_HOURS}, {5, -1}, {5, 3}};
    for (auto [number, unit] : nothing)
        EXPECT_EQ(TimeFromSelection(number, unit), std::nullopt) << number << " " << unit;
}

TEST(RefreshInterval, EveryShownIntervalRoundTrips) {
    for (int unit = UNIT_SECONDS; unit <= UNIT_HOURS; ++unit)
        for (int number = 1; number <= kIntervalNumberMax; ++number) {
            std::optional<int> time = TimeFromSelection(number, unit);
            ASSERT_TRUE(time);
            // what OK stores shows again as the same choice next time
            EXPECT_EQ(SelectionFromTime(*time), (IntervalSelection{number - 1, unit})) << number << " " << unit;
        }
}
