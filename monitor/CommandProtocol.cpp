#include "monitor/CommandProtocol.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lumiq {
namespace {

constexpr std::array<std::pair<RemoteCommand, const char*>, 7> kCommandWords{{
    {RemoteCommand::StatusText, "status"},
    {RemoteCommand::StatusJson, "status-json"},
    {RemoteCommand::Watch, "watch"},
    {RemoteCommand::Waybar, "waybar"},
    {RemoteCommand::Refresh, "refresh"},
    {RemoteCommand::Show, "show"},
    {RemoteCommand::Quit, "quit"},
}};

constexpr const char* kPrefix = "lumiq/";

} // namespace

std::string CommandProtocol::RequestLine(RemoteCommand command)
{
    for (const auto& [value, word] : kCommandWords) {
        if (value == command)
            return std::string(kPrefix) + std::to_string(kVersion) + ' ' + word + '\n';
    }
    return {};
}

RemoteRequest CommandProtocol::ParseRequest(const std::string& text)
{
    std::string line = text;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > kMaxRequestLine)
        return {std::nullopt, "request too long"};
    if (line.rfind(kPrefix, 0) != 0)
        return {std::nullopt, "not a lumiq request"};
    const std::size_t blank = line.find(' ');
    const std::string version = line.substr(std::char_traits<char>::length(kPrefix),
                                            blank == std::string::npos ? std::string::npos
                                                                       : blank - std::char_traits<char>::length(kPrefix));
    if (version != std::to_string(kVersion))
        return {std::nullopt, "unsupported protocol version"};
    const std::string word = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    for (const auto& [value, name] : kCommandWords) {
        if (word == name)
            return {value, {}};
    }
    return {std::nullopt, "unknown command"};
}

std::string CommandProtocol::ErrorLine(const std::string& reason)
{
    std::string text = reason;
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return "error " + text + '\n';
}

bool CommandProtocol::IsStream(RemoteCommand command)
{
    return command == RemoteCommand::Watch || command == RemoteCommand::Waybar;
}

} // namespace lumiq
