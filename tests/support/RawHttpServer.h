#pragma once
// A loopback HTTP/1.1 server for tests that must control the bytes on the
// wire: a handler maps each request to a raw response (status line, headers
// and body exactly as sent). Connections are kept open between requests, and
// the server counts them, so tests can see whether a client reuses one.

#include "tests/core/LoopbackOnly.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumiq::test {

struct RawRequest {
    std::string target;  // the request target as it arrived, still encoded
    std::string head;    // the request line and headers
};

struct RawReply {
    std::string bytes;           // sent as they stand
    bool closeAfter = false;     // close the connection once sent
    bool hang = false;           // after bytes, send nothing more; keep the connection until the
                                 // peer leaves or Stop()
    bool endless = false;        // after bytes, keep sending filler until the peer leaves
    // Sent once delay has passed after bytes (before hang or endless): a
    // server that is slow with the rest of its headers.
    std::string later{};
    std::chrono::milliseconds delay{0};
};

class RawHttpServer {
public:
    using Handler = std::function<RawReply(const RawRequest&)>;

    explicit RawHttpServer(Handler handler);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    bool Start();  // 127.0.0.1, a free port
    void Stop();
    int Port() const { return m_nPort; }
    std::string BaseUrl() const;

    int Connections() const { return m_nConnections.load(); }
    std::vector<RawRequest> Requests() const;

    // A complete response with a Content-Length that matches the body.
    static RawReply Ok(const std::string& body, const std::string& extraHeaders = "");
    // A 302 to location with an empty body.
    static RawReply Redirect(const std::string& location);

private:
    void AcceptLoop();
    void Serve(int fd);
    bool WaitReadable(int fd) const;
    bool SendAll(int fd, const char* data, std::size_t size) const;
    bool Pause(std::chrono::milliseconds delay) const;

    Handler m_handler;
    int m_nListenFd = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStopping{false};
    std::atomic<int> m_nConnections{0};
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_connectionThreads;
    std::vector<RawRequest> m_requests;
};

} // namespace lumiq::test
