/*
 * Maps command names to handlers that check a ControlArguments map and then call one
 * FakeServiceServer setter each. Run looks the name up in the kCommands table and hands back the
 * handler's error text, so the HTTP control paths and the state-file loader go through the same
 * checks. LoadStateText splits a state file into lines, and RunLine turns each line into up to
 * three Run calls, online, flip and nickname, on the same server. Every handler but load checks
 * all its arguments before it changes anything.
 */
#include "tools/FakeServiceControl.h"

#include "tools/FakeServiceServer.h"
#include "tools/FakeText.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <sstream>
#include <string_view>

namespace lumiq {

std::string ControlArguments::Get(const std::string& name) const
{
    // A missing name reads as the empty string, so a caller that must tell absent from empty asks
    // Has first, as Optional does.
    auto it = values.find(name);
    return it != values.end() ? it->second : std::string();
}

namespace {

using Fault = FakeServiceServer::Fault;
using MissingTitle = FakeServiceServer::MissingTitle;

// from_chars takes an optional leading minus but no spaces or plus sign, and the whole text must
// be consumed, so "12x" and "" both give nullopt.
std::optional<int> ParseInt(const std::string& text)
{
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Any other text, including the empty string of a missing argument, gives nullopt so the caller
// can report it.
std::optional<bool> ParseBool(const std::string& text)
{
    if (text == "1" || text == "on" || text == "true" || text == "yes")
        return true;
    if (text == "0" || text == "off" || text == "false" || text == "no")
        return false;
    return std::nullopt;
}

// The checks most commands share; each returns an error text, empty when
// the argument is there.
std::string NeedAccount(const ControlArguments& a) { return a.Has("account") ? "" : "missing account"; }

std::string NeedKind(const ControlArguments& a)
{
    // The kind is checked before the account, so a command missing both reports the kind.
    return ParseInt(a.Get("kind")) ? NeedAccount(a) : "missing or bad kind";
}

// Called only after NeedKind has succeeded, which ensures the optional holds a value.
int Kind(const ControlArguments& a) { return *ParseInt(a.Get("kind")); }

std::optional<std::string> Optional(const ControlArguments& a, const char* name)
{
    // Keeps a missing argument (nullopt) apart from one given empty: the server setters erase on
    // nullopt but store an empty string.
    return a.Has(name) ? std::optional(a.Get(name)) : std::nullopt;
}

using Server = FakeServiceServer;
using Args = ControlArguments;

std::string Online(Server& server, const Args& a)
{
    // Parsed before the kind and account are checked, so a bad online value is the error reported
    // first.
    std::optional<bool> value = ParseBool(a.Get("online"));
    if (!value)
        return "online must be 1 or 0";
    if (std::string error = NeedKind(a); !error.empty())
        return error;
    server.SetOnline(Kind(a), a.Get("account"), *value);
    return "";
}

std::string Nickname(Server& server, const Args& a)
{
    if (std::string error = NeedAccount(a); !error.empty())
        return error;
    // A nickname given, even empty, is stored; with no nickname argument the stored one is
    // removed.
    if (a.Has("nickname"))
        server.SetNickname(a.Get("account"), a.Get("nickname"));
    else
        server.ClearNickname(a.Get("account"));
    return "";
}

std::string SetMissingTitle(Server& server, const Args& a)
{
    std::string mode = a.Get("mode");
    if (mode != "empty" && mode != "absent")
        return "mode must be empty or absent";
    server.SetMissingTitle(mode == "empty" ? MissingTitle::Empty : MissingTitle::Absent);
    return "";
}

// kind=feed sets the fault of the account's feed path.
std::string SetFault(Server& server, const Args& a)
{
    std::optional<Fault> fault = Server::FaultFromName(a.Get("fault"));
    if (!fault)
        return "unknown fault";
    // With kind=feed the fault goes to the feed map keyed by the account alone; otherwise the kind
    // must be numeric and the key is kind plus account.
    bool feed = a.Get("kind") == "feed";
    if (std::string error = feed ? NeedAccount(a) : NeedKind(a); !error.empty())
        return error;
    if (feed)
        server.SetFeedFault(a.Get("account"), *fault);
    else
        server.SetFault(Kind(a), a.Get("account"), *fault);
    return "";
}

std::string DeclaredLength(Server& server, const Args& a)
{
    if (std::string error = NeedAccount(a); !error.empty())
        return error;
    // Without a value the declared length is erased, and the status answer falls back to the real
    // image size.
    server.SetDeclaredLength(a.Get("account"), Optional(a, "value"));
    return "";
}

std::string Redirect(Server& server, const Args& a)
{
    if (std::string error = NeedKind(a); !error.empty())
        return error;
    // Without a path the redirect is erased, and the status answer falls back to the default image
    // path.
    server.SetRedirectTarget(Kind(a), a.Get("account"), Optional(a, "path"));
    return "";
}

std::string FeedBody(Server& server, const Args& a)
{
    if (std::string error = NeedAccount(a); !error.empty())
        return error;
    // Only the presence of clear counts; its value is never read.
    if (a.Has("clear"))
        server.ClearFeedBody(a.Get("account"));
    else
        server.SetFeedBody(a.Get("account"), a.body);
    return "";
}

std::string Flip(Server& server, const Args& a)
{
    if (std::string error = NeedKind(a); !error.empty())
        return error;
    // A missing flips argument means true, so naming just the kind and account turns flipping on;
    // a present but unreadable value is an error.
    std::optional<bool> value = a.Has("flips") ? ParseBool(a.Get("flips")) : true;
    if (!value)
        return "flips must be 1 or 0";
    server.SetFlips(Kind(a), a.Get("account"), *value);
    return "";
}

std::string FlipNow(Server& server, const Args&)
{
    server.FlipNow();
    return "";
}

std::string Scenario(Server& server, const Args& a)
{
    std::optional<bool> on = ParseBool(a.Get("on"));
    // min and max default to 20000 and 40000 ms; min=50000 alone is refused, because max then
    // defaults to 40000, below min.
    std::optional<int> minMs = a.Has("min") ? ParseInt(a.Get("min")) : 20000;
    std::optional<int> maxMs = a.Has("max") ? ParseInt(a.Get("max")) : 40000;
    if (!on || !minMs || !maxMs || *minMs < 0 || *maxMs < *minMs)
        return "need on=1|0 and 0 <= min <= max (milliseconds)";
    if (*on)
        server.StartScenario(std::chrono::milliseconds(*minMs), std::chrono::milliseconds(*maxMs));
    else
        server.StopScenario();
    return "";
}

std::string Reset(Server& server, const Args&)
{
    server.ResetState();
    return "";
}

std::string Load(Server& server, const Args& a)
{
    std::string error;
    // The loader sets the error text only when a line fails, so an empty return means every line
    // was applied.
    server.LoadStateText(a.body, error);
    return error;
}

std::string ClearRequests(Server& server, const Args&)
{
    server.ClearRequests();
    return "";
}

// A name paired with a plain function pointer, which lets the table below be constexpr.
struct Command {
    std::string_view name;
    std::string (*run)(Server&, const Args&);
};

constexpr Command kCommands[] = {
    {"online", Online},                 // kind, account, online=1|0
    {"nickname", Nickname},             // account[, nickname]: without one, clears it
    {"missing-title", SetMissingTitle}, // mode=empty|absent
    {"fault", SetFault},                // kind (or "feed"), account, fault=NAME
    {"length", DeclaredLength},         // account[, value]: without one, the size follows the state
    {"redirect", Redirect},             // kind, account[, path]: without one, the target follows the state
    {"feed", FeedBody},                 // account, the body as the feed document; clear removes it
    {"flip", Flip},                     // kind, account[, flips=1|0]
    {"flip-now", FlipNow},
    {"scenario", Scenario}, // on=1|0[, min, max in milliseconds]
    {"reset", Reset},
    {"load", Load}, // the body as state-file text
    {"clear-requests", ClearRequests},
};

// A linear search in table order; the first entry with the name wins.
const Command* Find(std::string_view name)
{
    for (const Command& command : kCommands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

} // namespace

bool FakeServiceControl::IsCommand(const std::string& name) { return Find(name) != nullptr; }

std::string FakeServiceControl::Run(const std::string& name, const ControlArguments& arguments)
{
    const Command* command = Find(name);
    // An unknown name gives kUnknownCommand, which the server's control path turns into a 404.
    return command ? command->run(m_server, arguments) : kUnknownCommand;
}

bool FakeServiceControl::LoadStateText(const std::string& text, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    // Lines are counted from 1 for the error text; getline also reads a last line with no newline.
    for (int number = 1; std::getline(lines, line); ++number) {
        // Drops the CR of CRLF line ends, so "on\r" still reads as "on".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (std::string why = RunLine(line); !why.empty()) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

// Turns one state-file line into commands; returns an error text, empty
// on success and for blank and comment lines.
std::string FakeServiceControl::RunLine(const std::string& line)
{
    std::istringstream fields(line);
    std::string first, account, state;
    // A line with no field at all, or whose first field starts with '#', is skipped; first[0]
    // exists, since a successful >> never yields an empty string.
    if (!(fields >> first) || first[0] == '#')
        return "";
    if (first == "missing-title") {
        std::string mode;
        fields >> mode;
        // The mode is passed even when it is missing, and SetMissingTitle then rejects the empty
        // text.
        std::string error = Run(first, {{{"mode", mode}}});
        return error.empty() ? "" : first + ": " + error;
    }
    // The kind only has to be an integer here; its range is not checked, so "7 x on" passes this
    // step.
    if (!ParseInt(first))
        return "expected a kind (0, 1, 2) or missing-title";
    if (!(fields >> account >> state))
        return "expected KIND ACCOUNT on|off[,flip] [NICKNAME]";
    // The account is converted to GBK first and percent-decoded afterwards, so %XX escapes can
    // give bytes that no UTF-8 text would convert to.
    std::optional<std::string> gbk = fake::Utf8ToGbk(account);
    if (!gbk)
        return "the account is no UTF-8 text with a GBK form";
    // The suffix needs text before it: "on,flip" (7 characters) becomes "on", while ",flip" alone
    // (5) stays whole and fails the on/off check.
    bool flips = state.size() > 5 && state.ends_with(",flip");
    if (flips)
        state.resize(state.size() - 5);
    if (state != "on" && state != "off")
        return "the state must be on or off, optionally followed by ,flip";
    std::string nickname;
    // The rest of the line after leading whitespace is the nickname, inner spaces included;
    // trailing spaces and tabs are trimmed below.
    std::getline(fields >> std::ws, nickname);
    while (!nickname.empty() && (nickname.back() == ' ' || nickname.back() == '\t'))
        nickname.pop_back();
    std::string decoded = fake::PercentDecode(*gbk);
    // online, flip and nickname run in that order, each only if the previous one succeeded; flip
    // always runs, so a line without ",flip" turns flipping off for that key.
    std::string error = Run("online", {{{"kind", first}, {"account", decoded}, {"online", state}}});
    if (error.empty())
        error = Run("flip", {{{"kind", first}, {"account", decoded}, {"flips", flips ? "1" : "0"}}});
    if (error.empty() && !nickname.empty())
        error = Run("nickname", {{{"account", decoded}, {"nickname", nickname}}});
    return error;
}

} // namespace lumiq
