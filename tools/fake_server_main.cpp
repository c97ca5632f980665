// lumiq-fake-server: the fake service server as a program.
//   lumiq-fake-server [--port N] [--state FILE] [--scenario]
// Prints "port N" first, then serves until SIGINT or SIGTERM.

#include "tools/FakeServiceServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--port N] [--state FILE] [--scenario]\n", program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int port = 0;
    std::string stateFile;
    bool scenario = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 0 || value > 65535)
                return Usage(argv[0]);
            port = int(value);
        } else if (arg == "--state" && i + 1 < argc) {
            stateFile = argv[++i];
        } else if (arg == "--scenario") {
            scenario = true;
        } else {
            return Usage(argv[0]);
        }
    }

    // Block the stop signals before any thread starts, so that only
    // sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    lumiq::FakeServiceServer server;
    std::string error;
    if (!stateFile.empty() && !server.LoadStateFile(stateFile, error)) {
        std::fprintf(stderr, "%s: %s\n", stateFile.c_str(), error.c_str());
        return 1;
    }
    if (!server.Start(port)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
        return 1;
    }
    // The scenario runs before the port is told: a client that changes it
    // through the control path at once must find it started, not have it
    // restarted with the default schedule behind its back.
    if (scenario)
        server.StartScenario();
    std::printf("port %d\n", server.Port());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
    return 0;
}
