/*
 * Exercises FakeServiceServer in the test's own process. Each FakeServer test starts it on a free
 * port and talks to it through libcurl or raw sockets. The checks cover the status images,
 * redirects, chat and space pages, feeds, injected faults, the request log and the /_control paths
 * that change its state. Later groups load state text, run the flipping scenario, and check
 * keep-alive, pipelining, hostile input, concurrency and restarts. A setter's change is seen by
 * the very next request, so most tests set state and fetch right after.
 */
#include "tools/FakeServiceServer.h"

#include "TestHttp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace lumiq {
namespace {

using namespace std::chrono_literals;
using test::CurlGet;
using test::HeaderValue;
using Fault = FakeServiceServer::Fault;
using Endpoint = FakeServiceServer::Endpoint;

// Kind numbers as SetOnline and the /_control kind parameter take them; the state file uses the
// same numbers in its first column.
constexpr int kQq = 0, kTaobao = 1, kAlibaba = 2;

class FakeServer : public ::testing::Test {
protected:
    // An ASSERT in SetUp stops the test when the server cannot start, so no test body runs against
    // a stopped server.
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    std::string Url(const std::string& target) const { return server.BaseUrl() + target; }
    // The caller passes the account already percent-encoded. For example, kTaobao with "a%20b"
    // gives "/online.ww?v=2&uid=a%20b". Any kind but the first two takes the Alibaba form.
    std::string StatusUrl(int kind, const std::string& encodedAccount) const
    {
        switch (kind) {
        case kQq:
            return Url("/pa?p=2:" + encodedAccount + ":45");
        case kTaobao:
            return Url("/online.ww?v=2&uid=" + encodedAccount);
        default:
            return Url("/online.atc?v=1&uid=" + encodedAccount + "&s=101");
        }
    }
    std::string Feed(const std::string& encodedAccount) const
    {
        // Checks the transport and a 200 status before returning the body, so feed tests compare
        // only bodies.
        auto answer = CurlGet(Url("/cgi-bin/cgi_rss_out?uin=" + encodedAccount));
        EXPECT_EQ(answer.code, CURLE_OK);
        EXPECT_EQ(answer.status, 200);
        return answer.body;
    }
    // Sends one request and reads the raw answer head.
    std::string RawHead(const std::string& target, bool& closed)
    {
        test::RawConnection c(server.Port());
        c.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return c.ReceiveHead(3000, closed);
    }

