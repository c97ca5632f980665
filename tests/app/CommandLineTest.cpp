/*
 * Tests CommandLine::Parse with Google Test: which action a list of arguments picks, the remote
 * command and its argument, the history fields, and the single-line error for each mistake. It
 * also checks that the request line built by CommandProtocol::RequestLine parses back into the
 * same command and argument, and that the server-side parsers check the words again on their own.
 * A final test checks that the usage text names every option.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumiq {
namespace {

using Action = CommandLine::Action;

// Command defaults to StatusText and is compared only when the expected action is Remote.
struct ParseCase {
    std::vector<std::string> args;
    Action action;
    RemoteCommand command = RemoteCommand::StatusText;
};

TEST(CommandLineTest, OptionsChooseTheirCall)
{
    for (const ParseCase& c : {
             // An empty argument list starts the program.
             ParseCase{{}, Action::StartProgram},
             // Qt's own start-up options still start the program.
             ParseCase{{"-platform", "offscreen"}, Action::StartProgram},
             ParseCase{{"--style=fusion"}, Action::StartProgram},
             ParseCase{{"--status"}, Action::Remote, RemoteCommand::StatusText},
             ParseCase{{"--status", "--json"}, Action::Remote, RemoteCommand::StatusJson},
             ParseCase{{"--json", "--status"}, Action::Remote, RemoteCommand::StatusJson},
             ParseCase{{"--watch"}, Action::Remote, RemoteCommand::Watch},
             ParseCase{{"--waybar"}, Action::Remote, RemoteCommand::Waybar},
             ParseCase{{"--refresh"}, Action::Remote, RemoteCommand::Refresh},
             ParseCase{{"--show"}, Action::Remote, RemoteCommand::Show},
             ParseCase{{"--quit"}, Action::Remote, RemoteCommand::Quit},
             ParseCase{{"--help"}, Action::Help},
             ParseCase{{"-h"}, Action::Help},
             ParseCase{{"--version"}, Action::Version},
         }) {
        // The arguments joined with spaces, used only to name the failing case.
        std::string shown;
        for (const std::string& arg : c.args)
            shown += arg + ' ';
        const CommandLine line = CommandLine::Parse(c.args);
        EXPECT_EQ(line.action, c.action) << shown << line.error;
        if (c.action == Action::Remote) {
            EXPECT_EQ(line.command, c.command) << shown;
        }
    }
}

// Each mistake gives the Error action and this exact message, with no newline in it.
TEST(CommandLineTest, MistakesGiveOneLineOfError)
{
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    for (const Case& c : {
             // The last case shows that a Qt start-up option such as -platform is refused once a
             // program option has been given.
             Case{{"--bogus"}, "unknown option --bogus"},
             Case{{"-x"}, "unknown option -x"},
             Case{{"status"}, "unexpected argument status"},
             Case{{"--status", "extra"}, "unexpected argument extra"},
             Case{{"--status=1"}, "option --status takes no value"},
             Case{{"--json"}, "--json goes with --status"},
             Case{{"--watch", "--json"}, "--json goes with --status, not with --watch"},
             Case{{"--status", "--json", "--json"}, "--json given twice"},
             Case{{"--status", "--refresh"}, "one option at a time: --status and --refresh"},
             Case{{"--help", "--quit"}, "one option at a time: --help and --quit"},
             Case{{"--status", "-platform"}, "unknown option -platform"},
         }) {
        const CommandLine line = CommandLine::Parse(c.args);
        EXPECT_EQ(line.action, Action::Error) << c.error;
        EXPECT_EQ(line.error, c.error);
        EXPECT_EQ(line.error.find('\n'), std::string::npos);
    }
}

TEST(CommandLineTest, HistoryTakesAContactADateAndCsvInAnyOrder)
{
    struct Case {
        std::vector<std::string> args;
        int kind;
        const char* account;
        const char* since;
        bool csv;
    };
    for (const Case& c : {
             // The account is everything after the first colon, so "1:shop:x" gives kind 1 and
             // account "shop:x"; since stays empty when --since is missing.
             Case{{"--history", "0:10001"}, 0, "10001", "", false},
             Case{{"--history", "1:shop:x", "--csv"}, 1, "shop:x", "", true},
             Case{{"--csv", "--since", "2026-12-01", "--history", "2:ali"}, 2, "ali", "2026-12-01", true},
         }) {
        const CommandLine line = CommandLine::Parse(c.args);
        // ASSERT ends this test on a wrong action, because the history fields would mean nothing
        // then.
        ASSERT_EQ(line.action, Action::History) << c.args[1] << ' ' << line.error;
        EXPECT_EQ(line.history.kind, c.kind);
        EXPECT_EQ(line.history.account, c.account);
        EXPECT_EQ(line.history.since, c.since);
        EXPECT_EQ(line.history.csv, c.csv);
    }
    struct Mistake {
        std::vector<std::string> args;
        const char* error;
    };
    for (const Mistake& m : {
             Mistake{{"--history"}, "--history needs KIND:ACCOUNT"},
             Mistake{{"--history", "10001"}, "--history needs KIND:ACCOUNT (KIND 0, 1 or 2), not 10001"},
             Mistake{{"--history", "x:10001"}, "--history needs KIND:ACCOUNT (KIND 0, 1 or 2), not x:10001"},
             Mistake{{"--history", "0:"}, "--history needs KIND:ACCOUNT (KIND 0, 1 or 2), not 0:"},
             Mistake{{"--history", "0:1", "--since"}, "--since needs a date as YYYY-MM-DD"},
             Mistake{{"--history", "0:1", "--since", "1/12/2026"}, "--since needs a date as YYYY-MM-DD"},
             Mistake{{"--history", "0:1", "0:2"}, "unexpected argument 0:2"},
             Mistake{{"--history", "0:1", "--status"}, "not with --history: --status"},
         }) {
        const CommandLine line = CommandLine::Parse(m.args);
        EXPECT_EQ(line.action, Action::Error) << m.error;
        EXPECT_EQ(line.error, m.error);
    }
}

TEST(CommandLineTest, SnoozeAndRemindCarryTheirWordsToTheRunningCopy)
{
    struct Case {
        std::vector<std::string> args;
        RemoteCommand command;
        std::string requestLine;
    };
    for (const Case& c : {
             Case{{"--snooze", "30m"}, RemoteCommand::Snooze, "lumiq/1 snooze 30m\n"},
             Case{{"--snooze", "1h"}, RemoteCommand::Snooze, "lumiq/1 snooze 1h\n"},
             Case{{"--snooze", "until", "07:30"}, RemoteCommand::Snooze, "lumiq/1 snooze until 07:30\n"},
             Case{{"--snooze", "off"}, RemoteCommand::Snooze, "lumiq/1 snooze off\n"},
             Case{{"--remind", "0:10001", "none"}, RemoteCommand::Remind, "lumiq/1 remind 0:10001 none\n"},
             Case{{"--remind", "1:小店", "default"}, RemoteCommand::Remind, "lumiq/1 remind 1:小店 default\n"},
         }) {
        const CommandLine line = CommandLine::Parse(c.args);
        ASSERT_EQ(line.action, Action::Remote) << c.requestLine << line.error;
        EXPECT_EQ(line.command, c.command);
        EXPECT_EQ(CommandProtocol::RequestLine(line.command, line.argument), c.requestLine);
        // What the running copy reads back is what was sent.
        std::string sent = c.requestLine;
        // Drops the trailing newline, because ParseRequest takes the line without it.
        sent.pop_back();
        const RemoteRequest request = CommandProtocol::ParseRequest(sent);
        EXPECT_EQ(request.command, c.command);
        EXPECT_EQ(request.argument, line.argument);
    }
    for (const std::vector<std::string>& wrong :
         std::vector<std::vector<std::string>>{{"--snooze"},
                                               {"--snooze", "0m"},
                                               {"--snooze", "30"},
                                               {"--snooze", "8d"},
                                               {"--snooze", "169h"},
                                               {"--snooze", "until", "24:00"},
                                               {"--snooze", "until", "7:30"},
                                               {"--snooze", "until"},
                                               {"--snooze", "30m", "1h"},
                                               {"--snooze", "off", "now", "please"},
                                               {"--remind", "0:10001"},
                                               {"--remind", "3:10001", "on"},
                                               {"--remind", "10001", "on"},
                                               {"--remind", "0:", "on"},
                                               {"--remind", "0:10001", "loud"},
                                               {"--remind", "0:1", "on", "x"},
                                               {"--status", "--snooze", "30m"}}) {
        const CommandLine line = CommandLine::Parse(wrong);
        EXPECT_EQ(line.action, Action::Error) << wrong.back();
        EXPECT_EQ(line.error.find('\n'), std::string::npos);
    }
    // The running copy checks the words again: a request may come from anywhere.
    EXPECT_FALSE(CommandProtocol::ParseRequest("lumiq/1 snooze").command);
    EXPECT_FALSE(CommandProtocol::ParseRequest("lumiq/1 refresh now").command);
    // A tab in the account makes ParseRemind fail.
    EXPECT_FALSE(CommandProtocol::ParseRemind("0:a\tb on"));
    // "until 23:59" is kept as 23 × 60 + 59 = 1439 minutes, and "2h" as 120.
    EXPECT_EQ(CommandProtocol::ParseSnooze("until 23:59")->minutes, 23 * 60 + 59);
    EXPECT_EQ(CommandProtocol::ParseSnooze("2h")->minutes, 120);
    // Only the last word is the mode, so the account may contain spaces and colons.
    EXPECT_EQ(CommandProtocol::ParseRemind("2:a b:c off")->account, "a b:c");
}

TEST(CommandLineTest, UsageNamesEveryOption)
{
    const std::string usage = CommandLine::Usage("lumiq");
    // rfind at position 0 checks that the usage text begins with this line.
    EXPECT_EQ(usage.rfind("Usage: lumiq [OPTION]\n", 0), 0u);
    // "--status " with its trailing space matches the plain form on its own, apart from "--status
    // --json".
    for (const char* option : {"--status ", "--status --json", "--watch", "--waybar", "--refresh", "--show", "--quit",
                               "--help", "--version", "--history KIND:ACCOUNT", "--snooze 30m|1h|until HH:MM|off",
                               "--remind KIND:ACCOUNT on|off|both|none|default"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

} // namespace
} // namespace lumiq
