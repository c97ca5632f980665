#pragma once
// What the worker asks before it reminds a change: gathers the inputs of
// DecideReminder (the switches "on"/"off" and the quiet hours, read from the
// preferences at every call; the contact's rule; the snooze) and decides.
// The snooze lives in memory only: a new run starts unpaused.
//
// The snooze's operations may be called from any thread; Decide is the
// worker's: it waits for the rules' load (a few seconds at most), so that a
// silenced contact is not reminded because the database was slow.

#include "core/ReminderDecision.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace lumiq {

class IPreferences;
class ReminderRuleBook;

// The quiet hours as the preferences hold them. Times set by hand outside
// the day read as the defaults, and turn the quiet hours off.
QuietHours QuietHoursFrom(IPreferences& preferences);

class ReminderPolicy {
public:
    using Clock = std::function<std::int64_t()>;          // UTC milliseconds
    using LocalMinute = std::function<int(std::int64_t)>; // minutes after local midnight

    // rules may be null (every contact follows the switches). Empty
    // functions: the system's clock and time zone.
    explicit ReminderPolicy(IPreferences& preferences, const ReminderRuleBook* rules = nullptr, Clock clock = {},
                            LocalMinute localMinute = {});

    ReminderDecision Decide(int kind, const std::string& account, bool online);

    // Pauses every reminder until untilMs (UTC); nullopt resumes.
    void SnoozeUntil(std::optional<std::int64_t> untilMs);
    // The end of the pause while one lasts; nullopt once it has passed.
    std::optional<std::int64_t> SnoozedUntil() const;
    std::int64_t Now() const;
    QuietHours ReadQuietHours() const;

private:
    static constexpr std::int64_t kNotSnoozed = std::numeric_limits<std::int64_t>::min();

    IPreferences& m_preferences;
    const ReminderRuleBook* m_rules;
    Clock m_clock;
    LocalMinute m_localMinute;
    std::atomic<std::int64_t> m_snoozedUntil{kNotSnoozed};
};

} // namespace lumiq