    FakeServiceServer server;
};

// --- the service paths --------------------------------------------------------

TEST_F(FakeServer, QqStatusImageDeclaresItsLengthByState)
{
    server.SetOnline(kQq, "10001", true);
    server.SetOnline(kQq, "10002", false);
    struct Case {
        const char* account;
        bool online;
    } cases[] = {{"10001", true}, {"10002", false}, {"99999", false} /* unknown */};
    for (const Case& c : cases) {
        auto answer = CurlGet(StatusUrl(kQq, c.account));
        ASSERT_EQ(answer.code, CURLE_OK) << c.account;
        EXPECT_EQ(answer.status, 200);
        ASSERT_GE(answer.contentLength, 0);
        // Online is told by size alone: under 840 declared bytes is online, 840 or more is
        // offline.
        EXPECT_EQ(answer.contentLength < 840, c.online) << c.account << " " << answer.contentLength;
        // The declared length matches the bytes actually sent, and the body is a GIF89a image.
        EXPECT_EQ(std::size_t(answer.contentLength), answer.body.size());
        EXPECT_EQ(answer.body.substr(0, 6), "GIF89a");
        EXPECT_EQ(HeaderValue(answer.headers, "Content-Type"), "image/gif");
    }
}

TEST_F(FakeServer, TaobaoAndAlibabaStatusRedirectByState)
{
    server.SetOnline(kTaobao, "shop", true);
    server.SetOnline(kAlibaba, "trader", true);
    struct Case {
        int kind;
        const char* account;
        const char* landing;
    } cases[] = {
        {kTaobao, "shop", "/img/online.gif"},    {kAlibaba, "trader", "/img/online.gif"},
        {kTaobao, "trader", "/img/offline.gif"}, // the state is per kind
        {kAlibaba, "shop", "/img/offline.gif"},  {kTaobao, "nobody", "/img/offline.gif"},
    };
    for (const Case& c : cases) {
        // With redirects not followed, the 302 and its Location show the state. The second fetch
        // follows the redirect to the image.
        auto first = CurlGet(StatusUrl(c.kind, c.account), false);
        EXPECT_EQ(first.status, 302) << c.account;
        EXPECT_EQ(HeaderValue(first.headers, "Location"), c.landing);
        auto followed = CurlGet(StatusUrl(c.kind, c.account));
        ASSERT_EQ(followed.code, CURLE_OK);
        EXPECT_EQ(followed.status, 200);
        EXPECT_EQ(followed.effectiveUrl, Url(c.landing));
        EXPECT_EQ(followed.body.substr(0, 6), "GIF89a");
    }
}

TEST_F(FakeServer, AccountsArriveDecodedByteForByte)
{
    // GBK bytes, a space, '&' and '+' all stay part of the account.
    const std::string gbk = "\xD6\xD0\xCE\xC4";
    struct Case {
        int kind;
        std::string account, encoded;
    } cases[] = {
        {kQq, gbk, "%D6%D0%CE%C4"},       {kQq, "a b", "a%20b"},
        {kTaobao, "a&b=c", "a&b=c"},      {kTaobao, "x+y", "x+y"},
        {kAlibaba, "t&s=101", "t&s=101"}, {kAlibaba, gbk + " 1", "%D6%D0%CE%C4%201"},
    };
    for (const Case& c : cases) {
        // The state is set under the decoded account, so a match proves the server decoded the
        // query into exactly these bytes.
        server.SetOnline(c.kind, c.account, true);
        server.ClearRequests();
        auto answer = CurlGet(StatusUrl(c.kind, c.encoded));
        ASSERT_EQ(answer.code, CURLE_OK) << c.encoded;
        if (c.kind == kQq)
            EXPECT_LT(answer.contentLength, 840) << c.encoded;
        else
            EXPECT_EQ(answer.effectiveUrl, Url(FakeServiceServer::kOnlineGifPath)) << c.encoded;
        auto log = server.Requests();
        ASSERT_FALSE(log.empty());
        // The Alibaba URL ends in "&s=101", so "uid=t&s=101&s=101" must yield "t&s=101": only the
        // fixed suffix is cut off.
        EXPECT_EQ(log[0].account, c.account);
        // The log keeps the query as it arrived, still encoded, next to the decoded account.
        EXPECT_NE(log[0].query.find(c.encoded), std::string::npos) << "the query is logged as it came";
        // Set back offline so each case leaves the state as it found it.
        server.SetOnline(c.kind, c.account, false);
    }
}

TEST_F(FakeServer, DeclaredLengthOverridesTheImage)
{
    struct Case {
        const char* declared;
        curl_off_t length;
    } cases[] = {{"839", 839}, {"840", 840}, {"2000", 2000}, {"0", 0}};
    for (const Case& c : cases) {
        // Overrides the status image's Content-Length, and the body follows it: "839" sends 839
        // bytes and "0" sends none.
        server.SetDeclaredLength("10001", c.declared);
        auto answer = CurlGet(StatusUrl(kQq, "10001"));
        ASSERT_EQ(answer.code, CURLE_OK) << c.declared;
        EXPECT_EQ(answer.contentLength, c.length);
        EXPECT_EQ(answer.body.size(), std::size_t(c.length));
    }
    // nullopt removes the override, which brings back the plain offline image size.
    server.SetDeclaredLength("10001", std::nullopt);
    EXPECT_EQ(CurlGet(StatusUrl(kQq, "10001")).contentLength, curl_off_t(FakeServiceServer::kOfflineImageSize));
}

TEST_F(FakeServer, NonNumericDeclaredLengthIsSentAsItStands)
{
    server.SetDeclaredLength("10001", "abc");
    // Sent over a raw socket so the header reaches the test unparsed.
    std::string answer = test::RawExchange(server.Port(), "GET /pa?p=2:10001:45 HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_NE(answer.find("\r\n\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(HeaderValue(answer, "Content-Length"), "abc");
    // With a declared length that is not a number, the head ends and no body bytes follow.
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "") << "no body follows";
}

TEST_F(FakeServer, RedirectTargetOverride)
{
    server.SetOnline(kTaobao, "shop", true);
    // The override replaces the Location for this kind and account only, whatever the account's
    // state.
    server.SetRedirectTarget(kTaobao, "shop", "/img/ONLINE.GIF");
    auto upper = CurlGet(StatusUrl(kTaobao, "shop"));
    EXPECT_EQ(upper.effectiveUrl, Url("/img/ONLINE.GIF"));
    EXPECT_EQ(upper.status, 200);

    // An empty target gives a 200 with no redirect, so the effective URL stays the status URL.
    server.SetRedirectTarget(kTaobao, "shop", ""); // no redirect at all
    auto direct = CurlGet(StatusUrl(kTaobao, "shop"));
    EXPECT_EQ(direct.status, 200);
    EXPECT_EQ(direct.effectiveUrl, StatusUrl(kTaobao, "shop"));

    server.SetRedirectTarget(kTaobao, "shop", std::nullopt);
    EXPECT_EQ(CurlGet(StatusUrl(kTaobao, "shop")).effectiveUrl, Url("/img/online.gif"));
    EXPECT_EQ(CurlGet(StatusUrl(kAlibaba, "shop")).effectiveUrl, Url("/img/offline.gif"))
        << "the override was for Taobao only";
}

TEST_F(FakeServer, ChatAndSpacePagesNameTheAccountEscaped)
{
    struct Case {
        std::string target, account;
        Endpoint endpoint;
    } cases[] = {
        {"/msg.aw?v=2&uid=shop%20one&site=cntaobao&s=1&charset=utf-8", "shop one", Endpoint::TaobaoChat},
        {"/msg.atc?v=1&uid=%3Cb%3Etrader", "<b>trader", Endpoint::AlibabaChat},
        {"/10001", "10001", Endpoint::Space},
        {"/%D6%D0%26", "\xD6\xD0&", Endpoint::Space},
    };
    for (const Case& c : cases) {
        server.ClearRequests();
        auto answer = CurlGet(Url(c.target));
        ASSERT_EQ(answer.code, CURLE_OK) << c.target;
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(HeaderValue(answer.headers, "Content-Type"), "text/html; charset=gbk");
        std::string escaped;
        // Builds the expected HTML-escaped form: '<', '>' and '&' become entities, and every other
        // byte, GBK included, passes unchanged.
        for (char ch : c.account)
            escaped += ch == '<' ? "&lt;" : ch == '>' ? "&gt;" : ch == '&' ? "&amp;" : std::string(1, ch);
        EXPECT_NE(answer.body.find("<p class=\"account\">" + escaped + "</p>"), std::string::npos) << answer.body;
        // No raw "<b>" appears anywhere, so the account's markup never reached the page as markup.
        EXPECT_EQ(answer.body.find("<b>"), std::string::npos);
        auto log = server.Requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].endpoint, c.endpoint);
        EXPECT_EQ(log[0].account, c.account);
    }
}

