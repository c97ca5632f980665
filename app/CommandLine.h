#pragma once
// The program's options. Without any, it starts as always (one running copy
// per user, window and tray). With one, it is a short command that talks to
// the running copy through the single-instance socket and never opens a
// window. Qt's own start-up options (-platform, -style ...) as the first
// argument still start the program, as they always did.

#include "monitor/CommandProtocol.h"

#include <string>
#include <vector>

namespace lumiq {

struct CommandLine {
    enum class Action { StartProgram, Help, Version, Remote, History, Error };

    // --history KIND:ACCOUNT [--since YYYY-MM-DD] [--csv]
    struct HistoryQuery {
        int kind = 0;
        std::string account;
        std::string since; // YYYY-MM-DD (local), empty: all
        bool csv = false;
    };

    Action action = Action::StartProgram;
    RemoteCommand command = RemoteCommand::StatusText; // for Remote
    std::string argument;                              // for Remote: the request's argument
    HistoryQuery history;                              // for History
    std::string error;                                 // for Error: one line, no "\n"

    // Exit codes of a command-line call.
    static constexpr int kExitOk = 0;
    static constexpr int kExitFailed = 1;
    static constexpr int kExitUsage = 2;
    static constexpr int kExitNoRunningCopy = 3;

    // args: the arguments after the program's name.
    static CommandLine Parse(const std::vector<std::string>& args);
    // The usage text, lines ending with "\n"; program: the name to show.
    static std::string Usage(const std::string& program);
};

} // namespace lumiq
