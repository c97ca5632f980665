/*
 * Connects to the running copy's local socket, writes one request line, reads the status line and
 * then copies the rest of the answer to the output descriptor. Run drives these steps in order.
 * ReadStatusLine hands any bytes read past the status line to CopyAnswer. m_error keeps the text
 * of the last failure or refusal, and Descriptor closes the socket on every return path.
 */
#include "app/RemoteClient.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumiq {
namespace {

// Owns one descriptor and closes it when destroyed. Negative values, such as a failed Connect, are
// never closed. Copying is deleted so the descriptor is closed only once.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Writes all of text; false when the reader is gone or another error occurs.
bool WriteAll(int fd, const char* text, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL keeps a vanished socket reader from raising SIGPIPE. send fails with
        // ENOTSOCK when fd is a pipe or file, such as outFd, and those go through write instead.
        const ssize_t n = ::send(fd, text, size, MSG_NOSIGNAL);
        const ssize_t m = n < 0 && errno == ENOTSOCK ? ::write(fd, text, size) : n;
        // An interrupted call is simply retried.
        if (m < 0 && errno == EINTR)
            continue;
        // Zero bytes written counts as failure, so the loop cannot spin forever.
        if (m <= 0)
            return false;
        text += m;
        size -= static_cast<std::size_t>(m);
    }
    return true;
}

} // namespace

RemoteClient::RemoteClient(std::vector<std::string> socketPaths, int answerTimeoutMs)
    : m_socketPaths(std::move(socketPaths)), m_answerTimeoutMs(answerTimeoutMs)
{}

int RemoteClient::Connect()
{
    for (const std::string& path : m_socketPaths) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Paths that are empty, or too long for sun_path together with the terminating zero, are
        // skipped. The memcpy below copies that zero as well.
        if (path.empty() || path.size() >= sizeof address.sun_path)
            continue;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // If no socket can be created at all, the search stops, and Run reports NoRunningCopy.
        if (fd < 0)
            return -1;
        // On success the caller takes the open descriptor.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        ::close(fd); // no file, or a file left by a copy that is gone
    }
    return -1;
}

RemoteClient::Outcome RemoteClient::Run(RemoteCommand command, int outFd, const std::string& argument)
{
    Descriptor socket(Connect());
    if (socket.Get() < 0)
        return Outcome::NoRunningCopy;
    const std::string request = CommandProtocol::RequestLine(command, argument);
    if (!WriteAll(socket.Get(), request.data(), request.size())) {
        m_error = "the running copy closed the connection";
        return Outcome::Failed;
    }
    std::string rest;
    if (!ReadStatusLine(socket.Get(), rest)) {
        // Only a status line beginning with "error " is a refusal. Those six characters are
        // removed, so Error() holds the running copy's reason. Timeouts, closed connections and
        // any other line count as Failed.
        if (m_error.rfind("error ", 0) != 0)
            return Outcome::Failed;
        m_error.erase(0, 6);
        return Outcome::Refused;
    }
    // rest carries the answer's first bytes when they arrived together with the status line.
    return CopyAnswer(socket.Get(), outFd, CommandProtocol::IsStream(command), std::move(rest));
}

// Reads up to the first "\n"; true for "ok". Bytes after the line go to rest.
bool RemoteClient::ReadStatusLine(int fd, std::string& rest)
{
    std::string line;
    char buffer[4096];
    for (;;) {
        // The buffered text is checked before every wait, so a line that is already complete ends
        // the loop without reading again.
        const std::size_t end = line.find('\n');
        if (end != std::string::npos) {
            rest = line.substr(end + 1);
            line.resize(end);
            if (line == "ok")
                return true;
            m_error = line;
            return false;
        }
        pollfd wait{fd, POLLIN, 0};
        // The timeout applies to each wait separately, not to the whole line.
        const int ready = ::poll(&wait, 1, m_answerTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            m_error = "the running copy did not answer";
            return false;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A status line that grows past kMaxRequestLine without a newline is treated like a broken
        // connection.
        if (n <= 0 || line.size() > CommandProtocol::kMaxRequestLine) {
            m_error = "the running copy closed the connection";
            return false;
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
}

RemoteClient::Outcome RemoteClient::CopyAnswer(int fd, int outFd, bool stream, std::string pending)
{
    // A failing write means the output's reader has gone, which counts as Done rather than Failed.
    if (!WriteAll(outFd, pending.data(), pending.size()))
        return Outcome::Done; // nobody reads any more
    char buffer[16384];
    for (;;) {
        // The output is watched too: a panel that closes its pipe ends a
        // stream even while nothing changes.
        pollfd waits[2] = {{fd, POLLIN, 0}, {outFd, 0, 0}};
        // Streams wait for data without end, while other answers fail after m_answerTimeoutMs of
        // silence. With no events requested for outFd, poll reports only its error and hang-up
        // states.
        const int ready = ::poll(waits, 2, stream ? -1 : m_answerTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            m_error = "the running copy did not finish its answer";
            return Outcome::Failed;
        }
        // A hang-up on outFd is checked before reading, so a closed panel ends even an idle stream
        // at once.
        if (ready < 0 || (waits[1].revents & (POLLERR | POLLHUP | POLLNVAL)))
            return Outcome::Done;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_error = std::strerror(errno);
            return Outcome::Failed;
        }
        // End of file means the running copy finished its answer or closed.
        if (n == 0)
            return Outcome::Done; // the answer or the program ended
        if (!WriteAll(outFd, buffer, static_cast<std::size_t>(n)))
            return Outcome::Done;
    }
}

} // namespace lumiq