TEST_F(FakeServer, FeedTitleIsTheNicknameInUtf8)
{
    server.SetNickname("10001", "\xE5\xB0\x8F\xE6\x98\x8E & <co>"); // "小明 & <co>"
    std::string feed = Feed("10001");
    // The feed must begin with exactly this XML declaration; rfind at position 0 tests the prefix.
    EXPECT_EQ(feed.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u) << feed;
    EXPECT_NE(feed.find("<rss version=\"2.0\">"), std::string::npos);
    std::size_t channel = feed.find("<channel>");
    // The nickname's '&', '<' and '>' are escaped, while its UTF-8 bytes pass unchanged.
    std::size_t title = feed.find("<title>\xE5\xB0\x8F\xE6\x98\x8E &amp; &lt;co&gt;</title>");
    ASSERT_NE(channel, std::string::npos);
    ASSERT_NE(title, std::string::npos) << feed;
    EXPECT_LT(channel, title);
    // The first <title> in the feed is the channel's, so a reader that takes the first one gets
    // the nickname.
    EXPECT_EQ(feed.find("<title>"), title) << "the channel's title comes before any other";
    EXPECT_EQ(feed.back(), '\n');
}

TEST_F(FakeServer, FeedWithoutNicknameHasAnEmptyOrNoTitle)
{
    std::string empty = Feed("10002");
    // By default, an account without a nickname gets an empty title right after <channel>.
    EXPECT_NE(empty.find("<channel>\n<title></title>"), std::string::npos) << empty;

    // Absent mode leaves the title element out for accounts that have no nickname.
    server.SetMissingTitle(FakeServiceServer::MissingTitle::Absent);
    std::string absent = Feed("10002");
    EXPECT_NE(absent.find("<channel>"), std::string::npos);
    EXPECT_EQ(absent.find("<title"), std::string::npos) << absent;

    // Even in Absent mode, an account set to an empty nickname still gets an empty title element.
    server.SetNickname("10002", ""); // a nickname that is empty text is still a title
    EXPECT_NE(Feed("10002").find("<title></title>"), std::string::npos);
}

TEST_F(FakeServer, FeedBodyOverrideIsServedAsItStands)
{
    const std::string bodies[] = {"", "just text, no markup", "<rss><x><title>T</title></x></rss>"};
    for (const std::string& body : bodies) {
        // Each override is served byte for byte, including an empty body and text that is not a
        // feed at all.
        server.SetFeedBody("10001", body);
        EXPECT_EQ(Feed("10001"), body);
    }
    // Clearing the override brings back the generated feed.
    server.ClearFeedBody("10001");
    EXPECT_NE(Feed("10001").find("<rss"), std::string::npos);
}

TEST_F(FakeServer, UnknownAndMalformedRequests)
{
    struct Case {
        std::string target;
        long status;
    } cases[] = {
        {"/", 404},
        {"/pa?x=1", 400},
        {"/online.ww?uid=a", 400},
        {"/cgi-bin/cgi_rss_out", 400},
        {"/_control/nothing-such", 404},
    };
    // An unknown path gives 404, and a known path missing its required parameter gives 400.
    for (const Case& c : cases)
        EXPECT_EQ(CurlGet(Url(c.target)).status, c.status) << c.target;
    // A POST to a service path is refused with 405.
    EXPECT_EQ(test::CurlPost(Url("/pa?p=2:1:45")), 405);
}

// --- faults ---------------------------------------------------------------

