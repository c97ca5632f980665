/*
 * LoopbackServer calls Serve for each accepted connection. Serve cuts the incoming bytes into
 * request heads and passes each one to Answer. Answer logs the head, asks the handler for a reply
 * and sends it. The request log is shared with the test thread and guarded by the mutex, while the
 * handler runs outside the lock.
 */
#include "tests/support/RawHttpServer.h"

namespace lumiq::test {

RawHttpServer::RawHttpServer(Handler handler) : m_handler(std::move(handler)) {}

// Stop runs before any member is destroyed, so no Serve loop is still using the handler or the
// log.
RawHttpServer::~RawHttpServer() { Stop(); }

bool RawHttpServer::Start() { return m_server.Start(); }

void RawHttpServer::Stop() { m_server.Stop(); }

std::string RawHttpServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(Port()); }

std::vector<RawRequest> RawHttpServer::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

RawReply RawHttpServer::Ok(const std::string& body, const std::string& extraHeaders)
{
    RawReply reply;
    // Content-Length is the body's byte count, so a 5-byte body gives "Content-Length: 5".
    // extraHeaders must end each of its own headers with CRLF, since only the blank line follows
    // it.
    reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" +
                  body;
    return reply;
}

RawReply RawHttpServer::Redirect(const std::string& location)
{
    RawReply reply;
    reply.bytes = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
    return reply;
}

// Reads requests up to their blank line (they carry no body) and answers
// each as the handler says, until the peer leaves, a reply ends the
// connection or the server stops.
void RawHttpServer::Serve(LoopbackConnection& connection)
{
    std::string pending;
    char buffer[4096];
    while (connection.WaitReadable(-1)) {
        const ssize_t got = connection.Receive(buffer, sizeof buffer);
        if (got <= 0)
            return;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t end;
        // One read can hold several pipelined heads, or only part of one. Complete heads are
        // answered in order, and the rest waits in pending for the next read.
        while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
            RawRequest request;
            request.head = pending.substr(0, end);
            pending.erase(0, end + 4);
            // The target is the text between the first two spaces: "GET /a?b HTTP/1.1" gives
            // "/a?b". A head without two spaces keeps an empty target and is still answered.
            const std::size_t space = request.head.find(' ');
            const std::size_t space2 = request.head.find(' ', space + 1);
            if (space != std::string::npos && space2 != std::string::npos)
                request.target = request.head.substr(space + 1, space2 - space - 1);
            if (!Answer(connection, request))
                return;
        }
    }
}

// Sends the reply to one request; false when the connection is to end.
bool RawHttpServer::Answer(LoopbackConnection& connection, const RawRequest& request)
{
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }
    // Called without the mutex held, so the handler may itself call Requests().
    const RawReply reply = m_handler(request);
    if (!connection.SendAll(reply.bytes, -1))
        return false;
    // later goes out only after the pause, so the client sees the response arrive in two parts.
    if (!reply.later.empty() && (!connection.Pause(reply.delay) || !connection.SendAll(reply.later, -1)))
        return false;
    if (reply.hang) {
        char sink[4096];
        // Reads and drops whatever the peer sends until it leaves, holding the connection without
        // answering.
        while (connection.WaitReadable(-1) && connection.Receive(sink, sizeof sink) > 0) {
        }
        return false;
    }
    if (reply.endless) {
        const std::string filler(16384, 'x');
        while (connection.SendAll(filler, -1)) {
        }
        return false;
    }
    return !reply.closeAfter;
}

} // namespace lumiq::test
