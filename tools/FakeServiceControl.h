#pragma once
// The named commands that change a running FakeServiceServer: one table,
// served by the server's control paths (POST /_control/NAME?ARGS) and used
// by the state-file loader, which turns each line into commands.

#include <map>
#include <string>

namespace lumiq {

class FakeServiceServer;

// The arguments of one command. The account is already in the bytes the
// client sends (GBK), the body is the request body ("feed", "load").
struct ControlArguments {
    std::map<std::string, std::string> values;
    std::string body{};

    bool Has(const std::string& name) const { return values.count(name) != 0; }
    std::string Get(const std::string& name) const;
};

class FakeServiceControl {
public:
    static constexpr const char* kUnknownCommand = "unknown control";

    explicit FakeServiceControl(FakeServiceServer& server) : m_server(server) {}

    static bool IsCommand(const std::string& name);
    // Applies one command; returns an error text, empty on success, and
    // kUnknownCommand for a name not in the table.
    std::string Run(const std::string& name, const ControlArguments& arguments);

    // Reads lines "KIND ACCOUNT on|off[,flip] [NICKNAME]" and
    // "missing-title empty|absent" (UTF-8; '#' starts a comment line).
    // False (with error set to "line N: ...") at the first malformed line;
    // the lines before it have been applied.
    bool LoadStateText(const std::string& text, std::string& error);

private:
    std::string RunLine(const std::string& line);

    FakeServiceServer& m_server;
};

} // namespace lumiq