TEST_F(FakeServer, FaultsShowOnTheWire)
{
    struct Case {
        Fault fault;
        // A plain function pointer is enough, since none of the checks capture anything.
        void (*check)(const std::string& answer, bool closed);
    } cases[] = {
        {Fault::NoContentLength,
         [](const std::string& a, bool closed) {
             EXPECT_TRUE(closed);
             EXPECT_EQ(a.substr(0, 15), "HTTP/1.1 200 OK");
             EXPECT_EQ(HeaderValue(a, "Content-Length"), "");
             // With no Content-Length, the body runs until the close and is exactly the online
             // image.
             EXPECT_EQ(a.size() - a.find("\r\n\r\n") - 4, FakeServiceServer::kOnlineImageSize);
         }},
        {Fault::ServerError, [](const std::string& a, bool) { EXPECT_EQ(a.substr(0, 12), "HTTP/1.1 500"); }},
        {Fault::RedirectLoop,
         [](const std::string& a, bool) {
             EXPECT_EQ(a.substr(0, 12), "HTTP/1.1 302");
             // The Location points back at the same request, so a client that follows it never
             // reaches an image.
             EXPECT_EQ(HeaderValue(a, "Location"), "/pa?p=2:10001:45");
         }},
        {Fault::CloseMidHeaders,
         [](const std::string& a, bool closed) {
             EXPECT_TRUE(closed);
             EXPECT_EQ(a.substr(0, 15), "HTTP/1.1 200 OK");
             EXPECT_EQ(a.find("\r\n\r\n"), std::string::npos);
         }},
        {Fault::HugeHeader,
         [](const std::string& a, bool) {
             std::size_t end = a.find("\r\n\r\n");
             ASSERT_NE(end, std::string::npos);
             // The head runs past 1 << 20 bytes, while the declared length is still the online
             // image's.
             EXPECT_GT(end, std::size_t(1) << 20);
             EXPECT_EQ(HeaderValue(a, "Content-Length"), std::to_string(FakeServiceServer::kOnlineImageSize));
         }},
        {Fault::EndlessBody,
         [](const std::string& a, bool closed) {
             EXPECT_FALSE(closed) << "still streaming";
             // The declared length is far above the 4 MiB read here, and the connection stays open
             // while the body streams.
             EXPECT_EQ(HeaderValue(a, "Content-Length"), "1099511627776");
             EXPECT_GE(a.size(), std::size_t(4) << 20);
         }},
    };
    server.SetOnline(kQq, "10001", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(FakeServiceServer::FaultName(c.fault));
        // Each fault replaces the previous one for the same kind and account.
        server.SetFault(kQq, "10001", c.fault);
        test::RawConnection conn(server.Port());
        conn.Send("GET /pa?p=2:10001:45 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        bool closed = false;
        // closed reports whether the server ended the connection before the read stopped.
        std::string answer = conn.Receive(10000, std::size_t(4) << 20, closed);
        c.check(answer, closed);
    }
}

TEST_F(FakeServer, FaultsDefeatARealClient)
{
    // Every fault here except ServerError makes libcurl fail; ServerError reaches it as a plain
    // 500 with no redirect.
    for (Fault fault : {Fault::RedirectLoop, Fault::CloseMidHeaders, Fault::HugeHeader, Fault::ServerError}) {
        SCOPED_TRACE(FakeServiceServer::FaultName(fault));
        server.SetFault(kTaobao, "shop", fault);
        auto answer = CurlGet(StatusUrl(kTaobao, "shop"));
        if (fault == Fault::ServerError) {
            EXPECT_EQ(answer.status, 500);
            EXPECT_EQ(answer.effectiveUrl, StatusUrl(kTaobao, "shop")) << "no redirect";
        } else {
            EXPECT_NE(answer.code, CURLE_OK);
        }
    }
    // The same account under another kind is unaffected.
    EXPECT_EQ(CurlGet(StatusUrl(kQq, "shop")).code, CURLE_OK) << "the fault was for Taobao only";
    server.SetFault(kTaobao, "shop", Fault::RedirectLoop);
    // RedirectLoop runs into libcurl's redirect limit rather than a transport error.
    EXPECT_EQ(CurlGet(StatusUrl(kTaobao, "shop")).code, CURLE_TOO_MANY_REDIRECTS);
    server.SetFault(kTaobao, "shop", Fault::None);
    EXPECT_EQ(CurlGet(StatusUrl(kTaobao, "shop")).code, CURLE_OK) << "None lifts the fault";
}

TEST_F(FakeServer, EndlessBodyOfRedirectKindsKeepsTheState)
{
    server.SetOnline(kAlibaba, "trader", true);
    server.SetFault(kAlibaba, "trader", Fault::EndlessBody);
    // Caps the download at 1 MiB; a write error shows the body went on past the cap.
    auto answer = CurlGet(StatusUrl(kAlibaba, "trader"), true, nullptr, std::size_t(1) << 20);
    EXPECT_EQ(answer.code, CURLE_WRITE_ERROR) << "the body went on past 1 MiB";
    // The redirect still follows the online state, and the endless body comes from the landing
    // image, which declares no length.
    EXPECT_EQ(answer.effectiveUrl.substr(answer.effectiveUrl.size() - 10), "online.gif");
    EXPECT_EQ(answer.contentLength, -1);
}

TEST_F(FakeServer, FaultsAreKeyedByKindAccountAndPath)
{
    server.SetFault(kQq, "10001", Fault::ServerError);
    server.SetFeedFault("10002", Fault::ServerError);
    EXPECT_EQ(CurlGet(StatusUrl(kQq, "10001")).status, 500);
    // The Taobao status URL for the same account gives 200 after its redirect is followed, since
    // the fault was set for QQ.
    EXPECT_EQ(CurlGet(StatusUrl(kTaobao, "10001")).status, 200) << "followed to the gif";
    EXPECT_EQ(CurlGet(Url("/cgi-bin/cgi_rss_out?uin=10001")).status, 200) << "status faults leave the feed";
    EXPECT_EQ(CurlGet(Url("/cgi-bin/cgi_rss_out?uin=10002")).status, 500);
    EXPECT_EQ(CurlGet(StatusUrl(kQq, "10002")).status, 200) << "feed faults leave the status";
}

TEST_F(FakeServer, FeedFaultNoContentLengthStillDeliversTheFeed)
{
    server.SetNickname("10001", "ABC");
    server.SetFeedFault("10001", Fault::NoContentLength);
    auto answer = CurlGet(Url("/cgi-bin/cgi_rss_out?uin=10001"));
    EXPECT_EQ(answer.code, CURLE_OK);
    EXPECT_EQ(answer.contentLength, -1);
    EXPECT_NE(answer.body.find("<title>ABC</title>"), std::string::npos);
    EXPECT_EQ(answer.body.substr(answer.body.size() - 7), "</rss>\n");
}

TEST_F(FakeServer, HangingRequestEndsWhenTheClientLeaves)
{
    server.SetFault(kQq, "10001", Fault::Hang);
    {
        test::RawConnection conn(server.Port());
        conn.Send("GET /pa?p=2:10001:45 HTTP/1.1\r\nHost: x\r\n\r\n");
        bool closed = false;
        // Nothing arrives within the wait and the connection stays open. Leaving the block closes
        // it from the client side.
        EXPECT_EQ(conn.Receive(300, 1 << 20, closed), "");
        EXPECT_FALSE(closed);
    }
    // The client gave up; the server goes on answering others.
    server.SetFault(kQq, "10001", Fault::None);
    // The connection held by the hang ended when its client left, and the server still answers
    // others.
    EXPECT_EQ(CurlGet(StatusUrl(kQq, "10001")).status, 200);
}

TEST_F(FakeServer, StopEndsHangingAndStreamingClients)
{
    server.SetFault(kQq, "hang", Fault::Hang);
    server.SetFault(kQq, "endless", Fault::EndlessBody);
    // Three connections: one hangs, one streams without end and one sits idle after a normal
    // answer.
    test::RawConnection hanging(server.Port()), streaming(server.Port()), idle(server.Port());
    hanging.Send("GET /pa?p=2:hang:45 HTTP/1.1\r\nHost: x\r\n\r\n");
    streaming.Send("GET /pa?p=2:endless:45 HTTP/1.1\r\nHost: x\r\n\r\n");
    idle.Send("GET /pa?p=2:1:45 HTTP/1.1\r\nHost: x\r\n\r\n"); // then stays open, kept alive
    bool closed = false;
    streaming.Receive(200, 1 << 20, closed);
    idle.Receive(200, 1 << 20, closed);
    // Waits until all three requests are logged, so Stop meets every connection while it is being
    // served.
    while (server.Requests().size() < 3)
        std::this_thread::sleep_for(10ms);

    // Runs on another thread, so a Stop that blocks on a client fails the test after 10 s instead
    // of hanging it.
    auto stopped = std::async(std::launch::async, [this] { server.Stop(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "Stop() waited on a client";
    // The port reads 0 once the server has stopped.
    EXPECT_EQ(server.Port(), 0);
    for (test::RawConnection* c : {&hanging, &idle, &streaming}) {
        // Drains each connection; every one must see the server close it.
        c->Receive(10000, std::size_t(1) << 30, closed);
        EXPECT_TRUE(closed);
    }
}

// --- the request log and the control paths ----------------------------------

TEST_F(FakeServer, RequestLogRecordsWhatWasAsked)
{
    CurlGet(StatusUrl(kTaobao, "shop"));
    // The final argument makes this a HEAD request, which the log records as HEAD.
    CurlGet(Url("/cgi-bin/cgi_rss_out?uin=1%202"), true, nullptr, 1 << 20, true);
    test::CurlPost(Url("/_control/online?kind=0&account=1&online=1"));
    CurlGet(Url("/_control/requests"));
    auto log = server.Requests();
    // Three entries: the Taobao status, the offline image its redirect led to, and the HEAD feed
    // request. The two control requests are left out.
    ASSERT_EQ(log.size(), 3u) << "control requests are not logged";
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].endpoint, Endpoint::TaobaoStatus);
    EXPECT_EQ(log[0].path, "/online.ww");
    EXPECT_EQ(log[0].query, "v=2&uid=shop");
    // The test helper sends the user agent lumiq-test, and the log keeps it.
    EXPECT_EQ(log[0].userAgent, "lumiq-test");
    EXPECT_EQ(log[1].endpoint, Endpoint::StatusImage);
    EXPECT_EQ(log[1].path, "/img/offline.gif");
    EXPECT_EQ(log[2].method, "HEAD");
    EXPECT_EQ(log[2].endpoint, Endpoint::Feed);
    EXPECT_EQ(log[2].account, "1 2");
    EXPECT_EQ(log[2].query, "uin=1%202");

    auto listing = CurlGet(Url("/_control/requests"));
    // Each listing line is method, endpoint name, target and account, tab-separated. The feed's
    // account appears encoded, and the image has no account.
    EXPECT_EQ(listing.body, "GET\ttaobao-status\t/online.ww?v=2&uid=shop\tshop\n"
                            "GET\tstatus-image\t/img/offline.gif\t\n"
                            "HEAD\tfeed\t/cgi-bin/cgi_rss_out?uin=1%202\t1%202\n");
    server.ClearRequests();
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(FakeServer, ControlPathsChangeTheState)
{
    auto post = [&](const std::string& target, const std::string& body = "") {
        return test::CurlPost(Url(target), body);
    };
    EXPECT_EQ(post("/_control/online?kind=1&account=a%20b&online=1"), 200);
    EXPECT_TRUE(server.IsOnline(kTaobao, "a b"));
    // Parameters may also come in a form body instead of the query.
    EXPECT_EQ(post("/_control/online", "kind=1&account=a%20b&online=0"), 200) << "a form body works too";
    EXPECT_FALSE(server.IsOnline(kTaobao, "a b"));

    EXPECT_EQ(post("/_control/nickname?account=10001&nickname=%E5%B0%8F%E6%98%8E"), 200);
    EXPECT_NE(Feed("10001").find("<title>\xE5\xB0\x8F\xE6\x98\x8E</title>"), std::string::npos);
    EXPECT_EQ(post("/_control/missing-title?mode=absent"), 200);
    // Without a nickname parameter the nickname is removed, so in absent mode the feed loses its
    // title.
    EXPECT_EQ(post("/_control/nickname?account=10001"), 200);
    EXPECT_EQ(Feed("10001").find("<title"), std::string::npos);

    EXPECT_EQ(post("/_control/fault?kind=0&account=10001&fault=server-error"), 200);
    EXPECT_EQ(CurlGet(StatusUrl(kQq, "10001")).status, 500);
    // kind=feed sets a feed fault instead of a status fault.
    EXPECT_EQ(post("/_control/fault?kind=feed&account=10001&fault=server-error"), 200);
    EXPECT_EQ(CurlGet(Url("/cgi-bin/cgi_rss_out?uin=10001")).status, 500);
    // fault=none lifts the status fault set above.
    EXPECT_EQ(post("/_control/fault?kind=0&account=10001&fault=none"), 200);

    EXPECT_EQ(post("/_control/length?account=10001&value=839"), 200);
    EXPECT_EQ(CurlGet(StatusUrl(kQq, "10001")).contentLength, 839);
    EXPECT_EQ(post("/_control/redirect?kind=2&account=t&path=/img/x.gif"), 200);
    EXPECT_EQ(CurlGet(StatusUrl(kAlibaba, "t")).effectiveUrl, Url("/img/x.gif"));
    EXPECT_EQ(post("/_control/feed?account=10003", "raw feed\n"), 200);
    EXPECT_EQ(Feed("10003"), "raw feed\n");

    // flip marks the account, and flip-now flips every marked account at once, taking 10001 from
    // offline to online.
    EXPECT_EQ(post("/_control/flip?kind=0&account=10001"), 200);
    EXPECT_EQ(post("/_control/flip-now"), 200);
    EXPECT_TRUE(server.IsOnline(kQq, "10001"));

    // load applies text in the state-file format, and /_control/state returns the current state in
    // the same format.
    EXPECT_EQ(post("/_control/load", "2 t on\n"), 200);
    EXPECT_TRUE(server.IsOnline(kAlibaba, "t"));
    std::string state;
    EXPECT_EQ(CurlGet(Url("/_control/state")).body.find("2 t on\n") != std::string::npos, true);

    // reset returns online states, length overrides and feed bodies to their defaults.
    EXPECT_EQ(post("/_control/reset"), 200);
    EXPECT_FALSE(server.IsOnline(kAlibaba, "t"));
    EXPECT_EQ(CurlGet(StatusUrl(kQq, "10001")).contentLength, curl_off_t(FakeServiceServer::kOfflineImageSize));
    EXPECT_EQ(Feed("10003").find("raw feed"), std::string::npos);

    // A bodiless POST (curl -X POST) is accepted as well.
    std::string answer = test::RawExchange(
        server.Port(),
        "POST /_control/online?kind=0&account=z&online=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // A POST with neither a body nor a Content-Length is still answered and applied.
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
    EXPECT_TRUE(server.IsOnline(kQq, "z"));
}

// Accounts given as UTF-8 text take their GBK form, as in the state file;
// other bytes (percent-encoded GBK) stay as they are.
TEST_F(FakeServer, ControlPathAccountsAreTheBytesTheClientSends)
{
    const std::string gbk = "\xD6\xD0\xCE\xC4";
    const struct {
        std::string encoded, account;
    } cases[] = {
        {"%E4%B8%AD%E6%96%87", gbk}, // UTF-8 text
        {"%D6%D0%CE%C4", gbk},       // GBK bytes, no UTF-8
        {"a%20b", "a b"},
        {"x%E4%B8%AD%20%D6%D0", "x\xE4\xB8\xAD \xD6\xD0"}, // mixed: no UTF-8 as a whole, kept
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},              // UTF-8 without a GBK form, kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::CurlPost(Url("/_control/online?kind=1&account=" + c.encoded + "&online=1")), 200);
        EXPECT_TRUE(server.IsOnline(kTaobao, c.account)) << c.encoded;
        // Resets between cases so each one looks at a single stored account.
        server.ResetState();
    }
    // Every control takes the account the same way, and the client finds it.
    EXPECT_EQ(test::CurlPost(Url("/_control/nickname"), "account=%E4%B8%AD%E6%96%87&nickname=Zhong"), 200);
    // The feed is fetched with the GBK bytes and finds the nickname that was set under the UTF-8
    // form.
    EXPECT_NE(Feed("%D6%D0%CE%C4").find("<title>Zhong</title>"), std::string::npos);
    EXPECT_EQ(test::CurlPost(Url("/_control/online?kind=0&account=%E4%B8%AD%E6%96%87&online=1")), 200);
    // The QQ state set under the UTF-8 form is found under the GBK bytes too, since its image
    // comes back as online.
    EXPECT_LT(CurlGet(StatusUrl(kQq, "%D6%D0%CE%C4")).contentLength, 840);
}

TEST_F(FakeServer, ControlPathsRefuseBadInput)
{
    const char* targets[] = {
        "/_control/online?kind=0&account=1",           // no state
        "/_control/online?kind=x&account=1&online=1",  // bad kind
        "/_control/online?kind=0&online=1",            // no account
        "/_control/fault?kind=0&account=1&fault=melt", // unknown fault
        "/_control/fault?kind=feed&fault=hang",        // a feed fault for no account
        "/_control/missing-title?mode=maybe",
        "/_control/scenario?on=1&min=50&max=10",
        "/_control/load", // body below is malformed
    };
    for (const char* target : targets) {
        std::string body;
        // Every refusal is a 400 with a non-empty body; the same malformed body is posted to each
        // target.
        EXPECT_EQ(test::CurlPost(Url(target), "x y z w\n", &body), 400) << target;
        EXPECT_FALSE(body.empty());
    }
    EXPECT_EQ(test::CurlPost(Url("/_control/unheard-of")), 404);
    // A control change sent as GET answers 405 and changes nothing.
    EXPECT_EQ(CurlGet(Url("/_control/online?kind=0&account=1&online=1")).status, 405) << "changes need POST";
    EXPECT_FALSE(server.IsOnline(kQq, "1"));
}

// --- state file and scenario ------------------------------------------------

TEST(FakeServerState, LoadsTheStateFormat)
{
    FakeServiceServer server;
    std::string error;
    // Comments, blank lines and a CRLF ending are accepted. The nickname is the rest of the line,
    // with inner spaces kept and trailing whitespace dropped.
    ASSERT_TRUE(server.LoadStateText("# a comment\n"
                                     "\n"
                                     "0 10001 on \xE5\xB0\x8F\xE6\x98\x8E the second  \r\n"
                                     "1 \xE4\xB8\xAD\xE6\x96\x87 off,flip\n"
                                     "2 a%20b on,flip\n"
                                     "missing-title absent\n",
                                     error))
        << error;
    EXPECT_TRUE(server.IsOnline(kQq, "10001"));
    EXPECT_FALSE(server.IsOnline(kTaobao, "\xD6\xD0\xCE\xC4"));
    EXPECT_TRUE(server.IsOnline(kAlibaba, "a b"));
    // Only the lines marked flip change state.
    server.FlipNow();
    EXPECT_TRUE(server.IsOnline(kQq, "10001")) << "not chosen to flip";
    EXPECT_TRUE(server.IsOnline(kTaobao, "\xD6\xD0\xCE\xC4")) << "the UTF-8 account became GBK";
    EXPECT_FALSE(server.IsOnline(kAlibaba, "a b"));

    ASSERT_TRUE(server.Start());
    auto feed = CurlGet(server.BaseUrl() + "/cgi-bin/cgi_rss_out?uin=10001").body;
    EXPECT_NE(feed.find("<title>\xE5\xB0\x8F\xE6\x98\x8E the second</title>"), std::string::npos) << feed;
    // An account with no nickname gets no title, as the missing-title line asks.
    EXPECT_EQ(CurlGet(server.BaseUrl() + "/cgi-bin/cgi_rss_out?uin=2").body.find("<title"), std::string::npos);
}

TEST(FakeServerState, RefusesMalformedLinesNamingThem)
{
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"0 1 on\nx 2 on\n", "line 2: "},
        {"0 1\n", "line 1: "},
        {"0 1 maybe\n", "line 1: "},
        {"0 1 on,flop\n", "line 1: "},
        {"0 \xF0\x9F\x98\x80 on\n", "line 1: "},
        {"# c\nmissing-title sometimes\n", "line 2: "},
    };
    for (const Case& c : cases) {
        FakeServiceServer server;
        std::string error;
        EXPECT_FALSE(server.LoadStateText(c.text, error)) << c.text;
        // The error starts with the 1-based number of the bad line, with comment lines counted.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    FakeServiceServer server;
    std::string error;
    server.LoadStateText("0 1 on\n0 2 bad\n", error);
    // Loading stops at the bad line but does not undo the lines before it.
    EXPECT_TRUE(server.IsOnline(kQq, "1")) << "lines before the bad one stay applied";
    EXPECT_FALSE(server.LoadStateFile("/nonexistent/state.txt", error));
    // The error for a missing file names its path.
    EXPECT_NE(error.find("/nonexistent/state.txt"), std::string::npos);
}

TEST(FakeServerScenario, ChosenAccountsFlipOnTheirOwn)
{
    FakeServiceServer server;
    server.SetOnline(kQq, "flipper", true);
    server.SetFlips(kQq, "flipper", true);
    server.SetOnline(kQq, "steady", true);
    // The scenario flips marked accounts at intervals of 1 to 5 ms for this test.
    server.StartScenario(1ms, 5ms);
    int changes = 0;
    bool last = true;
    for (auto until = std::chrono::steady_clock::now() + 20s;
         changes < 3 && std::chrono::steady_clock::now() < until;) {
        bool now = server.IsOnline(kQq, "flipper");
        // Polls every 1 ms; two flips inside one poll look like none, which only makes three
        // changes take longer.
        changes += now != last;
        last = now;
        std::this_thread::sleep_for(1ms);
    }
    server.StopScenario();
    EXPECT_GE(changes, 3);
    EXPECT_TRUE(server.IsOnline(kQq, "steady"));
    bool stopped = server.IsOnline(kQq, "flipper");
    // After StopScenario the state must hold for 50 ms, far beyond the 5 ms upper interval.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.IsOnline(kQq, "flipper"), stopped) << "no flips after StopScenario";
}

// --- connections, robustness, lifecycle ------------------------------------------

TEST_F(FakeServer, KeepsConnectionsAlive)
{
    CURL* curl = curl_easy_init();
    for (int i = 0; i < 20; ++i) {
        // One handle is reused, so only the first request connects, across both kinds and the
        // Taobao redirects to the same server.
        auto answer = CurlGet(StatusUrl(i % 2 ? kTaobao : kQq, "1"), true, curl);
        ASSERT_EQ(answer.code, CURLE_OK);
        EXPECT_EQ(answer.connectsMade, i == 0 ? 1 : 0) << "request " << i;
    }
    curl_easy_cleanup(curl);
    // One accepted connection served all 20 requests and their redirects.
    EXPECT_EQ(server.ConnectionsAccepted(), 1);
    CurlGet(StatusUrl(kQq, "1"));
    CurlGet(StatusUrl(kQq, "1"));
    // Each CurlGet without a handle makes its own connection, bringing the count to 3.
    EXPECT_EQ(server.ConnectionsAccepted(), 3) << "a fresh handle, a fresh connection";
}

TEST_F(FakeServer, PipelinedRequestsAreAnsweredInOrder)
{
    server.SetOnline(kQq, "1", true);
    // Both requests go in one write; the second asks for Connection: close, so the server ends the
    // exchange after answering it.
    std::string answer = test::RawExchange(server.Port(),
                                           "GET /pa?p=2:1:45 HTTP/1.1\r\nHost: x\r\n\r\n"
                                           "GET /pa?p=2:2:45 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // Online account 1 declares 320 bytes and unknown account 2 declares 1024, so the order of
    // these headers is the order of the answers.
    std::size_t first = answer.find("Content-Length: 320");
    std::size_t second = answer.find("Content-Length: 1024");
    ASSERT_NE(first, std::string::npos) << answer.substr(0, 300);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}

TEST_F(FakeServer, SurvivesHostileRequests)
{
    // Malformed lines, oversized heads and targets, bad percent escapes, an encoded CRLF in the
    // target, a body shorter than its length, chunked encoding, NUL bytes given by explicit
    // length, and HTTP/1.0.
    const std::string hostile[] = {
        "GARBAGE\r\n\r\n",
        "\r\n\r\n",
        std::string(100000, 'A') + "\r\n\r\n",
        "GET /" + std::string(100000, 'x') + " HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /_control/" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /pa?p=2:%00%ff%:45 HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /%0d%0aSet-Cookie:x HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\r\nno colon here\r\n\r\n",
        "POST /_control/load HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\nshort",
        "POST /_control/load HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        std::string("GET /\0\x01\x02 HTTP/1.1\r\n\r\n", 22),
        "GET /pa?p=2:1:45 HTTP/1.0\r\n\r\n",
    };
    for (const std::string& request : hostile) {
        // Each request gets its own connection; whatever comes back must not carry an injected
        // Set-Cookie header.
        std::string answer = test::RawExchange(server.Port(), request, 1 << 20, 500);
        std::string head = answer.substr(0, answer.find("\r\n\r\n"));
        EXPECT_EQ(head.find("\r\nSet-Cookie"), std::string::npos) << "no header injection";
    }
    // A normal request still succeeds afterwards, so no hostile request stopped the server.
    auto answer = CurlGet(StatusUrl(kQq, "1"));
    EXPECT_EQ(answer.code, CURLE_OK) << "still serving";
    EXPECT_EQ(answer.status, 200);
}

TEST_F(FakeServer, ServesManyClientsAtOnce)
{
    server.SetOnline(kTaobao, "shop", true);
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    // Each thread toggles only its own account, so the state a thread expects is never changed by
    // another thread.
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            CURL* curl = curl_easy_init();
            for (int i = 0; i < 25; ++i) {
                server.SetOnline(kQq, std::to_string(t), i % 2 == 0);
                auto answer = CurlGet(StatusUrl(kQq, std::to_string(t)), true, curl);
                auto redirect = CurlGet(StatusUrl(kTaobao, "shop"), true, curl);
                // Counts the iterations where the QQ size matched the state this thread just set
                // and the Taobao redirect reached the online image.
                good += answer.code == CURLE_OK && (answer.contentLength < 840) == (i % 2 == 0) &&
                        redirect.effectiveUrl.ends_with("/img/online.gif");
            }
            curl_easy_cleanup(curl);
        });
    }
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(good, 8 * 25);
    // Three logged requests per iteration: the QQ status, the Taobao status and the image it
    // redirected to.
    EXPECT_EQ(server.Requests().size(), std::size_t(8 * 25 * 3));
}

