#include "tests/core/RawHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace lumiq::test {

RawHttpServer::RawHttpServer(Handler handler) : m_handler(std::move(handler)) {}

RawHttpServer::~RawHttpServer() { Stop(); }

bool RawHttpServer::Start()
{
    m_nListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_nListenFd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(m_nListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_nListenFd, 64) != 0 ||
        ::getsockname(m_nListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_nListenFd);
        m_nListenFd = -1;
        return false;
    }
    m_nPort = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

void RawHttpServer::Stop()
{
    if (m_bStopping.exchange(true))
        return;
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        threads.swap(m_connectionThreads);
    }
    for (auto& thread : threads)
        thread.join();
    if (m_nListenFd >= 0)
        ::close(m_nListenFd);
    m_nListenFd = -1;
}

std::string RawHttpServer::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_nPort);
}

std::vector<RawRequest> RawHttpServer::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

RawReply RawHttpServer::Ok(const std::string& body, const std::string& extraHeaders)
{
    RawReply reply;
    reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n" + extraHeaders + "\r\n" + body;
    return reply;
}

RawReply RawHttpServer::Redirect(const std::string& location)
{
    RawReply reply;
    reply.bytes = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
    return reply;
}

bool RawHttpServer::WaitReadable(int fd) const
{
    while (!m_bStopping.load()) {
        pollfd poller{fd, POLLIN, 0};
        const int ready = ::poll(&poller, 1, 20);
        if (ready > 0)
            return true;
        if (ready < 0)
            return false;
    }
    return false;
}

void RawHttpServer::AcceptLoop()
{
    while (WaitReadable(m_nListenFd)) {
        const int fd = ::accept4(m_nListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_nConnections;
        std::lock_guard lock(m_mutex);
        m_connectionThreads.emplace_back([this, fd] { Serve(fd); });
    }
}

bool RawHttpServer::SendAll(int fd, const char* data, std::size_t size) const
{
    while (size > 0) {
        pollfd poller{fd, POLLOUT, 0};
        const int ready = ::poll(&poller, 1, 20);
        if (m_bStopping.load() || ready < 0)
            return false;
        if (ready == 0)
            continue;
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Waits for delay; false when the server stops meanwhile.
bool RawHttpServer::Pause(std::chrono::milliseconds delay) const
{
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
        if (m_bStopping.load())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void RawHttpServer::Serve(int fd)
{
    std::string pending;
    char buffer[4096];
    bool open = true;
    while (open && WaitReadable(fd)) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t end;
        while (open && (end = pending.find("\r\n\r\n")) != std::string::npos) {
            RawRequest request;
            request.head = pending.substr(0, end);
            pending.erase(0, end + 4);
            const std::size_t space = request.head.find(' ');
            const std::size_t space2 = request.head.find(' ', space + 1);
            if (space != std::string::npos && space2 != std::string::npos)
                request.target = request.head.substr(space + 1, space2 - space - 1);
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(request);
            }
            const RawReply reply = m_handler(request);
            if (!SendAll(fd, reply.bytes.data(), reply.bytes.size()) ||
                (!reply.later.empty() &&
                 (!Pause(reply.delay) || !SendAll(fd, reply.later.data(), reply.later.size())))) {
                open = false;
            } else if (reply.hang) {
                while (WaitReadable(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
                }
                open = false;
            } else if (reply.endless) {
                const std::string filler(16384, 'x');
                while (!m_bStopping.load() && SendAll(fd, filler.data(), filler.size())) {
                }
                open = false;
            }
            if (reply.closeAfter)
                open = false;
        }
    }
    ::close(fd);
}

} // namespace lumiq::test
