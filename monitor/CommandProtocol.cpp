/*
 * Builds and parses the request lines of the single-instance socket protocol. RequestLine and
 * ParseRequest share the command-word table and the "lumiq/" prefix, so a line built by one is
 * read back by the other. ParseRequest only splits off a command's argument; the caller then hands
 * it to ParseSnooze or ParseRemind for their own checks. ErrorLine and IsStream shape the answer
 * side, and no function keeps state.
 */
#include "monitor/CommandProtocol.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace lumiq {
namespace {

// Read in both directions; ParseRequest compares whole words for commands without argument, so
// "status" never matches "status-json" whatever their order here.
constexpr std::array<std::pair<RemoteCommand, const char*>, 9> kCommandWords{{
    {RemoteCommand::StatusText, "status"},
    {RemoteCommand::StatusJson, "status-json"},
    {RemoteCommand::Watch, "watch"},
    {RemoteCommand::Waybar, "waybar"},
    {RemoteCommand::Refresh, "refresh"},
    {RemoteCommand::Show, "show"},
    {RemoteCommand::Quit, "quit"},
    {RemoteCommand::Snooze, "snooze"},
    {RemoteCommand::Remind, "remind"},
}};

// A decimal number of at most digits digits; nullopt otherwise.
std::optional<int> Number(std::string_view text, std::size_t digits)
{
    // The digit bound keeps the value small: five digits give at most 99999, and even as hours
    // 99999 * 60 stays well inside int.
    if (text.empty() || text.size() > digits)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

const std::array<std::string_view, 5> kRemindWords{"on", "off", "both", "none", "default"};

constexpr const char* kPrefix = "lumiq/";

} // namespace

// Example: Snooze with "30m" gives "lumiq/1 snooze 30m\n"; for a command without argument the
// argument is dropped. A value missing from the table gives an empty string.
std::string CommandProtocol::RequestLine(RemoteCommand command, const std::string& argument)
{
    for (const auto& [value, word] : kCommandWords) {
        if (value == command)
            return std::string(kPrefix) + std::to_string(kVersion) + ' ' + word +
                   (TakesArgument(command) ? ' ' + argument : std::string()) + '\n';
    }
    return {};
}

bool CommandProtocol::TakesArgument(RemoteCommand command)
{
    return command == RemoteCommand::Snooze || command == RemoteCommand::Remind;
}

std::optional<SnoozeArgument> CommandProtocol::ParseSnooze(const std::string& argument)
{
    const std::string_view text(argument);
    if (text == "off")
        return SnoozeArgument{SnoozeArgument::Kind::Off, 0};
    // Example: "until 07:30" gives 7 * 60 + 30 = 450; "until 7:30" is refused by the length check.
    if (text.rfind("until ", 0) == 0) {
        const std::string_view time = text.substr(6);
        if (time.size() != 5 || time[2] != ':')
            return std::nullopt;
        const std::optional<int> hour = Number(time.substr(0, 2), 2);
        const std::optional<int> minute = Number(time.substr(3, 2), 2);
        if (!hour || !minute || *hour > 23 || *minute > 59)
            return std::nullopt;
        return SnoozeArgument{SnoozeArgument::Kind::Until, *hour * 60 + *minute};
    }
    // Otherwise a count and a unit: "2h" gives 120; "0m", or a count that is not digits (minutes
    // left at 0), is refused.
    if (text.size() < 2 || (text.back() != 'm' && text.back() != 'h'))
        return std::nullopt;
    const std::optional<int> count = Number(text.substr(0, text.size() - 1), 5);
    const int minutes = count ? *count * (text.back() == 'h' ? 60 : 1) : 0;
    if (minutes <= 0 || minutes > kMaxSnoozeMinutes)
        return std::nullopt;
    return SnoozeArgument{SnoozeArgument::Kind::For, minutes};
}

std::optional<RemindArgument> CommandProtocol::ParseRemind(const std::string& argument)
{
    // The account lies between the first colon and the last blank, so it may hold blanks or
    // colons: "1:a b on" gives kind 1, account "a b", word "on".
    const std::size_t blank = argument.rfind(' ');
    const std::size_t colon = argument.find(':');
    if (blank == std::string::npos || colon == std::string::npos || colon > blank)
        return std::nullopt;
    const std::optional<int> kind = Number(std::string_view(argument).substr(0, colon), 1);
    RemindArgument remind{kind.value_or(-1), argument.substr(colon + 1, blank - colon - 1), argument.substr(blank + 1)};
    // Compared unsigned, so UTF-8 bytes of 0x80 and up pass; only ASCII control bytes and DEL
    // refuse the account.
    const bool control = std::any_of(remind.account.begin(), remind.account.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    if (!kind || *kind > 2 || remind.account.empty() || control ||
        std::find(kRemindWords.begin(), kRemindWords.end(), remind.word) == kRemindWords.end())
        return std::nullopt;
    return remind;
}

RemoteRequest CommandProtocol::ParseRequest(const std::string& text)
{
    std::string line = text;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > kMaxRequestLine)
        return {std::nullopt, "request too long", {}};
    if (line.rfind(kPrefix, 0) != 0)
        return {std::nullopt, "not a lumiq request", {}};
    // Example: "lumiq/1 watch" gives version "1" and word "watch"; without a blank the whole rest
    // is the version and the word stays empty, which no command matches.
    const std::size_t blank = line.find(' ');
    const std::string version = line.substr(
        std::char_traits<char>::length(kPrefix),
        blank == std::string::npos ? std::string::npos : blank - std::char_traits<char>::length(kPrefix));
    if (version != std::to_string(kVersion))
        return {std::nullopt, "unsupported protocol version", {}};
    const std::string word = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    for (const auto& [value, name] : kCommandWords) {
        if (word == name && !TakesArgument(value))
            return {value, {}, {}};
        const std::size_t length = std::char_traits<char>::length(name);
        // A command with argument needs its name, one blank and at least one more character; a
        // bare "snooze" or "snooze " falls through to "unknown command".
        if (TakesArgument(value) && word.size() > length + 1 && word.compare(0, length, name) == 0 &&
            word[length] == ' ')
            return {value, {}, word.substr(length + 1)};
    }
    return {std::nullopt, "unknown command", {}};
}

std::string CommandProtocol::ErrorLine(const std::string& reason)
{
    std::string text = reason;
    // Keeps the answer one line, so a client reading up to "\n" gets the whole reason.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return "error " + text + '\n';
}

bool CommandProtocol::IsStream(RemoteCommand command)
{
    return command == RemoteCommand::Watch || command == RemoteCommand::Waybar;
}

} // namespace lumiq
