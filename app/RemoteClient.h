#pragma once
// The client side of a command-line call: sends one request to the running
// copy over its local socket and copies the answer to an output descriptor.
// Plain POSIX sockets, no Qt: a command-line call makes no application
// object, no window and no tray icon.

#include "monitor/CommandProtocol.h"

#include <string>
#include <vector>

namespace lumiq {

class RemoteClient {
public:
    enum class Outcome {
        Done,          // the running copy answered "ok" and its answer was copied
        NoRunningCopy, // no socket at any of the paths has a listener
        Refused,       // the running copy answered "error ..." (see Error())
        Failed,        // the connection broke or timed out before an answer
    };

    // socketPaths: where the running copy may listen, tried in order.
    // answerTimeoutMs: how long a quiet connection is waited for; streams
    // wait without end once "ok" came.
    explicit RemoteClient(std::vector<std::string> socketPaths, int answerTimeoutMs = 30000);

    // Runs command, writing the answer after "ok" to outFd as it arrives.
    // A stream ends when the running copy closes (the program ended) or
    // outFd's reader goes away; both count as Done.
    Outcome Run(RemoteCommand command, int outFd, const std::string& argument = {});
    const std::string& Error() const { return m_error; }

private:
    int Connect();
    bool ReadStatusLine(int fd, std::string& rest);
    Outcome CopyAnswer(int fd, int outFd, bool stream, std::string pending);

    std::vector<std::string> m_socketPaths;
    int m_answerTimeoutMs;
    std::string m_error;
};

} // namespace lumiq
