#pragma once
// Whether one change of a contact's state is reminded, and with the sound:
// a pure function of the change, the global switches, the contact's rule,
// a snooze and the quiet hours. With the default rule, no snooze and quiet
// hours off it answers exactly the switches: "on" for a contact coming
// online, "off" for one going offline, always with the sound.

#include "core/ReminderRule.h"

#include <cstdint>
#include <optional>

namespace lumiq {

inline constexpr int kMinutesPerDay = 24 * 60;

// A daily span of local time, [from, to) in minutes after midnight. A span
// whose end lies before its start runs over midnight (23:00-07:00); one
// whose ends are equal is empty.
struct QuietHours {
    bool enabled = false;
    int fromMinute = 23 * 60;
    int toMinute = 7 * 60;

    bool Contains(int minuteOfDay) const;
};

struct ReminderInputs {
    bool online = false;   // the contact came online (else went offline)
    bool globalOn = true;  // preference "on" is non-zero
    bool globalOff = true; // preference "off" is non-zero
    ReminderRule rule;
    std::optional<std::int64_t> snoozedUntilMs; // UTC; reminders paused before it
    QuietHours quiet;
    std::int64_t nowMs = 0;   // UTC
    int localMinuteOfDay = 0; // the same moment on the local clock
};

struct ReminderDecision {
    bool remind = false;
    bool sound = false;
    friend bool operator==(const ReminderDecision&, const ReminderDecision&) = default;
};

ReminderDecision DecideReminder(const ReminderInputs& in);

// Minutes after local midnight at utcMs (the system's time zone).
int LocalMinuteOfDay(std::int64_t utcMs);
// The first moment after utcMs at which the local clock shows minuteOfDay
// (today's when it is still ahead, else tomorrow's), as UTC milliseconds.
std::int64_t NextLocalTimeOfDay(std::int64_t utcMs, int minuteOfDay);

} // namespace lumiq