TEST(FakeServerLifecycle, StartsStopsAndRestarts)
{
    FakeServiceServer server;
    // The port is 0 before Start.
    EXPECT_EQ(server.Port(), 0);
    ASSERT_TRUE(server.Start(0));
    int port = server.Port();
    EXPECT_GT(port, 0);
    EXPECT_EQ(server.BaseUrl(), "http://127.0.0.1:" + std::to_string(port));
    // A second Start on a running server fails.
    EXPECT_FALSE(server.Start(0)) << "already running";

    FakeServiceServer other;
    // A port already held by another server, or one above 65535, cannot be bound.
    EXPECT_FALSE(other.Start(port)) << "the port is taken";
    EXPECT_FALSE(other.Start(70000));

    server.SetOnline(kQq, "1", true);
    server.Stop();
    // A second Stop in a row is allowed.
    server.Stop();
    EXPECT_EQ(server.Port(), 0);
    EXPECT_NE(CurlGet("http://127.0.0.1:" + std::to_string(port) + "/pa?p=2:1:45").code, CURLE_OK);

    // Restarting on the just-freed port must succeed at once.
    ASSERT_TRUE(server.Start(port)) << "the same port again, at once";
    auto answer = CurlGet(server.BaseUrl() + "/pa?p=2:1:45");
    // The online state set before Stop is still there after the restart.
    EXPECT_LT(answer.contentLength, 840) << "the state outlives a restart";
}

} // namespace
} // namespace lumiq
