/*
 * Tests HttpClient against a local RawHttpServer whose reply is picked by request target in
 * Answer. It covers the two static percent-encoders and line splitting in GetLines. It also covers
 * following up to ten redirects, and failure on a short body, on a sink that refuses or throws,
 * and on an overlong line. The last tests cancel through a CancelFlag from another thread, then
 * check that the connection is reused. The HttpClientTest fixture starts the server for each test,
 * and Lines gathers every line that GetLines delivers.
 */
#include "platform/HttpClient.h"

#include "platform/CancelFlag.h"
#include "tests/core/CancelTiming.h"
#include "tests/support/RawHttpServer.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace lumiq {
namespace {

using test::RawHttpServer;
using test::RawReply;
using test::RawRequest;

TEST(EncodeRequestTarget, EncodesOnlyBytesThatCannotStandInATarget)
{
    // A std::map, so the cases run in key order. A '%' already in the text passes through
    // unchanged, so "%41" stays as it is. The zero byte needs an explicit length.
    const std::map<std::string, std::string> cases = {
        {"http://h:1/pa?p=2:10001:45", "http://h:1/pa?p=2:10001:45"},
        {"http://h/q?uin=a b", "http://h/q?uin=a%20b"},
        {"http://h/q?uid=\xD5\xC5", "http://h/q?uid=%D5%C5"},
        {"a\r\nb\tc\x7F"
         "d",
         "a%0D%0Ab%09c%7Fd"},
        {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"%41&=+;,/?:@!$'()*~", "%41&=+;,/?:@!$'()*~"},
        {std::string("x\0y", 3), "x%00y"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(HttpClient::EncodeRequestTarget(text), expected) << text;
}

TEST(EncodeQueryValue, AlsoEncodesWhatWouldEndOrSplitTheValue)
{
    // Unlike EncodeRequestTarget, '#', '&' and '%' are escaped here, so "%41" becomes "%2541",
    // while '+' and '=' are kept.
    const std::map<std::string, std::string> cases = {
        {"10001", "10001"},
        {"1#x", "1%23x"},
        {"13&c", "13%26c"},
        {"12%b", "12%25b"},
        {"%41", "%2541"},
        {"a b", "a%20b"},
        {"a+b", "a+b"},
        {"\xD5\xC5\r\n", "%D5%C5%0D%0A"},
        {"=?:@!$'()*,;/~", "=?:@!$'()*,;/~"},
        {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(HttpClient::EncodeQueryValue(text), expected) << text;
        // Encoding the whole target afterwards changes nothing more.
        EXPECT_EQ(HttpClient::EncodeRequestTarget(expected), expected) << text;
    }
}

RawReply Answer(const RawRequest& request)
{
    const std::string& t = request.target;
    if (t == "/lines")
        return RawHttpServer::Ok("one\ntwo\r\n\nlast");
    if (t == "/lines-lf")
        return RawHttpServer::Ok("one\ntwo\n");
    if (t == "/empty")
        return RawHttpServer::Ok("");
    if (t == "/big")
        return RawHttpServer::Ok(std::string(5000, 'a') + "\n" + std::string(5000, 'b'));
    // Content-Length promises 100 bytes but only 9 follow, so the trailing "some" never ends a
    // line.
    if (t == "/cut-body")
        return {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly\nsome", true};
    // The redirect's own 3-byte body is dropped; the result describes /lines.
    if (t == "/via")
        return {"HTTP/1.1 301 Moved\r\nLocation: /lines\r\nContent-Length: 3\r\n\r\nabc"};
    if (t == "/no-length")
        return {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nbody", true};
    // A lower-case header name with padding around the value; the reported length is the trimmed
    // "4".
    if (t == "/not-found")
        return {"HTTP/1.1 404 Not Found\r\ncontent-length:   4 \r\n\r\nnope"};
    if (t == "/hang")
        return {"", false, true};
    if (t == "/stall")
        return {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst\nsec", false, true};
    // /hops/N redirects to /hops/N-1; /hops/0 answers.
    if (t.rfind("/hops/", 0) == 0) {
        // "/hops/10" gives 10, so the chain is 11 requests ending at /hops/0.
        const int left = std::stoi(t.substr(6));
        return left > 0 ? RawHttpServer::Redirect("/hops/" + std::to_string(left - 1)) : RawHttpServer::Ok("end");
    }
    return RawHttpServer::Ok("?");
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.Start()); }
    std::string At(const std::string& path) const { return m_server.BaseUrl() + path; }

    // Runs GetLines with a sink that accepts every line and no cancel flag, and copies the result
    // out when asked.
    std::vector<std::string> Lines(const std::string& path, HttpResult* result = nullptr,
                                   const HttpOptions& options = {})
    {
        std::vector<std::string> lines;
        const HttpResult r = HttpClient::GetLines(
            At(path),
            [&](std::string_view line) {
                lines.emplace_back(line);
                return true;
            },
            nullptr, options);
        if (result)
            *result = r;
        return lines;
    }

    // The fixture is built for each test, so Requests() starts empty in each test.
    RawHttpServer m_server{Answer};
};

TEST_F(HttpClientTest, SplitsTheBodyAtLineFeedsKeepingOtherBytes)
{
    HttpResult result;
    // Only '\n' splits, so "two\r" keeps its '\r' and the blank line gives "". The unterminated
    // "last" is still delivered because the body arrived complete.
    EXPECT_EQ(Lines("/lines", &result), (std::vector<std::string>{"one", "two\r", "", "last"}));
    EXPECT_TRUE(result.ok);
    // A final '\n' adds no empty line after "two".
    EXPECT_EQ(Lines("/lines-lf"), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(Lines("/empty", &result), std::vector<std::string>{});
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(Lines("/big"), (std::vector<std::string>{std::string(5000, 'a'), std::string(5000, 'b')}));
}

TEST_F(HttpClientTest, ReportsTheFinalResponse)
{
    HttpResult result;
    // The 301 is followed to /lines, which yields its four lines.
    EXPECT_EQ(Lines("/via", &result).size(), 4u);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.effectiveUrl, At("/lines"));
    // The header text of the final response: "one\ntwo\r\n\nlast" is 4+5+1+4 = 14 bytes, not the
    // redirect's 3.
    EXPECT_EQ(result.contentLength, std::optional<std::string>("14"));

    result = HttpClient::Get(At("/not-found"));
    EXPECT_TRUE(result.ok); // an answer, whatever its status
    EXPECT_EQ(result.status, 404);
    EXPECT_EQ(result.contentLength, std::optional<std::string>("4"));

    result = HttpClient::Get(At("/no-length"));
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.contentLength.has_value());

    // The space is escaped before sending, so the reported URL and the server both see %20.
    result = HttpClient::Get(At("/q?uin=a b"));
    EXPECT_EQ(result.effectiveUrl, At("/q?uin=a%20b"));
    EXPECT_EQ(m_server.Requests().back().target, "/q?uin=a%20b");
}

TEST_F(HttpClientTest, ABodyCutShortOrRefusedByTheSinkIsAFailure)
{
    HttpResult result;
    const std::vector<std::string> lines = Lines("/cut-body", &result);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(lines, std::vector<std::string>{"only"}); // the partial last line is not delivered

    int calls = 0;
    // The sink refuses on its second call, so reading stops there and the result fails.
    result = HttpClient::GetLines(At("/lines"), [&](std::string_view) { return ++calls < 2; });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(calls, 2);

    // An exception thrown in the sink becomes a failed result and is not passed on to the caller.
    result = HttpClient::GetLines(At("/lines"), [](std::string_view) -> bool { throw 1; });
    EXPECT_FALSE(result.ok);

    HttpOptions small;
    // Each line of /big is 5000 bytes, over this 1000-byte limit.
    small.maxLineBodyBytes = 1000;
    Lines("/big", &result, small);
    EXPECT_FALSE(result.ok);
}

TEST_F(HttpClientTest, ASinkMayItselfRequest)
{
    std::vector<long> inner;
    // Each of the four lines starts a nested Get while the outer body is still being read.
    const HttpResult outer = HttpClient::GetLines(At("/lines"), [&](std::string_view) {
        inner.push_back(HttpClient::Get(At("/not-found")).status);
        return true;
    });
    EXPECT_TRUE(outer.ok);
    EXPECT_EQ(inner, (std::vector<long>{404, 404, 404, 404}));
    EXPECT_EQ(HttpClient::Get(At("/not-found")).status, 404); // the thread's handle still works
}

TEST_F(HttpClientTest, FollowsTenRedirectsButNotEleven)
{
    HttpResult result = HttpClient::Get(At("/hops/10"));
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.effectiveUrl, At("/hops/0"));
    // Ten redirects plus the final answer make 11 requests.
    EXPECT_EQ(m_server.Requests().size(), 11u);

    result = HttpClient::Get(At("/hops/11"));
    EXPECT_FALSE(result.ok);
    // 11 more requests, /hops/11 down to /hops/1. The redirect from /hops/1 would be the eleventh
    // and is not followed.
    EXPECT_EQ(m_server.Requests().size(), 22u); // the eleventh redirect is not followed
    EXPECT_NE(m_server.Requests().back().target, "/hops/0");
}

// Cancelled from another thread while the server keeps the request waiting,
// before the answer or in the middle of the body.
TEST_F(HttpClientTest, CancelEndsARequestInFlightAtOnce)
{
    struct Case {
        const char* path;
        bool lines;
        // The lines the sink must have received before the cancel.
        std::vector<std::string> delivered;
    };
    const Case cases[] = {
        {"/hang", false, {}},
        {"/hang", true, {}},
        {"/stall", false, {}},
        {"/stall", true, {"first"}},
    };
    for (const Case& c : cases) {
        CancelFlag cancel;
        HttpResult result;
        std::vector<std::string> lines;
        // The count before this case, so that the predicate becomes true once the server has seen
        // the new request, which is then in flight.
        const std::size_t asked = m_server.Requests().size();
        const auto took = test::TimeCancel(
            cancel, [&] { return m_server.Requests().size() > asked; },
            [&] {
                result = c.lines ? HttpClient::GetLines(
                                       At(c.path),
                                       [&](std::string_view line) {
                                           lines.emplace_back(line);
                                           return true;
                                       },
                                       &cancel)
                                 : HttpClient::Get(At(c.path), &cancel);
            });
        EXPECT_LT(took, test::kPromptCancel) << c.path << ' ' << c.lines;
        EXPECT_FALSE(result.ok) << c.path;
        EXPECT_EQ(result.error, "cancelled") << c.path;
        EXPECT_EQ(lines, c.delivered) << c.path;
    }
    // This thread's handles still work, and keep their connection again.
    const int connections = m_server.Connections();
    EXPECT_EQ(HttpClient::Get(At("/not-found")).status, 404);
    EXPECT_EQ(HttpClient::Get(At("/not-found")).status, 404);
    EXPECT_EQ(m_server.Connections(), connections + 1);
}

TEST_F(HttpClientTest, ARaisedFlagSendsNothing)
{
    CancelFlag cancel;
    // The flag is raised before the call, so the server never sees a request.
    cancel.Cancel();
    EXPECT_FALSE(HttpClient::Get(At("/lines"), &cancel).ok);
    EXPECT_TRUE(m_server.Requests().empty());
}

} // namespace
} // namespace lumiq
