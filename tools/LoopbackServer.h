#pragma once
// A TCP server on 127.0.0.1 that gives each accepted connection a thread of
// its own and leaves the protocol to its handler. Stop() ends every
// connection, also idle, hanging and streaming ones: each wait below returns
// at once from then on. The handler may answer below HTTP (raw bytes, a
// reset, a hang), which is what the fake servers need it for.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace lumiq {

// One accepted connection, used only by its own thread. The server closes
// the socket after that thread has ended, so the number stays taken (and
// cannot be handed to another socket) while the handler still holds it.
class LoopbackConnection {
public:
    LoopbackConnection(int fd, int wakeFd) : m_fd(fd), m_wakeFd(wakeFd) {}

    int Fd() const { return m_fd; }
    // Wait for the socket; false on time-out or when the server stops.
    // A negative time-out waits for ever.
    bool WaitReadable(int timeoutMs) const;
    bool WaitWritable(int timeoutMs) const;
    // Waits for the whole delay; false when the server stops meanwhile.
    bool Pause(std::chrono::milliseconds delay) const;

    // One recv(), retried on EINTR; 0 when the peer has closed.
    ssize_t Receive(char* buffer, std::size_t size);
    // Sends all bytes, each wait for room up to timeoutMs; false on error,
    // time-out or stop.
    bool SendAll(std::string_view bytes, int timeoutMs);

    // Ends a raw answer: our side closes first, and what the client still
    // sends is read away so that the close does not reset data in flight.
    void FinishRaw(int drainMs);
    // Ends the connection abruptly (a reset, not an orderly close), as a
    // server that dies mid-answer does.
    void Reset();
    // Holds the connection unanswered until the client leaves or the server stops.
    void HangUntilGone();
    // True once one of the three above took the socket out of the protocol.
    bool Abandoned() const { return m_abandoned; }

private:
    friend class LoopbackServer;

    bool Wait(short events, int timeoutMs) const;

    int m_fd;
    int m_wakeFd;
    bool m_abandoned = false;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

class LoopbackServer {
public:
    using Handler = std::function<void(LoopbackConnection&)>;
    static constexpr std::size_t kMaxConnections = 256; // more at once are closed on accept

    explicit LoopbackServer(Handler handler);
    ~LoopbackServer(); // stops the server
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Listens on 127.0.0.1; port 0 picks a free one. False (errno set) when
    // the port cannot be bound, false when the server already runs.
    // listening, when given, sees the listening socket before the first
    // connection is accepted.
    bool Start(int port = 0, const std::function<void(int listenFd)>& listening = nullptr);
    // Ends every connection and returns once all its threads are gone.
    // Safe to call twice.
    void Stop();

    int Port() const { return m_port; }                    // 0 while not running
    int ConnectionsAccepted() const { return m_accepted; } // since the last Start()

private:
    void AcceptLoop();
    void Adopt(int fd);
    void ReapFinished(bool all);

    Handler m_handler;
    std::mutex m_runMutex; // serialises Start and Stop
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    std::atomic<int> m_port{0};
    std::atomic<int> m_accepted{0};
    std::thread m_acceptThread;
    std::mutex m_connectionsMutex;
    std::list<std::unique_ptr<LoopbackConnection>> m_connections;
};

} // namespace lumiq
