#pragma once
// Carries out a command-line call (anything but starting the program):
// help, version, or one request to the running copy. Writes to the given
// descriptors only; makes no application object and no window.

#include "app/CommandLine.h"

#include <string>
#include <vector>

namespace lumiq {

class CommandLineCall {
public:
    struct Io {
        int out = 1;
        int err = 2;
        std::string program = "lumiq";        // the name shown in messages
        std::vector<std::string> socketPaths; // empty: the running copy's own
    };

    // Returns the process's exit code.
    static int Run(const CommandLine& line, const Io& io);

private:
    static int RunRemote(RemoteCommand command, const std::string& argument, const Io& io);
    static int ShowStoredList(RemoteCommand command, const Io& io);
    static int ShowHistory(const CommandLine::HistoryQuery& query, const Io& io);
};

} // namespace lumiq
