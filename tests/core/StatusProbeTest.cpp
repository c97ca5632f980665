#include "core/StatusProbe.h"

#include "core/AccountKind.h"
#include "platform/AppInfo.h"
#include "platform/CancelFlag.h"
#include "platform/HttpClient.h"
#include "tests/core/CancelTiming.h"
#include "tests/support/RawHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace lumiq {
namespace {

using test::RawHttpServer;
using test::RawReply;
using test::RawRequest;

TEST(DecideByLength, FollowsLeadingDigitsOfTheHeaderText)
{
    const std::map<std::string, int> cases = {
        {"839", 1},
        {"840", 0},
        {"2000", 0},
        {"0", 1},
        {"abc", 1},
        {"", 1},
        {"  12", 1},
        {"839abc", 1},
        {"840 ", 0},
        {"-5", 1},
        {"+900", 0},
        {"99999999999999999999999", 0},
        {"000000000000000000000839", 1},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(DecideByLength(text), expected) << '"' << text << '"';
}

TEST(DecideByFinalAddress, ComparesTheLastTenBytesExactly)
{
    const std::map<std::string, int> cases = {
        {"http://h/s/online.gif", 1},
        {"http://h/s/offline.gif", 0}, // ends in "ffline.gif"
        {"http://h/s/ONLINE.GIF", 0},
        {"http://h/s/online.gif?x=1", 0},
        {"online.gif", 1},
        {"line.gif", 0}, // shorter than the marker
        {"http://h/online.ww?v=2&uid=a", 0},
        {"", -1},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(DecideByFinalAddress(url), expected) << url;
}

// A hostile server: every answer's headers take this long to arrive and
// declare a Content-Length that is no number.
constexpr std::chrono::milliseconds kSlowHeaders{1600};

// /slow/N redirects N times, then answers.
RawReply SlowAnswer(int redirectsLeft)
{
    RawReply reply;
    reply.delay = kSlowHeaders;
    if (redirectsLeft > 0) {
        reply.bytes = "HTTP/1.1 302 Found\r\n";
        reply.later = "Location: /slow/" + std::to_string(redirectsLeft - 1) + "\r\nContent-Length: abc\r\n\r\n";
    } else {
        reply.bytes = "HTTP/1.1 200 OK\r\n";
        reply.later = "Content-Length: abc\r\n\r\nGIF89a";
    }
    return reply;
}

// Canned answers by path; each test picks one through the address it probes.
RawReply Answer(const RawRequest& request)
{
    const std::string& t = request.target;
    if (t.rfind("/slow/", 0) == 0)
        return SlowAnswer(std::stoi(t.substr(6)));
    const auto image = [](std::size_t size) { return RawHttpServer::Ok(std::string(size, 'g')); };
    if (t == "/len839")
        return image(839);
    if (t == "/len840")
        return image(840);
    if (t == "/len2000")
        return image(2000);
    if (t == "/len100k")
        return image(100000);
    if (t == "/lenabc")
        return {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\nConnection: close\r\n\r\nxyz", true};
    // The same on a connection the server keeps open: the body has no end.
    if (t == "/lenabc-open")
        return {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nxyz"};
    if (t == "/lenabc-open-empty")
        return {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n"};
    if (t == "/to-lenabc-open")
        return RawHttpServer::Redirect("/lenabc-open");
    if (t == "/to-gif-abc")
        return RawHttpServer::Redirect("/gif-abc/online.gif");
    if (t == "/gif-abc/online.gif")
        return {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nGIF89a"};
    if (t == "/redirect-abc")
        return {"HTTP/1.1 302 Found\r\nLocation: /img/online.gif\r\nContent-Length: abc\r\n\r\n"};
    if (t == "/loop-abc")
        return {"HTTP/1.1 302 Found\r\nLocation: loop-abc\r\nContent-Length: abc\r\n\r\n"};
    if (t == "/nolength")
        return {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"};
    if (t == "/error500")
        return {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\n\r\noops!"};
    if (t == "/error404")
        return RawHttpServer::Redirect("/missing/online.gif");
    if (t == "/missing/online.gif")
        return {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
    if (t == "/to-online")
        return RawHttpServer::Redirect("/img/online.gif");
    if (t == "/to-offline")
        return RawHttpServer::Redirect("/img/offline.gif");
    if (t == "/to-capital")
        return RawHttpServer::Redirect("/img/ONLINE.GIF");
    if (t == "/hop1")
        return RawHttpServer::Redirect("/hop2");
    if (t == "/hop2")
        return RawHttpServer::Redirect("/to-online");
    if (t.rfind("/img/", 0) == 0)
        return image(300);
    if (t == "/redirect-cl") {
        // The redirect declares a small length, the final image a large one:
        // only the final response counts.
        return {"HTTP/1.1 302 Found\r\nLocation: /len2000\r\nContent-Length: 4\r\n\r\nmove"};
    }
    if (t == "/loop")
        return RawHttpServer::Redirect("/loop");
    if (t == "/half-headers")
        return {"HTTP/1.1 200 OK\r\nContent-Len", true};
    if (t == "/nothing")
        return {"", true};
    if (t == "/hang")
        return {"", false, true};
    if (t == "/huge-header")
        return RawHttpServer::Ok("x", "X-Filler: " + std::string(300000, 'f') + "\r\n");
    if (t == "/short-body")
        return {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\nonly ten b", true};
    if (t == "/redirect-cut")
        return {"HTTP/1.1 302 Found\r\nLocation: /img/online.gif\r\nContent-Length: 50\r\n\r\nabc", true};
    if (t == "/endless")
        return {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n", false, false, true};
    return RawHttpServer::Ok("plain page");
}

class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.Start()); }
    std::string At(const std::string& path) const { return m_server.BaseUrl() + path; }

    RawHttpServer m_server{Answer};
};

struct ProbeCase {
    const char* path;
    int kind;
    int expected;
};

TEST_F(ProbeTest, DecidesFromLengthForQqAndFinalAddressForOtherKinds)
{
    const ProbeCase cases[] = {
        {"/len839", KIND_QQ, 1},          {"/len840", KIND_QQ, 0},
        {"/len2000", KIND_QQ, 0},         {"/lenabc", KIND_QQ, 1},
        {"/nolength", KIND_QQ, -1},       {"/redirect-cl", KIND_QQ, 0},
        {"/len100k", KIND_QQ, 0},         {"/to-online", KIND_TAOBAO, 1},
        {"/to-online", KIND_ALIBABA, 1},  {"/to-online", 5, 1},
        {"/hop1", KIND_TAOBAO, 1},        {"/to-offline", KIND_TAOBAO, 0},
        {"/to-capital", KIND_ALIBABA, 0}, {"/len839", KIND_TAOBAO, 0}, // no redirect: the requested address
        {"/to-online", KIND_QQ, 1},                                    // QQ looks only at the length (300)
        {"/short-body", KIND_QQ, 1},                                   // the body is never looked at, not even its end
        {"/short-body", KIND_TAOBAO, 0},  {"/redirect-cut", KIND_TAOBAO, 1}, // a redirect's own body is not waited for
    };
    for (const ProbeCase& c : cases)
        EXPECT_EQ(CheckOnline(At(c.path), c.kind), c.expected) << c.path << " kind " << c.kind;
}

TEST_F(ProbeTest, FailuresAndErrorAnswersAreUnknown)
{
    HttpOptions quick;
    quick.connectTimeout = std::chrono::milliseconds(2000);
    quick.totalTimeout = std::chrono::milliseconds(2000);
    const char* paths[] = {"/error500", "/error404", "/loop", "/half-headers", "/nothing", "/hang", "/huge-header"};
    for (const char* path : paths) {
        for (const int kind : {KIND_QQ, KIND_TAOBAO}) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(CheckOnline(At(path), kind, nullptr, quick), -1) << path << " kind " << kind;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << path;
        }
    }
}

TEST_F(ProbeTest, EmptyAddressAndUnreachableServerAreUnknown)
{
    EXPECT_EQ(CheckOnline("", 5), -1);
    EXPECT_EQ(CheckOnline("", KIND_QQ), -1);
    RawHttpServer closed{Answer};
    ASSERT_TRUE(closed.Start());
    const std::string gone = closed.BaseUrl() + "/len839";
    closed.Stop(); // the port now refuses connections
    EXPECT_EQ(CheckOnline(gone, KIND_QQ), -1);
    EXPECT_EQ(CheckOnline(gone, KIND_TAOBAO), -1);
    EXPECT_EQ(CheckOnline("not an address", KIND_TAOBAO), -1);
    EXPECT_EQ(CheckOnline("file:///etc/passwd", KIND_QQ), -1);
}

TEST_F(ProbeTest, EndlessBodyIsCutAndTheHeadersDecide)
{
    const auto start = std::chrono::steady_clock::now();
    // Declares 500 bytes, then sends far more: the first 64 KiB are
    // discarded, the transfer is stopped, the declared length decides.
    EXPECT_EQ(CheckOnline(At("/endless"), KIND_QQ), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(ProbeTest, SendsTheApplicationNameAsUserAgentAndNoBodyRequest)
{
    ASSERT_EQ(CheckOnline(At("/len839"), KIND_QQ), 1);
    const auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].head.rfind("GET /len839 HTTP/1.1\r\n", 0), 0u) << requests[0].head;
    EXPECT_NE(requests[0].head.find("\r\nUser-Agent: " + ApplicationName() + "\r\n"), std::string::npos)
        << requests[0].head;
}

TEST_F(ProbeTest, ConsecutiveProbesOfOneThreadShareOneConnection)
{
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(CheckOnline(At("/len839"), KIND_QQ), 1);
        ASSERT_EQ(CheckOnline(At("/to-online"), KIND_TAOBAO), 1);
        ASSERT_EQ(CheckOnline(At("/len2000"), KIND_QQ), 0);
    }
    EXPECT_EQ(m_server.Connections(), 1);
}

TEST_F(ProbeTest, FreshConnectionOptionOpensOnePerProbe)
{
    HttpOptions fresh;
    fresh.freshConnection = true;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(CheckOnline(At("/len839"), KIND_QQ, nullptr, fresh), 1);
    EXPECT_EQ(m_server.Connections(), 5);
}

// Closing the program cancels the worker's probe and waits for it.
TEST_F(ProbeTest, CancellingEndsAHangingProbeAtOnce)
{
    CancelFlag cancel;
    int result = 99;
    const auto took = test::TimeCancel(
        cancel, [&] { return !m_server.Requests().empty(); },
        [&] { result = CheckOnline(At("/hang"), KIND_QQ, &cancel); });
    EXPECT_EQ(result, -1);
    EXPECT_LT(took, test::kPromptCancel);

    // A raised flag stops the next probe before it asks anything.
    const std::size_t asked = m_server.Requests().size();
    EXPECT_EQ(CheckOnline(At("/len839"), KIND_QQ, &cancel), -1);
    EXPECT_EQ(m_server.Requests().size(), asked);
    cancel.Reset();
    EXPECT_EQ(CheckOnline(At("/len839"), KIND_QQ, &cancel), 1);
}

TEST_F(ProbeTest, TwoThreadsProbeAtTheSameTime)
{
    std::atomic<int> wrong{0};
    const auto run = [&](const std::string& path, int kind, int expected) {
        for (int i = 0; i < 40; ++i)
            if (CheckOnline(At(path), kind) != expected)
                ++wrong;
    };
    std::thread first(run, "/len839", KIND_QQ, 1);
    std::thread second(run, "/to-offline", KIND_ALIBABA, 0);
    run("/len2000", KIND_QQ, 0);
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(m_server.Connections(), 3); // one per thread
}

// A Content-Length that is no number makes the client ask again without
// curl's length parsing; the body then has no known end. On a connection the
// server keeps open, the probe must not wait for it (up to the 30 s time-out).
TEST_F(ProbeTest, UnreadableLengthOnAKeptConnectionDecidesAtTheHeaders)
{
    const ProbeCase cases[] = {
        {"/lenabc-open", KIND_QQ, 1},    {"/lenabc-open-empty", KIND_QQ, 1},
        {"/to-lenabc-open", KIND_QQ, 1},                                     // the redirect's headers do not stop it
        {"/to-gif-abc", KIND_TAOBAO, 1}, {"/redirect-abc", KIND_ALIBABA, 1}, // the redirect itself has the length "abc"
        {"/loop-abc", KIND_TAOBAO, -1},                                      // and the redirect limit holds there too
    };
    for (const ProbeCase& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(CheckOnline(At(c.path), c.kind), c.expected) << c.path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.path;
    }
    // The thread's connection serves the next probe as before.
    EXPECT_EQ(CheckOnline(At("/len839"), KIND_QQ), 1);
}

// A time-out is a failure, without any flag.
TEST_F(ProbeTest, HangingServerIsUnknownAfterTheTimeOut)
{
    HttpOptions quick;
    quick.totalTimeout = std::chrono::milliseconds(500);
    EXPECT_EQ(CheckOnline(At("/hang"), KIND_TAOBAO, nullptr, quick), -1);
}

// Each unreadable length makes the client ask again and each redirect is
// another request; however many a probe takes, they share one budget.
TEST_F(ProbeTest, AHostileServerHoldsAProbeNoLongerThanItsBudget)
{
    HttpOptions options;
    options.totalTimeout = std::chrono::milliseconds(2000);
    for (const char* path : {"/slow/0", "/slow/10"}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(CheckOnline(At(path), KIND_QQ, nullptr, options), -1) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, options.totalTimeout + std::chrono::milliseconds(800))
            << path;
    }
}

TEST_F(ProbeTest, CancellingEndsAHostileProbeAtOnceAlsoWhenItAsksAgain)
{
    // In the first request, and in the second one (asked again after the refused length).
    for (const std::size_t request : {1u, 2u}) {
        CancelFlag cancel;
        int result = 99;
        const std::size_t before = m_server.Requests().size();
        const auto took = test::TimeCancel(
            cancel, [&] { return m_server.Requests().size() >= before + request; },
            [&] { result = CheckOnline(At("/slow/10"), KIND_QQ, &cancel); });
        EXPECT_EQ(result, -1) << request;
        EXPECT_LT(took, test::kPromptCancel) << request;
    }
}

} // namespace
} // namespace lumiq
