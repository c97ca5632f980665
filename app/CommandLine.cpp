/*
 * Turns the arguments after the program's name into one CommandLine value: an action, plus a
 * command and argument for remote calls, a query for history, or one line of text for errors.
 * Parse checks in a fixed order. No argument, or a Qt start-up option first, starts the program.
 * Any "--history" hands the whole list to ParseHistory. "--snooze" or "--remind" must come first
 * and go to ParseWithArgument. Everything else must be a word of the option table, one at a time,
 * with "--json" allowed only beside "--status". Each failure returns at once through Error, so the
 * first problem found is the one reported.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace lumiq {
namespace {

// Qt's start-up options (QGuiApplication and QApplication), written with one
// dash or two.
bool IsQtStartupOption(std::string_view arg)
{
    // Names are kept without dashes because the comparison runs after the dashes and any "=value"
    // are stripped, so "-style=fusion" and "--platform" both match; the array size must equal the
    // number of names listed.
    static constexpr std::array<std::string_view, 18> kQtOptions{"platform",
                                                                 "platformpluginpath",
                                                                 "platformtheme",
                                                                 "plugin",
                                                                 "qwindowgeometry",
                                                                 "qwindowicon",
                                                                 "qwindowtitle",
                                                                 "display",
                                                                 "geometry",
                                                                 "style",
                                                                 "stylesheet",
                                                                 "session",
                                                                 "reverse",
                                                                 "widgetcount",
                                                                 "nograb",
                                                                 "dograb",
                                                                 "sync",
                                                                 "qmljsdebugger"};
    // A lone "-" or a word without a leading dash is no Qt option; the size test also makes arg[1]
    // readable.
    if (arg.size() < 2 || arg[0] != '-')
        return false;
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    // When there is no '=', find gives npos and substr keeps the whole rest, so "-style" and
    // "-style=x" both reduce to "style".
    arg = arg.substr(0, arg.find('='));
    return std::find(kQtOptions.begin(), kQtOptions.end(), arg) != kQtOptions.end();
}

// One row of the option table: the exact word as typed, the action it leads to, and the remote
// command it sends. The Help and Version rows carry StatusText, which Parse copies but Run never
// reads for those actions.
struct OptionWord {
    std::string_view word;
    CommandLine::Action action;
    RemoteCommand command;
};

// The "--json" row is a modifier rather than an option of its own: Parse counts it instead of
// choosing it and folds it into the command of "--status".
constexpr std::array<OptionWord, 9> kOptions{{
    {"--status", CommandLine::Action::Remote, RemoteCommand::StatusText},
    {"--watch", CommandLine::Action::Remote, RemoteCommand::Watch},
    {"--waybar", CommandLine::Action::Remote, RemoteCommand::Waybar},
    {"--refresh", CommandLine::Action::Remote, RemoteCommand::Refresh},
    {"--show", CommandLine::Action::Remote, RemoteCommand::Show},
    {"--quit", CommandLine::Action::Remote, RemoteCommand::Quit},
    {"--help", CommandLine::Action::Help, RemoteCommand::StatusText},
    {"--version", CommandLine::Action::Version, RemoteCommand::StatusText},
    {"--json", CommandLine::Action::Remote, RemoteCommand::StatusJson}, // only beside --status
}};

// Only action and error are set; every other field keeps its default.
CommandLine Error(std::string text)
{
    CommandLine line;
    line.action = CommandLine::Action::Error;
    line.error = std::move(text);
    return line;
}

// An exact, case-sensitive match, so "--status=x" finds nothing here; NameBeforeValue catches that
// form.
const OptionWord* FindOption(std::string_view arg)
{
    for (const OptionWord& option : kOptions) {
        if (arg == option.word)
            return &option;
    }
    return nullptr;
}

// An option given with a value ("--status=x"): its name, else empty.
std::string_view NameBeforeValue(std::string_view arg)
{
    // Example: "--quit=now" gives "--quit", so Parse reports that the option takes no value;
    // "--nope=1" gives an empty name and is reported as an unknown option.
    const std::size_t equals = arg.find('=');
    if (equals == std::string_view::npos || !FindOption(arg.substr(0, equals)))
        return {};
    return arg.substr(0, equals);
}

// Only the YYYY-MM-DD shape and its digits are checked; a shape-valid but impossible day such as
// "2001-99-99" passes here and is left to the local-midnight lookup in ShowHistory.
bool IsDate(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

// "KIND:ACCOUNT" with KIND a number; false when it is not that.
bool ParseContact(const std::string& arg, CommandLine::HistoryQuery& query)
{
    // The colon must sit at position 1 to 3, so KIND has one to three characters and the account
    // is not empty: "1:abc" passes, while ":abc", "1234:x" and "1:" fail. Only the digits are
    // checked here, not the value of KIND.
    const std::size_t colon = arg.find(':');
    if (colon == 0 || colon == std::string::npos || colon + 1 == arg.size() || colon > 3)
        return false;
    for (std::size_t i = 0; i < colon; ++i) {
        if (arg[i] < '0' || arg[i] > '9')
            return false;
    }
    // stoi cannot throw here, since the text is one to three decimal digits.
    query.kind = std::stoi(arg.substr(0, colon));
    query.account = arg.substr(colon + 1);
    return true;
}

// The words may come in any order, and "--history" is skipped wherever it appears. The first word
// without a leading dash is taken as the contact; a second such word, or any other dash word, is
// an error.
CommandLine ParseHistory(const std::vector<std::string>& args)
{
    CommandLine line;
    line.action = CommandLine::Action::History;
    bool contact = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--history")
            continue;
        if (arg == "--csv") {
            line.history.csv = true;
        } else if (arg == "--since") {
            if (i + 1 >= args.size() || !IsDate(args[i + 1]))
                return Error("--since needs a date as YYYY-MM-DD");
            // ++i consumes the date so the loop does not read it again as a contact. A repeated
            // --since keeps the last date, and a repeated --csv does no harm.
            line.history.since = args[++i];
        } else if (!contact && arg.rfind('-', 0) != 0) {
            if (!ParseContact(arg, line.history))
                return Error("--history needs KIND:ACCOUNT (KIND 0, 1 or 2), not " + arg);
            contact = true;
        } else {
            return Error((arg.rfind('-', 0) == 0 ? "not with --history: " : "unexpected argument ") + arg);
        }
    }
    if (!contact)
        return Error("--history needs KIND:ACCOUNT");
    return line;
}

// "--snooze 30m|1h|until HH:MM|off" and "--remind KIND:ACCOUNT MODE": the
// option first, its words after it, nothing else.
CommandLine ParseWithArgument(const std::vector<std::string>& args)
{
    // Reached only when the first word is one of the two options, so args is not empty. The words
    // after it are joined with single spaces: ["--snooze", "until", "07:30"] gives "until 07:30".
    const bool snooze = args.front() == "--snooze";
    std::string argument;
    for (std::size_t i = 1; i < args.size(); ++i)
        argument += (i > 1 ? " " : "") + args[i];
    CommandLine line;
    line.action = CommandLine::Action::Remote;
    line.command = snooze ? RemoteCommand::Snooze : RemoteCommand::Remind;
    line.argument = argument;
    // --snooze takes one or two words ("30m" or "until HH:MM"), so more than three arguments fail
    // before ParseSnooze runs; --remind needs exactly a contact and a mode. On failure, Error
    // replaces the line built above.
    if (snooze && (args.size() > 3 || !CommandProtocol::ParseSnooze(argument)))
        return Error("--snooze needs 30m, 1h (any minutes or hours up to a week), until HH:MM or off");
    if (!snooze && (args.size() != 3 || !CommandProtocol::ParseRemind(argument)))
        return Error("--remind needs KIND:ACCOUNT (KIND 0, 1 or 2) and on, off, both, none or default");
    return line;
}

} // namespace

CommandLine CommandLine::Parse(const std::vector<std::string>& args)
{
    // Only the first argument is tested: "-style fusion" starts the program, while "--status
    // -style" reaches the option table and fails as an unknown option.
    if (args.empty() || IsQtStartupOption(args.front()))
        return {};
    // History wins wherever "--history" appears, so "--status --history 0:x" fails inside
    // ParseHistory with "not with --history".
    if (std::find(args.begin(), args.end(), "--history") != args.end())
        return ParseHistory(args);
    if (args.front() == "--snooze" || args.front() == "--remind")
        return ParseWithArgument(args);
    // Reached only when neither option came first, so either one found later is out of place.
    for (const char* option : {"--snooze", "--remind"}) {
        if (std::find(args.begin(), args.end(), option) != args.end())
            return Error(std::string(option) + " goes first, alone with its words");
    }
    bool json = false;
    const OptionWord* chosen = nullptr;
    for (const std::string& arg : args) {
        // "-h" is the only short spelling the table accepts.
        const OptionWord* option = FindOption(arg == "-h" ? std::string_view("--help") : std::string_view(arg));
        if (!option) {
            const std::string_view name = NameBeforeValue(arg);
            if (!name.empty())
                return Error("option " + std::string(name) + " takes no value");
            return Error((arg.rfind('-', 0) == 0 ? "unknown option " : "unexpected argument ") + arg);
        }
        // --json is counted, not chosen; given alone it leaves chosen null, which is caught after
        // the loop.
        if (option->command == RemoteCommand::StatusJson && option->word == "--json") {
            if (json)
                return Error("--json given twice");
            json = true;
            continue;
        }
        if (chosen)
            return Error("one option at a time: " + std::string(chosen->word) + " and " + arg);
        chosen = option;
    }
    if (!chosen)
        return Error("--json goes with --status");
    // "--watch --json" is refused, while "--json --status" in either order becomes StatusJson.
    if (json && chosen->command != RemoteCommand::StatusText)
        return Error("--json goes with --status, not with " + std::string(chosen->word));
    CommandLine line;
    line.action = chosen->action;
    line.command = json ? RemoteCommand::StatusJson : chosen->command;
    return line;
}

std::string CommandLine::Usage(const std::string& program)
{
    return "Usage: " + program +
           " [OPTION]\n"
           "Without an option the program starts (one running copy per user).\n"
           "With one, it asks the running copy and prints the answer in UTF-8:\n"
           "  --status          every contact, one line each (kind, account, nickname,\n"
           "                    state), then the count online\n"
           "  --status --json   the same as one JSON object\n"
           "  --watch           the --status --json object, then one JSON line per change\n"
           "  --waybar          a panel module's JSON line, again after every change\n"
           "  --refresh         asks for a refresh pass (as F5)\n"
           "  --show            brings the main window forward\n"
           "  --quit            ends the program, as its tray menu's exit does\n"
           "  --snooze 30m|1h|until HH:MM|off\n"
           "                    pauses every reminder for a while, until a time of day,\n"
           "                    or resumes them (not kept when the program ends)\n"
           "  --remind KIND:ACCOUNT on|off|both|none|default\n"
           "                    the contact's own reminders: only coming online, only\n"
           "                    going offline, both, none, or as the settings say\n"
           "  --history KIND:ACCOUNT [--since YYYY-MM-DD] [--csv]\n"
           "                    the contact's recorded changes (KIND 0 QQ, 1 Taobao,\n"
           "                    2 Alibaba), read from the history without a running copy\n"
           "  --help            this text\n"
           "  --version         the version\n"
           "Exit status: 0 done, 1 failed, 2 bad option, 3 no running copy.\n";
}

} // namespace lumiq
