#pragma once
// A loopback stand-in for the outside services: the QQ status images, the
// Taobao and Alibaba status redirects, the chat and personal-space pages and
// the QQ feed. Tests start it in-process on a free port; lumiq-fake-server
// wraps it for people and the demo. Every state below may be changed from any
// thread while the server runs; each request sees one consistent state.
//
// Accounts are byte strings exactly as the client sends them (GBK), after
// percent-decoding. Nicknames are UTF-8, as the feed carries them.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumiq {

class FakeServiceServer {
public:
    // What goes wrong with the answers for one account. Unless said
    // otherwise a fault acts on the request for the account's status path
    // (or, through SetFeedFault, its feed path).
    enum class Fault {
        None,
        NoContentLength, // the answer has no Content-Length; its body ends when the connection closes
        ServerError,     // 500 with a small body
        RedirectLoop,    // 302 back to the requested address, forever
        Hang,            // never answers; holds the connection until the client leaves or Stop()
        CloseMidHeaders, // sends part of the header block, then closes the connection
        EndlessBody,     // QQ: Content-Length 2^40 and an endless body; Taobao/Alibaba: the
                         // redirect is normal, the gif it leads to streams an endless body
        HugeHeader,      // a normal answer carrying a 1 MiB header line
    };

    // Which channel title a feed has when its account has no nickname.
    enum class MissingTitle { Empty, Absent };

    enum class Endpoint {
        QqStatus,      // /pa?p=2:ACCOUNT:45
        TaobaoStatus,  // /online.ww?v=2&uid=ACCOUNT
        AlibabaStatus, // /online.atc?v=1&uid=ACCOUNT&s=101
        StatusImage,   // /img/online.gif, /img/offline.gif, /img/... (redirect targets)
        TaobaoChat,    // /msg.aw?v=2&uid=ACCOUNT&...
        AlibabaChat,   // /msg.atc?v=1&uid=ACCOUNT
        Feed,          // /cgi-bin/cgi_rss_out?uin=ACCOUNT
        Space,         // /ACCOUNT
        Unknown,       // anything else (answered 404)
    };

    struct RequestRecord {
        std::string method;    // "GET", "HEAD", ...
        std::string path;      // percent-decoded
        std::string query;     // as received, still percent-encoded, without "?"
        std::string account;   // the decoded account the request named, empty when none
        std::string userAgent; // the User-Agent header, empty when absent
        Endpoint endpoint = Endpoint::Unknown;
    };

    // Redirect targets of the Taobao and Alibaba status paths.
    static constexpr const char* kOnlineGifPath = "/img/online.gif";
    static constexpr const char* kOfflineGifPath = "/img/offline.gif";
    // QQ status image sizes: below 840 bytes means online.
    static constexpr std::size_t kOnlineImageSize = 320;
    static constexpr std::size_t kOfflineImageSize = 1024;

    FakeServiceServer();
    ~FakeServiceServer(); // stops the server
    FakeServiceServer(const FakeServiceServer&) = delete;
    FakeServiceServer& operator=(const FakeServiceServer&) = delete;

    // Listens on 127.0.0.1; port 0 picks a free one. False when the port
    // cannot be bound or the server already runs.
    bool Start(int port = 0);
    int Port() const;                // 0 while not running
    std::string BaseUrl() const;     // "http://127.0.0.1:PORT"
    int ConnectionsAccepted() const; // since the last Start(); shows connection reuse
    // Ends every connection (also hanging ones) and returns once all
    // server threads are gone. Safe to call twice.
    void Stop();

    // --- state; unknown accounts are offline, with no nickname -----------
    void SetOnline(int kind, std::string account, bool online);
    bool IsOnline(int kind, const std::string& account) const;
    void SetNickname(std::string account, std::string utf8Nickname);
    void ClearNickname(const std::string& account);
    void SetMissingTitle(MissingTitle mode); // default Empty
    // Replaces the whole feed document of the account (bytes sent as they stand).
    void SetFeedBody(std::string account, std::string body);
    void ClearFeedBody(const std::string& account);

    void SetFault(int kind, std::string account, Fault fault);
    void SetFeedFault(std::string account, Fault fault);

    // QQ: the Content-Length the status image declares, overriding the
    // online/offline size. All digits: an image of that many bytes. Any
    // other text: sent as the header value with no body, then the
    // connection closes. nullopt removes the override.
    void SetDeclaredLength(std::string account, std::optional<std::string> text);
    // Taobao/Alibaba: where the status path redirects, overriding
    // online/offline. "" answers 200 at the status path itself (no
    // redirect); nullopt removes the override.
    void SetRedirectTarget(int kind, std::string account, std::optional<std::string> path);

    // Forgets every state, fault and override (not the request log).
    void ResetState();

    // --- scenario mode: chosen accounts flip on their own schedule -------
    void SetFlips(int kind, std::string account, bool flips);
    // Flips every chosen account once, now.
    void FlipNow();
    // Each chosen account flips after a random time in [minPeriod,
    // maxPeriod], again and again, until StopScenario() or Stop().
    void StartScenario(std::chrono::milliseconds minPeriod = std::chrono::seconds(20),
                       std::chrono::milliseconds maxPeriod = std::chrono::seconds(40));
    void StopScenario();

    // --- state file ---------------------------------------------------------
    // Reads lines "KIND ACCOUNT on|off[,flip] [NICKNAME]" and
    // "missing-title empty|absent" (UTF-8; '#' starts a comment line).
    // Accounts are converted to GBK. False (with error set to "line N: ...")
    // when a line is malformed; the lines before it have been applied.
    bool LoadStateText(const std::string& text, std::string& error);
    bool LoadStateFile(const std::string& path, std::string& error);

    // --- request log (control requests are not logged; the oldest records
    // are dropped past 200,000) ----------------------------------------------
    std::vector<RequestRecord> Requests() const;
    void ClearRequests();

    static const char* FaultName(Fault fault); // "none", "no-content-length", ...
    static std::optional<Fault> FaultFromName(const std::string& name);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace lumiq
