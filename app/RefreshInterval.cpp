/*
 * Converts between a refresh time in milliseconds and the settings dialog's choice of a number and
 * a unit.
 */
#include "app/RefreshInterval.h"

namespace lumiq {

IntervalSelection SelectionFromTime(int timeMs)
{
    // Example: 90000 ms is 90 s, which is not below 60, so the unit is minutes with number 1 and
    // index 0. 7200000 ms gives hours with number 2 and index 1. Anything of 60 hours or more
    // gives index -1.
    const int seconds = timeMs / 1000; // truncates toward zero
    int unit = kIntervalHours;
    int number = seconds / 3600;
    if (seconds < 60) {
        unit = kIntervalSeconds;
        number = seconds;
    } else if (seconds < 3600) {
        unit = kIntervalMinutes;
        number = seconds / 60;
    }
    const bool listed = number >= 1 && number <= kIntervalNumberMax;
    return {listed ? number - 1 : -1, unit};
}

std::optional<int> TimeFromSelection(int number, int unitIndex)
{
    static constexpr int kUnitSeconds[] = {1, 60, 3600};
    if (number < 1 || number > kIntervalNumberMax || unitIndex < kIntervalSeconds || unitIndex > kIntervalHours)
        return std::nullopt;
    // The largest result, 59 hours, is 212,400,000 ms, well inside int.
    return number * kUnitSeconds[unitIndex] * 1000;
}

} // namespace lumiq
