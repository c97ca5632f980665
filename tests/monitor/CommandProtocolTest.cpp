/*
 * Checks the text protocol of remote commands: every command turns into a request line and parses
 * back to the same command, malformed lines get a fixed error string and no command, and error
 * replies are forced onto one line. Request lines start with a version prefix and end in a
 * newline, which the parser expects already removed.
 */
#include "monitor/CommandProtocol.h"

#include <gtest/gtest.h>

#include <string>

namespace lumiq {
namespace {

TEST(CommandProtocolTest, EveryRequestLineParsesBackToItsCommand)
{
    for (RemoteCommand command :
         {RemoteCommand::StatusText, RemoteCommand::StatusJson, RemoteCommand::Watch, RemoteCommand::Waybar,
          RemoteCommand::Refresh, RemoteCommand::Show, RemoteCommand::Quit}) {
        std::string line = CommandProtocol::RequestLine(command);
        // rfind with position 0 only matches at the start, so this checks the line begins with the
        // version prefix.
        ASSERT_EQ(line.rfind("lumiq/1 ", 0), 0u) << line;
        ASSERT_EQ(line.back(), '\n');
        line.pop_back();
        EXPECT_EQ(CommandProtocol::ParseRequest(line).command, command) << line;
        // A trailing carriage return, as from a CRLF client, is accepted too.
        EXPECT_EQ(CommandProtocol::ParseRequest(line + "\r").command, command) << line;
    }
}

TEST(CommandProtocolTest, RefusesWhatIsNoRequestOfThisVersion)
{
    struct Case {
        std::string line;
        const char* error;
    };
    // The prefix is case-sensitive; the version must be exactly 1; after the prefix there must be
    // exactly one space and one command word. The last line is 308 characters long and is refused
    // before any command lookup.
    for (const Case& c :
         {Case{"", "not a lumiq request"}, Case{"show", "not a lumiq request"},
          Case{"LUMIQ/1 status", "not a lumiq request"}, Case{"\x01\xff garbage", "not a lumiq request"},
          Case{"lumiq/2 status", "unsupported protocol version"}, Case{"lumiq/ status", "unsupported protocol version"},
          Case{"lumiq/10 status", "unsupported protocol version"}, Case{"lumiq/1", "unknown command"},
          Case{"lumiq/1 ", "unknown command"}, Case{"lumiq/1 bogus", "unknown command"},
          Case{"lumiq/1 status extra", "unknown command"}, Case{"lumiq/1  status", "unknown command"},
          Case{"lumiq/1 " + std::string(300, 'x'), "request too long"}}) {
        const RemoteRequest request = CommandProtocol::ParseRequest(c.line);
        EXPECT_FALSE(request.command.has_value()) << c.line;
        EXPECT_EQ(request.error, c.error) << c.line;
    }
}

TEST(CommandProtocolTest, ErrorLineIsOneLine)
{
    // Each newline and carriage return becomes a space, and one newline ends the line:
    // "bad\nthing\r" gives "bad thing " plus "\n".
    EXPECT_EQ(CommandProtocol::ErrorLine("bad\nthing\r"), "error bad thing \n");
}

} // namespace
} // namespace lumiq
