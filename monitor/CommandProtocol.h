#pragma once
// The line protocol on the single-instance socket between a command-line
// call and the running copy. A client sends one request line
//   "lumiq/1 <command>\n"
// and the running copy answers "ok\n" followed by the command's output
// lines (then closes, except for the two streams, which go on until the
// program ends), or "error <reason>\n" and closes. The running copy's older
// request "show\n" (or "show <token>\n") from a second start is not part of
// this protocol.

#include <optional>
#include <string>

namespace lumiq {

enum class RemoteCommand { StatusText, StatusJson, Watch, Waybar, Refresh, Show, Quit };

struct RemoteRequest {
    std::optional<RemoteCommand> command;   // empty: refused, see error
    std::string error;
};

class CommandProtocol {
public:
    static constexpr int kVersion = 1;
    // A longer request line is refused without reading further.
    static constexpr std::size_t kMaxRequestLine = 256;
    static constexpr const char* kOk = "ok\n";

    // The request line for command, "\n" included.
    static std::string RequestLine(RemoteCommand command);
    // Parses one request line (without its "\n"; a trailing "\r" is allowed).
    static RemoteRequest ParseRequest(const std::string& line);
    // "error <reason>\n"; line breaks in reason become blanks.
    static std::string ErrorLine(const std::string& reason);
    // Whether the command's answer goes on until the program ends.
    static bool IsStream(RemoteCommand command);
};

} // namespace lumiq
