#pragma once
// The auto-refresh interval as the settings dialog shows it: a number 1 to
// 59 and a unit (seconds, minutes, hours), and back to milliseconds.

#include <optional>

namespace lumiq {

enum IntervalUnit { kIntervalSeconds = 0, kIntervalMinutes = 1, kIntervalHours = 2 };

inline constexpr int kIntervalNumberMax = 59;

struct IntervalSelection {
    int numberIndex; // index into "1".."59", -1 when the interval has no such number
    int unitIndex;   // one of IntervalUnit
    bool operator==(const IntervalSelection&) const = default;
};

// The largest unit that keeps whole seconds of timeMs below 60 of it,
// and the number of those units (truncated).
IntervalSelection SelectionFromTime(int timeMs);

// number x 60^unit x 1000; nothing when the number is outside 1..59 or the
// unit is unknown (the stored value is then kept as it was).
std::optional<int> TimeFromSelection(int number, int unitIndex);

} // namespace lumiq
