/*
 * Gathers the inputs of DecideReminder for one change and lets it decide. The on or off switch and
 * the quiet hours are read from the preferences at each call, and the contact's rule comes from
 * the rule book after waiting for its load. The snooze is an atomic in memory, and time comes from
 * clock and local-minute functions that the constructor replaces with the system ones when empty.
 */
#include "monitor/ReminderPolicy.h"

#include "monitor/ReminderRuleBook.h"
#include "platform/IPreferences.h"

#include <chrono>

namespace lumiq {

namespace {
// Upper bound on how long Decide blocks the worker for the rule load; once it passes, RuleOf
// answers from memory alone and Decide goes on.
constexpr std::chrono::milliseconds kRulesLoadWait{5000};
} // namespace

ReminderPolicy::ReminderPolicy(IPreferences& preferences, const ReminderRuleBook* rules, Clock clock,
                               LocalMinute localMinute)
    : m_preferences(preferences), m_rules(rules), m_clock(std::move(clock)), m_localMinute(std::move(localMinute))
{
    if (!m_clock)
        m_clock = [] {
            using namespace std::chrono;
            return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        };
    if (!m_localMinute)
        m_localMinute = LocalMinuteOfDay;
}

std::int64_t ReminderPolicy::Now() const { return m_clock(); }

QuietHours QuietHoursFrom(IPreferences& preferences)
{
    QuietHours quiet;
    quiet.enabled = preferences.Read(PREF_QUIET) != 0;
    const int from = preferences.Read(PREF_QUIET_FROM);
    const int to = preferences.Read(PREF_QUIET_TO);
    const auto inDay = [](int minute) { return minute >= 0 && minute < kMinutesPerDay; };
    // Both ends must lie inside the day, otherwise the quiet hours are turned off whatever
    // PREF_QUIET says, and the default minutes stay.
    if (inDay(from) && inDay(to)) {
        quiet.fromMinute = from;
        quiet.toMinute = to;
    } else {
        quiet.enabled = false;
    }
    return quiet;
}

QuietHours ReminderPolicy::ReadQuietHours() const
{
    if (m_preferences.Read(PREF_QUIET) == 0)
        return {}; // two reads saved at every change
    return QuietHoursFrom(m_preferences);
}

ReminderDecision ReminderPolicy::Decide(int kind, const std::string& account, bool online)
{
    ReminderInputs in;
    in.online = online;
    // Only the switch for the change's direction is read: an online change never reads kPrefOff,
    // an offline one never reads kPrefOn.
    in.globalOn = online ? m_preferences.Read(kPrefOn) != 0 : false;
    in.globalOff = online ? false : m_preferences.Read(kPrefOff) != 0;
    if (m_rules) {
        m_rules->WaitLoaded(kRulesLoadWait);
        in.rule = m_rules->RuleOf(kind, account);
    }
    in.snoozedUntilMs = SnoozedUntil();
    in.quiet = ReadQuietHours();
    in.nowMs = m_clock();
    in.localMinuteOfDay = m_localMinute(in.nowMs);
    return DecideReminder(in);
}

void ReminderPolicy::SnoozeUntil(std::optional<std::int64_t> untilMs)
{
    m_snoozedUntil.store(untilMs ? *untilMs : kNotSnoozed);
}

std::optional<std::int64_t> ReminderPolicy::SnoozedUntil() const
{
    const std::int64_t until = m_snoozedUntil.load();
    // A pause whose end has passed reads as none without resetting the stored value; only
    // SnoozeUntil replaces it.
    if (until == kNotSnoozed || until <= m_clock())
        return std::nullopt;
    return until;
}

} // namespace lumiq
