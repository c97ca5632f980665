#include "app/CZolvApp.h"
#include "app/CommandLine.h"
#include "app/CommandLineCall.h"
#include "platform/AppInfo.h"

#include <QApplication>

#include <csignal>

int main(int argc, char* argv[])
{
    // A command-line call is decided before any application object exists:
    // it never opens a window or a tray icon.
    const lumiq::CommandLine line = lumiq::CommandLine::Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (line.action != lumiq::CommandLine::Action::StartProgram) {
        std::signal(SIGPIPE, SIG_IGN); // a closed pipe ends the output, not the process by a signal
        lumiq::CommandLineCall::Io io;
        io.program = lumiq::ApplicationName();
        return lumiq::CommandLineCall::Run(line, io);
    }
    lumiq::CZolvApp theApp; // first: it reads the launcher's token before Qt takes it
    QApplication application(argc, argv);
    return theApp.Run();
}
