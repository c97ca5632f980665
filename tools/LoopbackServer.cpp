/*
 * Runs a loopback TCP listener whose accept thread hands each new socket to a LoopbackConnection
 * with a thread of its own that runs the handler. All waits poll the connection's socket together
 * with the read end of one wake pipe, and Stop() writes a byte into that pipe so every wait, both
 * in the accept loop and in the handlers, returns at once. Finished connection threads are joined
 * and their sockets closed by ReapFinished, on each accept and at Stop. A socket number is closed
 * only after its thread has been joined.
 */
#include "tools/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace lumiq {

// --- one connection ------------------------------------------------------------

// Waits for events on the socket, giving up when the server is being stopped
// (its wake pipe turns readable and stays so).
bool LoopbackConnection::Wait(short events, int timeoutMs) const
{
    // The wake pipe is polled next to the socket; it is checked first below, so a stop wins even
    // when the socket is ready too.
    pollfd fds[2] = {{m_fd, events, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // A time-out (0) or another poll error also ends the wait as false.
        if (ready <= 0 || (fds[1].revents & POLLIN))
            return false;
        // Any revents counts, POLLERR and POLLHUP included, so the caller's next recv or send is
        // the one that sees the error.
        return fds[0].revents != 0;
    }
}

bool LoopbackConnection::WaitReadable(int timeoutMs) const { return Wait(POLLIN, timeoutMs); }

bool LoopbackConnection::WaitWritable(int timeoutMs) const { return Wait(POLLOUT, timeoutMs); }

bool LoopbackConnection::Pause(std::chrono::milliseconds delay) const
{
    pollfd wake{m_wakeFd, POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + delay;
    for (;;) {
        // Recomputed after each wake-up, so an EINTR does not restart the whole delay; the cast
        // truncates, so under a millisecond left counts as done.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        int ready = ::poll(&wake, 1, int(left.count()));
        // Only the wake pipe is polled, so a ready result means the server is stopping.
        if (ready > 0)
            return false;
    }
}

ssize_t LoopbackConnection::Receive(char* buffer, std::size_t size)
{
    ssize_t got;
    do {
        got = ::recv(m_fd, buffer, size, 0);
    } while (got < 0 && errno == EINTR);
    return got;
}

bool LoopbackConnection::SendAll(std::string_view bytes, int timeoutMs)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (!WaitWritable(timeoutMs))
            return false;
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; MSG_DONTWAIT keeps a send after a
        // successful wait from blocking past a stop, and EAGAIN just goes back to the wait.
        ssize_t sent = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // A zero-byte send is treated as failure, so the loop cannot spin without progress.
        if (sent <= 0)
            return false;
        done += std::size_t(sent);
    }
    return true;
}

void LoopbackConnection::FinishRaw(int drainMs)
{
    ::shutdown(m_fd, SHUT_WR);
    char sink[4096];
    // Reads until the peer closes (recv 0), an error, drainMs without data, or a stop.
    while (WaitReadable(drainMs) && ::recv(m_fd, sink, sizeof(sink), 0) > 0) {
    }
    ::shutdown(m_fd, SHUT_RDWR);
    m_abandoned = true;
}

void LoopbackConnection::Reset()
{
    linger abortive{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
    // dup2 onto m_fd closes the socket with the zero linger above, which sends the reset, while
    // the number stays occupied by /dev/null until the reaper closes it.
    int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (placeholder >= 0) {
        ::dup2(placeholder, m_fd); // closes the socket; the number stays taken until reaped
        ::close(placeholder);
    } else {
        ::shutdown(m_fd, SHUT_RDWR);
    }
    m_abandoned = true;
}

void LoopbackConnection::HangUntilGone()
{
    // POLLRDHUP reports the peer shutting its write side; data arriving alone does not end the
    // wait, since POLLIN is not asked for.
    pollfd fds[2] = {{m_fd, POLLRDHUP, 0}, {m_wakeFd, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    ::shutdown(m_fd, SHUT_RDWR);
    m_abandoned = true;
}

// --- the server ----------------------------------------------------------------

LoopbackServer::LoopbackServer(Handler handler) : m_handler(std::move(handler)) {}

LoopbackServer::~LoopbackServer() { Stop(); }

bool LoopbackServer::Start(int port, const std::function<void(int listenFd)>& listening)
{
    std::lock_guard lock(m_runMutex);
    // A running server is known by m_listenFd being open.
    if (m_listenFd >= 0 || port < 0 || port > 65535)
        return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(std::uint16_t(port));
    socklen_t len = sizeof(addr);
    // getsockname reads back the port the kernel picked when port is 0; the pipe is made last so
    // that a failure before it leaves nothing else to close.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        // close() may change errno, so it is saved for the caller.
        int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    m_listenFd = fd;
    m_port = ntohs(addr.sin_port);
    m_accepted = 0;
    // Runs before the accept thread exists, so no connection is accepted yet.
    if (listening)
        listening(fd);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void LoopbackServer::Stop()
{
    std::lock_guard lock(m_runMutex);
    if (m_listenFd < 0)
        return;
    // The wake pipe stays readable from now on: every wait of every
    // connection (idle, hanging, streaming) returns at once.
    while (::write(m_wakePipe[1], "x", 1) < 0 && errno == EINTR) {
    }
    // The wake byte above has made the accept loop's wait return false, so the join ends.
    m_acceptThread.join();
    ReapFinished(true);
    ::close(m_listenFd);
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
    // The pipe is closed only now, after every thread that polls it has been joined.
    m_listenFd = m_wakePipe[0] = m_wakePipe[1] = -1;
    m_port = 0;
}

void LoopbackServer::AcceptLoop()
{
    // Only this wrapper's Wait is used, so the accept wait ends on a stop like any other.
    LoopbackConnection listener(m_listenFd, m_wakePipe[0]);
    while (listener.WaitReadable(-1)) {
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept, such as a client that left already, just waits again.
        if (fd < 0)
            continue;
        ++m_accepted;
        // Reaping before adopting keeps finished connections from counting against
        // kMaxConnections.
        ReapFinished(false);
        Adopt(fd);
    }
}

void LoopbackServer::Adopt(int fd)
{
    std::lock_guard lock(m_connectionsMutex);
    if (m_connections.size() >= kMaxConnections) {
        ::close(fd);
        return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto c = std::make_unique<LoopbackConnection>(fd, m_wakePipe[0]);
    LoopbackConnection* raw = c.get();
    // List nodes never move, so raw stays valid until ReapFinished joins this thread and only then
    // destroys the node.
    m_connections.push_back(std::move(c));
    raw->m_thread = std::thread([this, raw] {
        m_handler(*raw);
        ::shutdown(raw->m_fd, SHUT_RDWR);
        raw->m_done = true;
    });
}

void LoopbackServer::ReapFinished(bool all)
{
    // Finished entries are spliced out under the lock and joined outside it, so Adopt is not held
    // up by a slow join.
    std::list<std::unique_ptr<LoopbackConnection>> finished;
    {
        std::lock_guard lock(m_connectionsMutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (all || (*it)->m_done)
                finished.splice(finished.end(), m_connections, it++);
            else
                ++it;
        }
    }
    // On a stop every socket is shut down before the first join, so handlers blocked in recv or
    // send all wake together instead of one join waiting on the next.
    for (auto& c : finished) {
        if (all)
            ::shutdown(c->m_fd, SHUT_RDWR);
    }
    for (auto& c : finished) {
        if (c->m_thread.joinable())
            c->m_thread.join();
        ::close(c->m_fd);
    }
}

} // namespace lumiq
