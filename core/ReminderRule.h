#pragma once
// A contact's own reminder rule: for each direction of change whether it
// follows the global switches ("on"/"off"), is always reminded or never,
// and whether its reminders play the sound. The default rule changes
// nothing: a contact with it is reminded exactly as the switches say.

#include <optional>
#include <string>
#include <string_view>

namespace lumiq {

enum class RuleChoice { Follow = 0, Remind = 1, Silent = 2 };
enum class RuleSound { Default = 0, None = 1 };

struct ReminderRule {
    RuleChoice online = RuleChoice::Follow;
    RuleChoice offline = RuleChoice::Follow;
    RuleSound sound = RuleSound::Default;

    bool IsDefault() const
    {
        return online == RuleChoice::Follow && offline == RuleChoice::Follow && sound == RuleSound::Default;
    }
    friend bool operator==(const ReminderRule&, const ReminderRule&) = default;
};

// "follow" / "remind" / "silent", and "default" / "none": the words scripts see.
std::string_view RuleChoiceWord(RuleChoice choice);
std::string_view RuleSoundWord(RuleSound sound);

// The rule in words for the list's tooltip (UTF-8), e.g.
// "提醒方式：上线时 不提醒，下线时 跟随设置，声音 无".
std::string RuleDescription(const ReminderRule& rule);

// The command line's short forms: "on" (online only), "off" (offline only),
// "both", "none", "default" (follow the switches). sound is kept from base,
// except that "default" gives the default rule as a whole.
std::optional<ReminderRule> RuleFromWord(std::string_view word, const ReminderRule& base);

// Stored integers back to a rule; nullopt when a value is out of range.
std::optional<ReminderRule> RuleFromStored(int online, int offline, int sound);

} // namespace lumiq
