#pragma once
// A loopback HTTP/1.1 server for tests that must control the bytes on the
// wire: a handler maps each request to a raw response (status line, headers
// and body exactly as sent). Connections are kept open between requests, and
// the server counts them, so tests can see whether a client reuses one.

#include "tests/core/LoopbackOnly.h"
#include "tools/LoopbackServer.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace lumiq::test {

struct RawRequest {
    std::string target; // the request target as it arrived, still encoded
    std::string head;   // the request line and headers
};

struct RawReply {
    std::string bytes;       // sent as they stand
    bool closeAfter = false; // close the connection once sent
    bool hang = false;       // after bytes, send nothing more; keep the connection until the
                             // peer leaves or Stop()
    bool endless = false;    // after bytes, keep sending filler until the peer leaves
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

    bool Start(); // 127.0.0.1, a free port
    void Stop();
    int Port() const { return m_server.Port(); }
    std::string BaseUrl() const;

    int Connections() const { return m_server.ConnectionsAccepted(); }
    std::vector<RawRequest> Requests() const;

    // A complete response with a Content-Length that matches the body.
    static RawReply Ok(const std::string& body, const std::string& extraHeaders = "");
    // A 302 to location with an empty body.
    static RawReply Redirect(const std::string& location);

private:
    void Serve(LoopbackConnection& connection);
    bool Answer(LoopbackConnection& connection, const RawRequest& request);

    Handler m_handler;
    mutable std::mutex m_mutex;
    std::vector<RawRequest> m_requests;
    LoopbackServer m_server{[this](LoopbackConnection& connection) { Serve(connection); }};
};

} // namespace lumiq::test
