/*
 * Decides whether a state change is reminded by checking the snooze first, then the quiet hours,
 * then the contact's rule for that direction, which falls back to the global switch on Follow; the
 * sound plays only when a reminder is made and the rule keeps the default sound. The two clock
 * helpers convert UTC milliseconds to local minutes and back.
 */
#include "core/ReminderDecision.h"

#include <ctime>

namespace lumiq {

bool QuietHours::Contains(int minuteOfDay) const
{
    if (!enabled || fromMinute == toMinute)
        return false;
    if (fromMinute < toMinute)
        return minuteOfDay >= fromMinute && minuteOfDay < toMinute;
    // For 23:00-07:00 (1380 to 420), minutes 1430 and 30 are inside and 420 is not.
    return minuteOfDay >= fromMinute || minuteOfDay < toMinute; // over midnight
}

ReminderDecision DecideReminder(const ReminderInputs& in)
{
    if (in.snoozedUntilMs && in.nowMs < *in.snoozedUntilMs)
        return {};
    if (in.quiet.Contains(in.localMinuteOfDay))
        return {};
    const RuleChoice choice = in.online ? in.rule.online : in.rule.offline;
    bool remind = false;
    switch (choice) {
    case RuleChoice::Follow:
        remind = in.online ? in.globalOn : in.globalOff;
        break;
    case RuleChoice::Remind:
        remind = true;
        break;
    case RuleChoice::Silent:
        remind = false;
        break;
    }
    return {remind, remind && in.rule.sound == RuleSound::Default};
}

int LocalMinuteOfDay(std::int64_t utcMs)
{
    std::time_t seconds = static_cast<std::time_t>(utcMs / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local.tm_hour * 60 + local.tm_min;
}

std::int64_t NextLocalTimeOfDay(std::int64_t utcMs, int minuteOfDay)
{
    const std::time_t now = static_cast<std::time_t>(utcMs / 1000);
    std::tm day{};
    localtime_r(&now, &day);
    // Today's time may already have passed, so up to two later days are tried; mktime normalizes a
    // tm_mday past the month's end.
    for (int ahead = 0; ahead < 3; ++ahead) {
        std::tm at = day;
        at.tm_mday += ahead;
        at.tm_hour = minuteOfDay / 60;
        at.tm_min = minuteOfDay % 60;
        at.tm_sec = 0;
        at.tm_isdst = -1; // as the zone has it on that day
        const std::time_t candidate = std::mktime(&at);
        if (candidate != -1 && static_cast<std::int64_t>(candidate) * 1000 > utcMs)
            return static_cast<std::int64_t>(candidate) * 1000;
    }
    // Used only when no candidate converted to a later moment: exactly one day ahead, without
    // regard to the local clock.
    return utcMs + std::int64_t(kMinutesPerDay) * 60 * 1000;
}

} // namespace lumiq
