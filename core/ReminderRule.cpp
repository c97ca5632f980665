/*
 * Converts reminder rules to and from their other forms: the words scripts see, a Chinese tooltip
 * text, the command line's short words, and stored integers whose accepted ranges match the enum
 * values, 0-2 for choices and 0-1 for sound.
 */
#include "core/ReminderRule.h"

namespace lumiq {

std::string_view RuleChoiceWord(RuleChoice choice)
{
    switch (choice) {
    case RuleChoice::Remind:
        return "remind";
    case RuleChoice::Silent:
        return "silent";
    // Follow and any value outside the enum both read as follow.
    default:
        return "follow";
    }
}

// Any value other than None reads as default.
std::string_view RuleSoundWord(RuleSound sound) { return sound == RuleSound::None ? "none" : "default"; }

std::string RuleDescription(const ReminderRule& rule)
{
    const auto choice = [](RuleChoice c) {
        return c == RuleChoice::Remind ? "提醒" : c == RuleChoice::Silent ? "不提醒" : "跟随设置";
    };
    return std::string("提醒方式：上线时 ") + choice(rule.online) + "，下线时 " + choice(rule.offline) + "，声音 " +
           (rule.sound == RuleSound::None ? "无" : "默认");
}

std::optional<ReminderRule> RuleFromWord(std::string_view word, const ReminderRule& base)
{
    struct Form {
        std::string_view word;
        RuleChoice online;
        RuleChoice offline;
    };
    static constexpr Form kForms[] = {
        {"on", RuleChoice::Remind, RuleChoice::Silent},
        {"off", RuleChoice::Silent, RuleChoice::Remind},
        {"both", RuleChoice::Remind, RuleChoice::Remind},
        {"none", RuleChoice::Silent, RuleChoice::Silent},
    };
    // Checked before the table, so that it also resets sound, while each table form keeps
    // base.sound.
    if (word == "default")
        return ReminderRule{};
    for (const Form& form : kForms) {
        if (form.word == word)
            return ReminderRule{form.online, form.offline, base.sound};
    }
    return std::nullopt;
}

std::optional<ReminderRule> RuleFromStored(int online, int offline, int sound)
{
    // 0, 1 and 2 are exactly Follow, Remind and Silent, so the casts below hold only after this
    // check passes.
    const auto choice = [](int v) { return v >= 0 && v <= 2; };
    if (!choice(online) || !choice(offline) || sound < 0 || sound > 1)
        return std::nullopt;
    return ReminderRule{static_cast<RuleChoice>(online), static_cast<RuleChoice>(offline),
                        static_cast<RuleSound>(sound)};
}

} // namespace lumiq
