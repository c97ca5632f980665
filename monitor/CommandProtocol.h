#pragma once
// The line protocol on the single-instance socket between a command-line
// call and the running copy. A client sends one request line
//   "lumiq/1 <command>\n"
// and the running copy answers "ok\n" followed by the command's output
// lines (then closes, except for the two streams, which go on until the
// program ends), or "error <reason>\n" and closes. The running copy's older
// request "show\n" (or "show <token>\n") from a second start is not part of
// this protocol.
// Two commands carry an argument after a blank:
//   "snooze 30m" / "snooze 2h" / "snooze until 07:30" / "snooze off"
//   "remind KIND:ACCOUNT on|off|both|none|default" (the account in UTF-8)

#include <optional>
#include <string>

namespace lumiq {

enum class RemoteCommand { StatusText, StatusJson, Watch, Waybar, Refresh, Show, Quit, Snooze, Remind };

struct RemoteRequest {
    std::optional<RemoteCommand> command; // empty: refused, see error
    std::string error;
    std::string argument; // for Snooze and Remind
};

// A snooze's argument: for some minutes, until a local time of day, or off.
struct SnoozeArgument {
    enum class Kind { For, Until, Off };
    Kind kind = Kind::Off;
    int minutes = 0; // For: how long; Until: the local time, minutes after midnight
};

// A remind's argument: the contact and the rule's short form.
struct RemindArgument {
    int kind = 0;
    std::string account; // UTF-8
    std::string word;    // on, off, both, none, default
};

class CommandProtocol {
public:
    static constexpr int kVersion = 1;
    // A longer request line is refused without reading further.
    static constexpr std::size_t kMaxRequestLine = 256;
    static constexpr const char* kOk = "ok\n";

    // The longest snooze asked for as a duration: a week.
    static constexpr int kMaxSnoozeMinutes = 7 * 24 * 60;

    // The request line for command, "\n" included.
    static std::string RequestLine(RemoteCommand command, const std::string& argument = {});
    // Parses one request line (without its "\n"; a trailing "\r" is allowed).
    static RemoteRequest ParseRequest(const std::string& line);
    // "error <reason>\n"; line breaks in reason become blanks.
    static std::string ErrorLine(const std::string& reason);
    // Whether the command's answer goes on until the program ends.
    static bool IsStream(RemoteCommand command);
    static bool TakesArgument(RemoteCommand command);

    // "30m", "1h" (a positive count of minutes or hours up to a week),
    // "until HH:MM", "off"; nullopt for anything else.
    static std::optional<SnoozeArgument> ParseSnooze(const std::string& argument);
    // "KIND:ACCOUNT WORD", KIND 0 to 2; nullopt for anything else.
    static std::optional<RemindArgument> ParseRemind(const std::string& argument);
};

} // namespace lumiq
