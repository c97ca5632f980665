#pragma once
// Two small clients for testing the fake service server: libcurl for what a
// real client sees, and a raw socket for what it cannot show (partial
// headers, huge headers, the exact bytes of an answer).

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <string>

namespace lumiq::test {

struct CurlAnswer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string effectiveUrl;
    curl_off_t contentLength = -1; // -1 when the final answer declared none
    std::string headers;           // of every answer, redirects included
    std::string body;
    long connectsMade = 0;
};

// One GET (or HEAD) through libcurl; the handle may be reused to test
// keep-alive. Bodies beyond maxBody end the transfer (CURLE_WRITE_ERROR).
inline CurlAnswer CurlGet(const std::string& url, bool follow = true, CURL* reuse = nullptr,
                          std::size_t maxBody = 1 << 20, bool head = false)
{
    struct Sink {
        std::string* text;
        std::size_t max;
    };
    CurlAnswer answer;
    CURL* curl = reuse ? reuse : curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, head ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "lumiq-test");
    auto write = +[](char* data, size_t size, size_t count, void* user) -> size_t {
        auto* sink = static_cast<Sink*>(user);
        if (sink->text->size() >= sink->max)
            return 0;
        sink->text->append(data, size * count);
        return size * count;
    };
    Sink bodySink{&answer.body, maxBody}, headerSink{&answer.headers, std::size_t(16) << 20};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bodySink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, write);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headerSink);
    answer.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        answer.effectiveUrl = effective;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &answer.contentLength);
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &answer.connectsMade);
    if (!reuse)
        curl_easy_cleanup(curl);
    return answer;
}

// A POST through libcurl; returns the status code (0 when no answer).
inline long CurlPost(const std::string& url, const std::string& body = "", std::string* answerBody = nullptr)
{
    CURL* curl = curl_easy_init();
    std::string text;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) {
            static_cast<std::string*>(user)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &text);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (answerBody)
        *answerBody = text;
    return status;
}

// A connected loopback socket that sends bytes and reads back what comes.
class RawConnection {
public:
    explicit RawConnection(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(std::uint16_t(port));
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawConnection() { Close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool Send(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t sent = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            done += std::size_t(sent);
        }
        return true;
    }

    // Reads until the peer closes, maxBytes have come, or nothing arrives
    // for quietMs. closed tells which of these ended it.
    std::string Receive(int quietMs, std::size_t maxBytes, bool& closed)
    {
        std::string out;
        closed = false;
        char buf[65536];
        while (out.size() < maxBytes) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, quietMs) <= 0)
                return out;
            ssize_t got = ::recv(m_fd, buf, sizeof(buf), 0);
            if (got <= 0) {
                closed = true;
                return out;
            }
            out.append(buf, std::size_t(got));
        }
        return out;
    }

    // Reads until the header block has ended (or the peer closed).
    std::string ReceiveHead(int quietMs, bool& closed)
    {
        std::string out;
        closed = false;
        char c;
        while (out.find("\r\n\r\n") == std::string::npos) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, quietMs) <= 0)
                return out;
            if (::recv(m_fd, &c, 1, 0) <= 0) {
                closed = true;
                return out;
            }
            out += c;
        }
        return out;
    }

private:
    int m_fd = -1;
};

// One whole request over a fresh connection, until the server closes it.
inline std::string RawExchange(int port, const std::string& request, std::size_t maxBytes = 8 << 20, int quietMs = 3000)
{
    RawConnection c(port);
    if (!c.Send(request))
        return {};
    bool closed = false;
    return c.Receive(quietMs, maxBytes, closed);
}

inline std::string HeaderValue(const std::string& head, const std::string& name)
{
    std::string lowerHead, lowerName = "\r\n" + name + ":";
    for (char c : head)
        lowerHead += char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : lowerName)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    std::size_t pos = lowerHead.rfind(lowerName);
    if (pos == std::string::npos)
        return {};
    pos += lowerName.size();
    std::size_t end = head.find("\r\n", pos);
    std::string value = head.substr(pos, end - pos);
    while (!value.empty() && value.front() == ' ')
        value.erase(value.begin());
    return value;
}

} // namespace lumiq::test
