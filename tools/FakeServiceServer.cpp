/*
 * Runs an HTTP test server that imitates several status, chat, feed and space endpoints and can be
 * made to misbehave per account. Impl derives from httplib::Server but gets its connections from
 * its own LoopbackServer: ServeConnection wraps each socket in a ConnectionStream and calls
 * process_request in a loop, with t_connection letting handlers write below HTTP. Every request
 * passes the pre-routing Serve, which logs it, classifies its path into an Endpoint and account,
 * and picks a handler that reads the per-account state under stateMutex through a view struct.
 * Control paths go to Control, which runs FakeServiceControl commands against the owner; an
 * optional scenario thread toggles online states at random intervals.
 */
#include "tools/FakeServiceServer.h"

#include "tools/FakeServiceControl.h"
#include "tools/FakeText.h"
#include "tools/LoopbackServer.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace lumiq {
namespace {

using Fault = FakeServiceServer::Fault;
using Endpoint = FakeServiceServer::Endpoint;
using Key = std::pair<int, std::string>;

// The kind numbers the control commands and the state file use, where they appear as 0, 1 and 2.
constexpr int kQq = 0, kTaobao = 1, kAlibaba = 2;
constexpr int kReadTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 5000;
constexpr int kKeepAliveIdleMs = 10000;
constexpr int kDrainMs = 2000;
// Cap on the request log; Serve drops the oldest tenth once it is reached.
constexpr std::size_t kMaxLoggedRequests = 200000;
// ConnectionStream stops reading from a connection once this many bytes (64 MiB) have arrived on
// it.
constexpr std::size_t kMaxBytesPerConnection = 64u << 20;
constexpr std::size_t kHugeHeaderSize = 1u << 20;
constexpr std::size_t kEndlessDeclaredLength = std::size_t(1) << 40;

// The smallest well-formed GIF (1x1, transparent); status images are this
// followed by padding, which decoders ignore after the trailer.
constexpr unsigned char kTinyGif[] = {'G', 'I',  'F',  '8',  '9',  'a',  1, 0, 1, 0,    0x80, 0, 0,    0, 0,
                                      0,   0xFF, 0xFF, 0xFF, 0x21, 0xF9, 4, 1, 0, 0,    0,    0, 0x2C, 0, 0,
                                      0,   0,    1,    0,    1,    0,    0, 2, 2, 0x44, 1,    0, 0x3B};

// Copies the table with its exact size, so the zero bytes inside it are kept.
std::string TinyGif() { return std::string(reinterpret_cast<const char*>(kTinyGif), sizeof(kTinyGif)); }

// Pads with zero bytes up to size; a size below the GIF's own length truncates it instead. Online
// and offline status answers differ only in this size.
std::string ImageOfSize(std::size_t size)
{
    std::string image = TinyGif();
    image.resize(std::max(size, image.size()), '\0');
    image.resize(size);
    return image;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Removes every CR and LF, so state text copied into a raw header or a redirect target cannot end
// a header line early.
std::string StripCrLf(std::string text)
{
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

// The empty string is not all digits, so an empty declared length takes the raw-header path.
bool AllDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The connection the current thread serves; the handlers below httplib
// answer through it where HTTP cannot express a fault.
thread_local LoopbackConnection* t_connection = nullptr;

// httplib's request parser over our own socket loop, so that the server can
// answer below HTTP where a fault needs it and can end every connection on
// Stop(). Reads are buffered: the parser asks for one byte at a time.
class ConnectionStream : public httplib::Stream {
public:
    explicit ConnectionStream(LoopbackConnection& c) : m_c(c)
    {
        // A failed lookup leaves an empty address and port 0.
        Address(true, m_remoteIp, m_remotePort);
        Address(false, m_localIp, m_localPort);
    }

    bool HasBuffered() const { return m_pos < m_end; }

    // Buffered bytes count as readable without waiting, so a request pipelined behind the previous
    // one is parsed at once.
    bool is_readable() const override { return HasBuffered() || m_c.WaitReadable(kReadTimeoutMs); }
    bool is_writable() const override { return m_c.WaitWritable(kWriteTimeoutMs); }

    // Hands out at most what is buffered, refilling with one Receive when empty, so a call may
    // return fewer bytes than asked; -1 on time-out, close or the byte cap.
    ssize_t read(char* ptr, size_t size) override
    {
        if (!HasBuffered() && !Fill())
            return -1;
        size_t n = std::min(size, m_end - m_pos);
        std::copy(m_buf + m_pos, m_buf + m_pos + n, ptr);
        m_pos += n;
        return ssize_t(n);
    }

    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE; EINTR
    // is retried, and a partial count is returned as it is.
    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        ssize_t sent;
        do {
            sent = ::send(m_c.Fd(), ptr, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = m_remoteIp;
        port = m_remotePort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        ip = m_localIp;
        port = m_localPort;
    }
    socket_t socket() const override { return m_c.Fd(); }

private:
    bool Fill()
    {
        // Past the per-connection cap every later read fails, which ends the connection.
        if (m_total >= kMaxBytesPerConnection || !m_c.WaitReadable(kReadTimeoutMs))
            return false;
        ssize_t got = m_c.Receive(m_buf, sizeof(m_buf));
        if (got <= 0)
            return false;
        m_pos = 0;
        m_end = size_t(got);
        m_total += m_end;
        return true;
    }

    // IPv4 only: the address is read into a sockaddr_in and printed as AF_INET.
    void Address(bool remote, std::string& ip, int& port) const
    {
        sockaddr_in addr{};
        socklen_t len = sizeof(addr);
        int rc = remote ? ::getpeername(m_c.Fd(), reinterpret_cast<sockaddr*>(&addr), &len)
                        : ::getsockname(m_c.Fd(), reinterpret_cast<sockaddr*>(&addr), &len);
        char text[INET_ADDRSTRLEN] = {};
        if (rc == 0 && ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text))) {
            ip = text;
            port = ntohs(addr.sin_port);
        }
    }

    LoopbackConnection& m_c;
    std::string m_remoteIp, m_localIp;
    int m_remotePort = 0, m_localPort = 0;
    char m_buf[4096];
    size_t m_pos = 0, m_end = 0, m_total = 0;
};

// A request held in memory, for running the parser once before any
// connection thread exists (see WarmUp).
class MemoryStream : public httplib::Stream {
public:
    explicit MemoryStream(std::string in) : m_in(std::move(in)) {}
    bool is_readable() const override { return m_pos < m_in.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override
    {
        size_t n = std::min(size, m_in.size() - m_pos);
        std::copy(m_in.data() + m_pos, m_in.data() + m_pos + n, ptr);
        m_pos += n;
        // Returns -1 once the text is used up, so the parser sees the end of input.
        return n == 0 ? -1 : ssize_t(n);
    }
    // Output is discarded but reported as sent, so the parser's answer goes nowhere.
    ssize_t write(const char*, size_t size) override { return ssize_t(size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        ip = "127.0.0.1";
        port = 0;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

private:
    std::string m_in;
    size_t m_pos = 0;
};

// Answers written straight to the socket, for what HTTP cannot express.
bool SendRaw(const std::string& bytes) { return t_connection->SendAll(bytes, kWriteTimeoutMs); }

void FinishRaw() { t_connection->FinishRaw(kDrainMs); }

// The account bytes are escaped and placed in the title, the heading and a paragraph; the page
// declares gbk because the account is in GBK bytes.
std::string HtmlPage(const std::string& heading, const std::string& gbkAccount)
{
    std::string title = fake::EscapeMarkup(heading + " " + gbkAccount);
    return "<!DOCTYPE html>\n<html><head><meta charset=\"gbk\"><title>" + title + "</title></head>\n<body><h1>" +
           title + "</h1><p class=\"account\">" + fake::EscapeMarkup(gbkAccount) + "</p></body></html>\n";
}

struct Route {
    Endpoint endpoint = Endpoint::Unknown;
    std::string account;
    bool wellFormed = true; // the query had the form the service expects
};

// Takes the account out of "prefix ACCOUNT [suffix]"; the account may hold
// '&' and the like, so the query is cut by its fixed parts, not parsed.
void TakeAccount(std::string_view query, std::string_view prefix, std::string_view suffix, Route& route)
{
    // Without the prefix the route is marked malformed with an empty account, and Serve answers
    // 400.
    if (!StartsWith(query, prefix)) {
        route.wellFormed = false;
        return;
    }
    std::string_view rest = query.substr(prefix.size());
    // The suffix is optional: "p=2:12345:45" and "p=2:12345" both give the account "12345".
    if (!suffix.empty() && EndsWith(rest, suffix))
        rest.remove_suffix(suffix.size());
    // Decoded only after the fixed parts are cut off, so a %26 inside the account turns into '&'
    // without splitting anything.
    route.account = fake::PercentDecode(rest);
}

// Exact paths first, then the /img/ prefix, then any other path of two or more characters as a
// space page; "/" stays Unknown and gets 404.
Route Classify(const std::string& path, std::string_view query)
{
    Route r;
    if (path == "/pa") {
        r.endpoint = Endpoint::QqStatus;
        TakeAccount(query, "p=2:", ":45", r);
    } else if (path == "/online.ww") {
        r.endpoint = Endpoint::TaobaoStatus;
        TakeAccount(query, "v=2&uid=", "", r);
    } else if (path == "/online.atc") {
        r.endpoint = Endpoint::AlibabaStatus;
        TakeAccount(query, "v=1&uid=", "&s=101", r);
    } else if (path == "/msg.aw") {
        r.endpoint = Endpoint::TaobaoChat;
        TakeAccount(query, "v=2&uid=", "&site=cntaobao&s=1&charset=utf-8", r);
    } else if (path == "/msg.atc") {
        r.endpoint = Endpoint::AlibabaChat;
        TakeAccount(query, "v=1&uid=", "", r);
    } else if (path == "/cgi-bin/cgi_rss_out") {
        r.endpoint = Endpoint::Feed;
        TakeAccount(query, "uin=", "", r);
    } else if (StartsWith(path, "/img/")) {
        r.endpoint = Endpoint::StatusImage;
    } else if (path.size() > 1 && path[0] == '/') {
        r.endpoint = Endpoint::Space;
        // Everything after the first '/', slashes included: "/a/b" gives the account "a/b".
        r.account = path.substr(1);
    }
    return r;
}

// -1 for every other endpoint; called only for the two redirecting status endpoints.
int KindOf(Endpoint endpoint)
{
    switch (endpoint) {
    case Endpoint::QqStatus:
        return kQq;
    case Endpoint::TaobaoStatus:
        return kTaobao;
    case Endpoint::AlibabaStatus:
        return kAlibaba;
    default:
        return -1;
    }
}

const char* EndpointName(Endpoint endpoint)
{
    switch (endpoint) {
    case Endpoint::QqStatus:
        return "qq-status";
    case Endpoint::TaobaoStatus:
        return "taobao-status";
    case Endpoint::AlibabaStatus:
        return "alibaba-status";
    case Endpoint::StatusImage:
        return "status-image";
    case Endpoint::TaobaoChat:
        return "taobao-chat";
    case Endpoint::AlibabaChat:
        return "alibaba-chat";
    case Endpoint::Feed:
        return "feed";
    case Endpoint::Space:
        return "space";
    case Endpoint::Unknown:
        break;
    }
    return "unknown";
}

// Looked up in order by FaultName and FaultFromName; these are the names the control command and
// the state text use.
constexpr std::pair<Fault, const char*> kFaultNames[] = {
    {Fault::None, "none"},
    {Fault::NoContentLength, "no-content-length"},
    {Fault::ServerError, "server-error"},
    {Fault::RedirectLoop, "redirect-loop"},
    {Fault::Hang, "hang"},
    {Fault::CloseMidHeaders, "close-mid-headers"},
    {Fault::EndlessBody, "endless-body"},
    {Fault::HugeHeader, "huge-header"},
};

} // namespace

struct FakeServiceServer::Impl : httplib::Server {
    Impl();

    // What one status request needs to know, read under one lock.
    struct AccountView {
        bool online = false;
        Fault fault = Fault::None;
        std::optional<std::string> declaredLength;
        std::optional<std::string> redirect;
    };
    struct FeedView {
        std::optional<std::string> nickname;
        std::optional<std::string> body;
        Fault fault = Fault::None;
        MissingTitle missingTitle = MissingTitle::Empty;
    };

    AccountView ViewAccount(int kind, const std::string& account) const;
    FeedView ViewFeed(const std::string& account) const;

    httplib::Server::HandlerResponse Serve(const httplib::Request& req, httplib::Response& res);
    void ServeQqStatus(const Route& route, const httplib::Request& req, httplib::Response& res);
    void ServeRedirectStatus(const Route& route, const httplib::Request& req, httplib::Response& res);
    void ServeImage(const std::string& path, httplib::Response& res);
    void ServeFeed(const Route& route, const httplib::Request& req, httplib::Response& res);
    std::string FeedDocument(const std::string& account, const FeedView& view) const;
    void Control(const httplib::Request& req, httplib::Response& res);
    std::string StateText() const;
    std::string RequestsText() const;

    void SetServing(int fd) { svr_sock_ = fd; }
    void WarmUp();
    void ServeConnection(LoopbackConnection& c);
    void ScenarioLoop(std::chrono::milliseconds minPeriod, std::chrono::milliseconds maxPeriod);

    // state
    mutable std::mutex stateMutex;
    std::map<Key, bool> online;
    std::map<Key, Fault> faults;
    std::map<Key, std::string> redirects;
    std::map<std::string, std::string> declaredLengths;
    std::map<std::string, std::string> nicknames;
    std::map<std::string, std::string> feedBodies;
    std::map<std::string, Fault> feedFaults;
    std::set<Key> flips;
    MissingTitle missingTitle = MissingTitle::Empty;

    mutable std::mutex logMutex;
    std::vector<RequestRecord> log;

    // network
    std::mutex runMutex; // serialises Start and Stop
    LoopbackServer network{[this](LoopbackConnection& c) { ServeConnection(c); }};

    // scenario
    std::mutex scenarioMutex;
    std::condition_variable scenarioWake;
    bool scenarioStopping = false;
    std::thread scenarioThread;

    FakeServiceServer* owner = nullptr;
};

FakeServiceServer::Impl::Impl()
{
    // Keep-alive count set high enough to be effectively unbounded; the idle time-out is given in
    // seconds, 10 here.
    set_keep_alive_max_count(1000000);
    set_keep_alive_timeout(kKeepAliveIdleMs / 1000);
    // Caps request bodies, such as those of the feed and load commands, at 1 MiB.
    set_payload_max_length(1u << 20);
    // Every request reaches Serve first; only those it returns Unhandled for go on to the routes
    // below.
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return Serve(req, res); });
    auto control = [this](const httplib::Request& req, httplib::Response& res) { Control(req, res); };
    Get("/_control/[a-z-]+", control);
    Post("/_control/[a-z-]+", control);
}

FakeServiceServer::Impl::AccountView FakeServiceServer::Impl::ViewAccount(int kind, const std::string& account) const
{
    std::lock_guard lock(stateMutex);
    AccountView view;
    Key key{kind, account};
    // A missing entry keeps the defaults: offline, no fault, no redirect.
    if (auto it = online.find(key); it != online.end())
        view.online = it->second;
    if (auto it = faults.find(key); it != faults.end())
        view.fault = it->second;
    if (auto it = redirects.find(key); it != redirects.end())
        view.redirect = it->second;
    // Declared lengths are keyed by account alone and take effect only for kind kQq.
    if (kind == kQq) {
        if (auto it = declaredLengths.find(account); it != declaredLengths.end())
            view.declaredLength = it->second;
    }
    return view;
}

FakeServiceServer::Impl::FeedView FakeServiceServer::Impl::ViewFeed(const std::string& account) const
{
    std::lock_guard lock(stateMutex);
    FeedView view;
    if (auto it = nicknames.find(account); it != nicknames.end())
        view.nickname = it->second;
    if (auto it = feedBodies.find(account); it != feedBodies.end())
        view.body = it->second;
    if (auto it = feedFaults.find(account); it != feedFaults.end())
        view.fault = it->second;
    // The missing-title mode is global, not per account.
    view.missingTitle = missingTitle;
    return view;
}

httplib::Server::HandlerResponse FakeServiceServer::Impl::Serve(const httplib::Request& req, httplib::Response& res)
{
    std::string_view target = req.target;
    std::string_view rawPath = target.substr(0, target.find('?'));
    // The path is percent-decoded here, while the query stays raw for TakeAccount to cut.
    std::string path = fake::PercentDecode(rawPath);
    // Control paths are not logged.
    if (StartsWith(path, "/_control/")) {
        // A POST with neither Content-Length nor Transfer-Encoding goes straight to Control;
        // control paths over 64 bytes get 404 and never reach the routes.
        if (path.size() <= 64 && req.method == "POST" && !req.has_header("Content-Length") &&
            !req.has_header("Transfer-Encoding")) {
            Control(req, res); // a bodiless POST, which httplib's routes would refuse
            return HandlerResponse::Handled;
        }
        if (path.size() <= 64)
            return HandlerResponse::Unhandled; // to the control routes, after the body is read
        res.status = 404;
        return HandlerResponse::Handled;
    }
    // The query is empty when the target has no '?', and also for a bare "/pa?".
    std::string_view query = rawPath.size() < target.size() ? target.substr(rawPath.size() + 1) : std::string_view();
    Route route = Classify(path, query);
    {
        std::lock_guard lock(logMutex);
        // At 200000 entries the first 20000 are removed before the new one is appended.
        if (log.size() >= kMaxLoggedRequests) // a server left running for days
            log.erase(log.begin(), log.begin() + kMaxLoggedRequests / 10);
        log.push_back(
            {req.method, path, std::string(query), route.account, req.get_header_value("User-Agent"), route.endpoint});
    }
    // Checked after logging, so refused methods still appear in the log.
    if (req.method != "GET" && req.method != "HEAD") {
        res.status = 405;
        res.set_header("Allow", "GET, HEAD");
        return HandlerResponse::Handled;
    }
    if (!route.wellFormed) {
        res.status = 400;
        res.set_content("bad query\n", "text/plain");
        return HandlerResponse::Handled;
    }
    switch (route.endpoint) {
    case Endpoint::QqStatus:
        ServeQqStatus(route, req, res);
        break;
    case Endpoint::TaobaoStatus:
    case Endpoint::AlibabaStatus:
        ServeRedirectStatus(route, req, res);
        break;
    case Endpoint::StatusImage:
        ServeImage(path, res);
        break;
    case Endpoint::TaobaoChat:
        res.set_content(HtmlPage("Taobao chat with", route.account), "text/html; charset=gbk");
        break;
    case Endpoint::AlibabaChat:
        res.set_content(HtmlPage("TradeManager chat with", route.account), "text/html; charset=gbk");
        break;
    case Endpoint::Space:
        res.set_content(HtmlPage("Personal space of", route.account), "text/html; charset=gbk");
        break;
    case Endpoint::Feed:
        ServeFeed(route, req, res);
        break;
    case Endpoint::Unknown:
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        break;
    }
    return HandlerResponse::Handled;
}

namespace {

// The faults every answer shares; false when the fault left the answer to
// the caller (None, HugeHeader and EndlessBody are the caller's).
bool ApplyCommonFault(Fault fault, const httplib::Request& req, httplib::Response& res, const std::string& contentType,
                      const std::string& body)
{
    switch (fault) {
    case Fault::ServerError:
        res.status = 500;
        res.set_content("<html><body><h1>500 Internal Server Error</h1></body></html>\n", "text/html");
        return true;
    case Fault::RedirectLoop:
        // Redirects to the same target, so a client that follows redirects loops until its own
        // limit stops it.
        res.set_redirect(req.target, 302);
        return true;
    case Fault::Hang:
        // Blocks this connection's thread until the peer leaves; returning true keeps anything
        // more from being sent.
        t_connection->HangUntilGone();
        return true;
    case Fault::CloseMidHeaders:
        // The header is cut off inside a field name, then the connection is reset.
        SendRaw("HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Len");
        t_connection->Reset();
        return true;
    case Fault::NoContentLength:
        // Without Content-Length the body ends only when the connection closes; a HEAD request
        // gets the headers alone.
        if (SendRaw("HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nConnection: close\r\n\r\n") &&
            req.method != "HEAD") {
            SendRaw(body);
        }
        FinishRaw();
        return true;
    case Fault::None:
    case Fault::EndlessBody:
    case Fault::HugeHeader:
        break;
    }
    return false;
}

void AddHugeHeaderIf(Fault fault, httplib::Response& res)
{
    if (fault == Fault::HugeHeader)
        res.set_header("X-Padding", std::string(kHugeHeaderSize, 'x'));
}

// A body of padding bytes that never ends (or ends after length bytes);
// the client's leaving or Stop() ends the transfer.
bool WritePadding(size_t length, httplib::DataSink& sink)
{
    // Shared by every call; each call writes at most 16384 zero bytes, fewer when less than that
    // remains, and the sink's result ends the transfer once a write fails.
    static const std::string chunk(16384, '\0');
    return sink.write(chunk.data(), std::min(length, chunk.size()));
}

} // namespace

void FakeServiceServer::Impl::ServeQqStatus(const Route& route, const httplib::Request& req, httplib::Response& res)
{
    AccountView view = ViewAccount(kQq, route.account);
    // Built before fault handling because NoContentLength sends this same image raw.
    std::string image = ImageOfSize(view.online ? kOnlineImageSize : kOfflineImageSize);
    if (ApplyCommonFault(view.fault, req, res, "image/gif", image))
        return;
    AddHugeHeaderIf(view.fault, res);
    if (view.fault == Fault::EndlessBody) {
        res.set_content_provider(
            kEndlessDeclaredLength, "image/gif",
            [](size_t, size_t length, httplib::DataSink& sink) { return WritePadding(length, sink); });
        return;
    }
    // Up to 64 MiB the answer is built in memory; beyond that it streams padding. "100" gives 100
    // bytes that begin with the GIF; a digit string too large for strtoull saturates and also
    // streams.
    if (view.declaredLength && AllDigits(*view.declaredLength)) {
        unsigned long long length = std::strtoull(view.declaredLength->c_str(), nullptr, 10);
        if (length <= (64u << 20)) {
            res.set_content(ImageOfSize(size_t(length)), "image/gif");
        } else {
            res.set_content_provider(size_t(length), "image/gif",
                                     [](size_t, size_t n, httplib::DataSink& sink) { return WritePadding(n, sink); });
        }
        return;
    }
    // E.g. "12abc" or "-1" goes out as "Content-Length: 12abc" with no body, and the connection is
    // then finished.
    if (view.declaredLength) { // not a number: only the raw path can declare it
        SendRaw("HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: " + StripCrLf(*view.declaredLength) +
                "\r\nConnection: close\r\n\r\n");
        FinishRaw();
        return;
    }
    res.set_content(image, "image/gif");
}

void FakeServiceServer::Impl::ServeRedirectStatus(const Route& route, const httplib::Request& req,
                                                  httplib::Response& res)
{
    AccountView view = ViewAccount(KindOf(route.endpoint), route.account);
    if (ApplyCommonFault(view.fault, req, res, "text/html", "<html><body>moved</body></html>\n"))
        return;
    AddHugeHeaderIf(view.fault, res);
    // The default path follows the online state; EndlessBody points at /img/endless/, which
    // ServeImage streams chunked, and otherwise a stored redirect replaces the default.
    std::string target = view.online ? kOnlineGifPath : kOfflineGifPath;
    if (view.fault == Fault::EndlessBody)
        target = std::string("/img/endless/") + (view.online ? "online.gif" : "offline.gif");
    else if (view.redirect)
        target = StripCrLf(*view.redirect);
    // An empty target, such as a redirect stored as an empty path, answers with the GIF itself
    // instead of a 302.
    if (target.empty())
        res.set_content(TinyGif(), "image/gif");
    else
        res.set_redirect(target, 302);
}

void FakeServiceServer::Impl::ServeImage(const std::string& path, httplib::Response& res)
{
    if (StartsWith(path, "/img/endless/")) {
        res.set_chunked_content_provider("image/gif",
                                         [](size_t, httplib::DataSink& sink) { return WritePadding(16384, sink); });
        return;
    }
    res.set_content(TinyGif(), "image/gif");
}

std::string FakeServiceServer::Impl::FeedDocument(const std::string& account, const FeedView& view) const
{
    // A stored body replaces the generated document entirely; nickname and missing-title mode are
    // then not used.
    if (view.body)
        return *view.body;
    // The GBK account is converted to UTF-8 for the description, while the link carries its raw
    // bytes percent-encoded.
    std::string utf8Account = fake::EscapeMarkup(fake::GbkToUtf8(account));
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n<channel>\n";
    // A nickname gives the title; without one, Empty writes an empty title and Absent leaves the
    // element out.
    if (view.nickname)
        doc += "<title>" + fake::EscapeMarkup(*view.nickname) + "</title>\n";
    else if (view.missingTitle == MissingTitle::Empty)
        doc += "<title></title>\n";
    // The link points back at this server's own port, whose space endpoint answers for any path.
    doc += "<link>http://127.0.0.1:" + std::to_string(network.Port()) + "/" +
           fake::EscapeMarkup(fake::PercentEncode(account)) + "</link>\n";
    doc += "<description>Personal space of " + utf8Account + "</description>\n";
    if (view.nickname) {
        doc += "<item>\n<title>" + fake::EscapeMarkup(*view.nickname) +
               " wrote a new entry</title>\n"
               "<description>Hello</description>\n</item>\n";
    }
    doc += "</channel>\n</rss>\n";
    return doc;
}

void FakeServiceServer::Impl::ServeFeed(const Route& route, const httplib::Request& req, httplib::Response& res)
{
    FeedView view = ViewFeed(route.account);
    std::string doc = FeedDocument(route.account, view);
    const std::string type = "text/xml; charset=utf-8";
    if (ApplyCommonFault(view.fault, req, res, type, doc))
        return;
    AddHugeHeaderIf(view.fault, res);
    if (view.fault == Fault::EndlessBody) {
        // Trickles, so that a reader copying it to a file until its time-out
        // writes megabytes, not gigabytes.
        res.set_chunked_content_provider(type, [doc](size_t offset, httplib::DataSink& sink) {
            // The call at offset 0 sends the whole document; each later call waits 10 ms and sends
            // a 1008-byte comment line, about 100 KB per second.
            if (offset == 0)
                return sink.write(doc.data(), doc.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // A function-local static, built once even when several connections stream at the same
            // time.
            static const std::string line = "<!--" + std::string(1000, '.') + "-->\n";
            return sink.write(line.data(), line.size());
        });
        return;
    }
    res.set_content(doc, type);
}

// httplib initialises function-local statics (its parsers' tables) on
// first use. Running one request of each kind here, before the connection
// threads start, keeps that first use from happening in two threads at once
// inside a library ThreadSanitizer cannot see into.
void FakeServiceServer::Impl::WarmUp()
{
    // A GET with several headers, a form POST with a body and a malformed request line, so that
    // the parsing paths for each run once.
    const char* requests[] = {
        "GET /_control/state?x=1 HTTP/1.1\r\nHost: a\r\nUser-Agent: w\r\nAccept: */*\r\n"
        "Accept-Encoding: gzip, br\r\nRange: bytes=0-1\r\n\r\n",
        "POST /_control/warm-up HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 3\r\n\r\na=b",
        "GARBAGE\r\n\r\n",
    };
    for (const char* request : requests) {
        MemoryStream stream(request);
        bool closed = false;
        // Each request gets a fresh stream; the closed flag is not needed here.
        process_request(stream, true, closed, [](httplib::Request&) {});
    }
}

void FakeServiceServer::Impl::ServeConnection(LoopbackConnection& c)
{
    // Set for as long as this thread serves the connection, so raw-answer handlers reach its
    // socket; cleared before returning.
    t_connection = &c;
    ConnectionStream stream(c);
    auto noSetup = [](httplib::Request&) {};
    // Continues while bytes are buffered or new ones arrive within the 10-second idle time; stops
    // when parsing fails, the request asks to close, or the connection is abandoned.
    while (stream.HasBuffered() || c.WaitReadable(kKeepAliveIdleMs)) {
        bool closed = false;
        if (!process_request(stream, false, closed, noSetup) || closed || c.Abandoned())
            break;
    }
    t_connection = nullptr;
}

void FakeServiceServer::Impl::ScenarioLoop(std::chrono::milliseconds minPeriod, std::chrono::milliseconds maxPeriod)
{
    using Clock = std::chrono::steady_clock;
    // Seeded from random_device, so flip timings differ from run to run.
    std::mt19937 rng{std::random_device{}()};
    // A maximum below the minimum is raised to it, which gives a fixed period.
    std::uniform_int_distribution<long long> period(minPeriod.count(), std::max(minPeriod, maxPeriod).count());
    auto nextDelay = [&] { return std::chrono::milliseconds(period(rng)); };
    std::map<Key, Clock::time_point> due;
    // scenarioMutex stays held while a pass runs and is released only inside wait_until, so
    // StopScenario's flag is seen at the next wake-up.
    std::unique_lock lock(scenarioMutex);
    while (!scenarioStopping) {
        auto now = Clock::now();
        {
            std::lock_guard state(stateMutex);
            // Keys no longer flipping lose their due time; if added again they are scheduled
            // afresh.
            std::erase_if(due, [&](const auto& entry) { return !flips.count(entry.first); });
            for (const Key& key : flips) {
                // A key seen for the first time is scheduled, not flipped; with 20000 to 40000 ms
                // it first flips 20 to 40 s after being noticed, then is rescheduled.
                auto [it, added] = due.try_emplace(key, now + nextDelay());
                if (!added && it->second <= now) {
                    online[key] = !online[key];
                    it->second = now + nextDelay();
                }
            }
        }
        // Wake for the next flip, and now and then to see newly chosen accounts.
        auto wakeAt = now + std::chrono::milliseconds(250);
        // Wakes at the earliest due time, or after 250 ms at the latest.
        for (const auto& entry : due)
            wakeAt = std::min(wakeAt, entry.second);
        scenarioWake.wait_until(lock, wakeAt);
    }
}

// --- control paths ---------------------------------------------------------

namespace {

// The arguments of a control request, the first value of each name. As in
// the state file, an account given as UTF-8 text is taken in its GBK form,
// the bytes the client sends; bytes that are no UTF-8 text with a GBK form
// (e.g. %XX-encoded GBK) stand as they are.
ControlArguments ControlArgumentsOf(const httplib::Request& req)
{
    ControlArguments arguments;
    for (const auto& [name, value] : req.params)
        arguments.values.emplace(name, value);
    if (auto account = arguments.values.find("account"); account != arguments.values.end()) {
        // If the conversion fails, the account keeps its bytes as they came.
        if (std::optional<std::string> gbk = fake::Utf8ToGbk(account->second))
            account->second = std::move(*gbk);
    }
    // The body is what the feed and load commands read.
    arguments.body = req.body;
    return arguments;
}

} // namespace

void FakeServiceServer::Impl::Control(const httplib::Request& req, httplib::Response& res)
{
    // The routes match only [a-z-]+, but the bodiless POST that Serve forwards can carry any name
    // up to 64 bytes, which IsCommand then answers with 404.
    std::string name = req.path.substr(std::string_view("/_control/").size());
    // requests and state are read-only and answer GET; any other name must be a table command.
    if (req.method == "GET" && name == "requests") {
        res.set_content(RequestsText(), "text/plain; charset=utf-8");
        return;
    }
    if (req.method == "GET" && name == "state") {
        res.set_content(StateText(), "text/plain; charset=utf-8");
        return;
    }
    if (!FakeServiceControl::IsCommand(name)) {
        res.status = 404;
        res.set_content("unknown control\n", "text/plain");
        return;
    }
    // A GET on a command gets 405, so reading a control path never changes state.
    if (req.method != "POST") {
        res.status = 405;
        res.set_content("control changes need POST\n", "text/plain");
        return;
    }
    // A new FakeServiceControl per request, holding only a reference to the owner.
    std::string error = FakeServiceControl(*owner).Run(name, ControlArgumentsOf(req));
    // 200 on success, 404 for an unknown command, 400 for any other error text.
    res.status = error.empty() ? 200 : error == FakeServiceControl::kUnknownCommand ? 404 : 400;
    res.set_content(error.empty() ? "ok\n" : error + "\n", "text/plain");
}

std::string FakeServiceServer::Impl::StateText() const
{
    std::lock_guard lock(stateMutex);
    std::ostringstream out;
    out << "missing-title " << (missingTitle == MissingTitle::Empty ? "empty" : "absent") << "\n";
    // Keys from flips, online and faults together, ordered by kind and then account, since they
    // sit in a std::set of pairs.
    std::set<Key> keys = flips;
    for (const auto& entry : online)
        keys.insert(entry.first);
    for (const auto& entry : faults)
        keys.insert(entry.first);
    for (const Key& key : keys) {
        auto on = online.find(key);
        out << key.first << ' ' << fake::PercentEncode(key.second) << ' '
            << (on != online.end() && on->second ? "on" : "off") << (flips.count(key) ? ",flip" : "");
        // Nicknames are keyed by account alone and are written only on kind kQq lines.
        if (auto nick = nicknames.find(key.second); key.first == kQq && nick != nicknames.end())
            out << ' ' << nick->second;
        if (auto fault = faults.find(key); fault != faults.end() && fault->second != Fault::None)
            out << "\t# fault " << FaultName(fault->second);
        out << "\n";
    }
    for (const auto& [account, nickname] : nicknames) {
        // A nickname with no kind-0 line gets an "off" line of its own, so it still appears.
        if (!keys.count({kQq, account}))
            out << "0 " << fake::PercentEncode(account) << " off " << nickname << "\n";
    }
    for (const auto& [account, fault] : feedFaults) {
        if (fault != Fault::None)
            out << "# feed " << fake::PercentEncode(account) << " fault " << FaultName(fault) << "\n";
    }
    return out.str();
}

std::string FakeServiceServer::Impl::RequestsText() const
{
    std::lock_guard lock(logMutex);
    std::string out;
    for (const RequestRecord& r : log) {
        out += r.method + '\t' + EndpointName(r.endpoint) + '\t' + fake::PercentEncode(r.path);
        if (!r.query.empty())
            out += '?' + StripCrLf(r.query);
        out += '\t' + fake::PercentEncode(r.account) + '\n';
    }
    return out;
}

// --- the public face ---------------------------------------------------------

FakeServiceServer::FakeServiceServer() : m_impl(std::make_unique<Impl>()) { m_impl->owner = this; }

// Stopping here joins the scenario thread and ends the connections before Impl is destroyed.
FakeServiceServer::~FakeServiceServer() { Stop(); }

bool FakeServiceServer::Start(int port)
{
    Impl& d = *m_impl;
    std::lock_guard lock(d.runMutex);
    // A nonzero port means already started; a second Start returns false.
    if (d.network.Port() != 0)
        return false;
    // Runs before the network starts, so no connection thread exists yet.
    d.WarmUp();
    // httplib streams a content provider only while its own server socket
    // looks open; ours stands in for it.
    return d.network.Start(port, [&d](int listenFd) { d.SetServing(listenFd); });
}

int FakeServiceServer::Port() const { return m_impl->network.Port(); }

int FakeServiceServer::ConnectionsAccepted() const { return m_impl->network.ConnectionsAccepted(); }

std::string FakeServiceServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(Port()); }

void FakeServiceServer::Stop()
{
    // The scenario stops before runMutex is taken.
    StopScenario();
    std::lock_guard lock(m_impl->runMutex);
    // The socket is cleared before network.Stop is called, so content providers still streaming,
    // such as endless bodies, stop instead of going on.
    m_impl->SetServing(INVALID_SOCKET);
    m_impl->network.Stop();
}

void FakeServiceServer::SetOnline(int kind, std::string account, bool online)
{
    std::lock_guard lock(m_impl->stateMutex);
    // operator[] creates the key if it is new.
    m_impl->online[{kind, std::move(account)}] = online;
}

bool FakeServiceServer::IsOnline(int kind, const std::string& account) const
{
    std::lock_guard lock(m_impl->stateMutex);
    auto it = m_impl->online.find({kind, account});
    return it != m_impl->online.end() && it->second;
}

void FakeServiceServer::SetNickname(std::string account, std::string utf8Nickname)
{
    std::lock_guard lock(m_impl->stateMutex);
    m_impl->nicknames[std::move(account)] = std::move(utf8Nickname);
}

void FakeServiceServer::ClearNickname(const std::string& account)
{
    std::lock_guard lock(m_impl->stateMutex);
    m_impl->nicknames.erase(account);
}

void FakeServiceServer::SetMissingTitle(MissingTitle mode)
{
    std::lock_guard lock(m_impl->stateMutex);
    m_impl->missingTitle = mode;
}

void FakeServiceServer::SetFeedBody(std::string account, std::string body)
{
    std::lock_guard lock(m_impl->stateMutex);
    m_impl->feedBodies[std::move(account)] = std::move(body);
}

void FakeServiceServer::ClearFeedBody(const std::string& account)
{
    std::lock_guard lock(m_impl->stateMutex);
    m_impl->feedBodies.erase(account);
}

void FakeServiceServer::SetFault(int kind, std::string account, Fault fault)
{
    std::lock_guard lock(m_impl->stateMutex);
    m_impl->faults[{kind, std::move(account)}] = fault;
}

void FakeServiceServer::SetFeedFault(std::string account, Fault fault)
{
    std::lock_guard lock(m_impl->stateMutex);
    m_impl->feedFaults[std::move(account)] = fault;
}

void FakeServiceServer::SetDeclaredLength(std::string account, std::optional<std::string> text)
{
    std::lock_guard lock(m_impl->stateMutex);
    // nullopt erases the entry, while an empty string is stored as a declared length.
    if (text)
        m_impl->declaredLengths[std::move(account)] = std::move(*text);
    else
        m_impl->declaredLengths.erase(account);
}

void FakeServiceServer::SetRedirectTarget(int kind, std::string account, std::optional<std::string> path)
{
    std::lock_guard lock(m_impl->stateMutex);
    if (path)
        m_impl->redirects[{kind, std::move(account)}] = std::move(*path);
    else
        m_impl->redirects.erase({kind, account});
}

void FakeServiceServer::ResetState()
{
    Impl& d = *m_impl;
    std::lock_guard lock(d.stateMutex);
    d.online.clear();
    d.faults.clear();
    d.redirects.clear();
    d.declaredLengths.clear();
    d.nicknames.clear();
    d.feedBodies.clear();
    d.feedFaults.clear();
    d.flips.clear();
    // The request log and a running scenario thread are left as they are; with flips cleared, the
    // thread drops its due times on its next pass.
    d.missingTitle = MissingTitle::Empty;
}

void FakeServiceServer::SetFlips(int kind, std::string account, bool flips)
{
    std::lock_guard lock(m_impl->stateMutex);
    if (flips)
        m_impl->flips.insert({kind, std::move(account)});
    else
        m_impl->flips.erase({kind, account});
}

void FakeServiceServer::FlipNow()
{
    std::lock_guard lock(m_impl->stateMutex);
    // Toggles every flipping key once, at once; the scenario's due times stay unchanged.
    for (const Key& key : m_impl->flips)
        m_impl->online[key] = !m_impl->online[key];
}

void FakeServiceServer::StartScenario(std::chrono::milliseconds minPeriod, std::chrono::milliseconds maxPeriod)
{
    // The previous thread is stopped and joined first, so at most one scenario thread runs.
    StopScenario();
    Impl& d = *m_impl;
    std::lock_guard lock(d.scenarioMutex);
    d.scenarioStopping = false;
    // The thread holds d by reference, which the destructor's Stop covers by joining it before
    // Impl goes.
    d.scenarioThread = std::thread([&d, minPeriod, maxPeriod] { d.ScenarioLoop(minPeriod, maxPeriod); });
}

void FakeServiceServer::StopScenario()
{
    Impl& d = *m_impl;
    std::thread thread;
    {
        std::lock_guard lock(d.scenarioMutex);
        d.scenarioStopping = true;
        // Moved out under the lock but joined after releasing it, because the loop needs
        // scenarioMutex to wake and exit; with no thread running, the call only sets the flag.
        thread = std::move(d.scenarioThread);
    }
    d.scenarioWake.notify_all();
    if (thread.joinable())
        thread.join();
}

// --- state file ----------------------------------------------------------------

bool FakeServiceServer::LoadStateText(const std::string& text, std::string& error)
{
    return FakeServiceControl(*this).LoadStateText(text, error);
}

bool FakeServiceServer::LoadStateFile(const std::string& path, std::string& error)
{
    // Binary mode keeps CR bytes, which the loader strips line by line.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return LoadStateText(text.str(), error);
}

// --- request log -------------------------------------------------------------

std::vector<FakeServiceServer::RequestRecord> FakeServiceServer::Requests() const
{
    std::lock_guard lock(m_impl->logMutex);
    // Returns a copy, so the caller reads it without holding logMutex.
    return m_impl->log;
}

void FakeServiceServer::ClearRequests()
{
    std::lock_guard lock(m_impl->logMutex);
    m_impl->log.clear();
}

const char* FakeServiceServer::FaultName(Fault fault)
{
    for (const auto& [value, name] : kFaultNames) {
        if (value == fault)
            return name;
    }
    // Any value not in the table is named "none".
    return "none";
}

std::optional<FakeServiceServer::Fault> FakeServiceServer::FaultFromName(const std::string& name)
{
    for (const auto& [value, text] : kFaultNames) {
        if (name == text)
            return value;
    }
    return std::nullopt;
}

} // namespace lumiq
