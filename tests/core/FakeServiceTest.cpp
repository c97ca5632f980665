// The probe and the lookup against the loopback fake of the outside services.

#include "core/AccountKind.h"
#include "core/NicknameLookup.h"
#include "core/ServiceEndpoints.h"
#include "core/StatusProbe.h"
#include "platform/AppInfo.h"
#include "platform/CancelFlag.h"
#include "platform/HttpClient.h"
#include "tests/core/CancelTiming.h"
#include "tests/core/LoopbackOnly.h"
#include "tests/core/StrictQuery.h"
#include "tools/FakeServiceServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace lumiq {
namespace {

namespace fs = std::filesystem;
using Fault = FakeServiceServer::Fault;
using Clock = std::chrono::steady_clock;

// A non-ASCII byte string used both as an account and as the expected nickname bytes in the lookup
// test.
const std::string kGbkAccount = "\xD5\xC5\xC8\xFD";

class FakeServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a freshly started server; a failure to start aborts the test before any
        // probe runs.
        ASSERT_TRUE(m_server.Start(0));
        // Points every service endpoint at this server, so no request leaves the loopback fake.
        m_endpoints = ServiceEndpoints::AllAt(m_server.BaseUrl());
        char pattern[] = "/tmp/lumiq-fake-XXXXXX";
        // mkdtemp replaces the XXXXXX in pattern itself, so pattern holds the created directory
        // name afterwards.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        m_server.Stop();
        fs::remove_all(m_dir);
    }

    int Probe(int kind, const std::string& account, const HttpOptions& options = {})
    {
        // Passes no cancel flag, so only the time-outs in options can end a hanging probe.
        return CheckOnline(GetStatusUrl(m_endpoints, kind, account), kind, nullptr, options);
    }
    // Lookups receive m_dir as their working directory; an empty directory afterwards shows that
    // they removed whatever they wrote there.
    bool DirEmpty() const { return fs::is_empty(m_dir); }

    FakeServiceServer m_server;
    ServiceEndpoints m_endpoints;
    fs::path m_dir;
};

TEST_F(FakeServiceTest, ProbeFollowsTheStateOfEveryKind)
{
    // Covers each kind with a plain account, one containing a space and a non-ASCII one, switching
    // each account online and then offline.
    for (const int kind : {KIND_QQ, KIND_TAOBAO, KIND_ALIBABA}) {
        for (const std::string& account : {std::string("10001"), std::string("a b"), kGbkAccount}) {
            m_server.SetOnline(kind, account, true);
            EXPECT_EQ(Probe(kind, account), 1) << kind << ' ' << account;
            m_server.SetOnline(kind, account, false);
            EXPECT_EQ(Probe(kind, account), 0) << kind << ' ' << account;
        }
    }
    // An account the server was never told about reads as offline (0), not as unknown (-1).
    EXPECT_EQ(Probe(KIND_TAOBAO, "never-set"), 0);
    // The server saw each account decoded and our name as the client.
    for (const auto& request : m_server.Requests())
        EXPECT_EQ(request.userAgent, ApplicationName()) << request.path;
    // Shows that the non-ASCII account reached the server as the same bytes after decoding.
    bool sawGbk = false;
    for (const auto& request : m_server.Requests())
        sawGbk = sawGbk || request.account == kGbkAccount;
    EXPECT_TRUE(sawGbk);
}

TEST_F(FakeServiceTest, DeclaredLengthAndRedirectOverrides)
{
    struct Case {
        const char* declared;
        int expected;
    };
    // The server can declare a length for the answer: 839 and an unparsable value read as online
    // (1), while 840 and 2000 read as offline (0).
    const Case lengths[] = {{"839", 1}, {"840", 0}, {"2000", 0}, {"abc", 1}};
    for (const Case& c : lengths) {
        m_server.SetDeclaredLength("10001", std::string(c.declared));
        EXPECT_EQ(Probe(KIND_QQ, "10001"), c.expected) << c.declared;
    }
    // For Taobao, a redirect to this path still gives offline, and so does an answer with no
    // redirect at all.
    m_server.SetRedirectTarget(KIND_TAOBAO, "shop", std::string("/img/ONLINE.GIF"));
    EXPECT_EQ(Probe(KIND_TAOBAO, "shop"), 0);
    m_server.SetRedirectTarget(KIND_TAOBAO, "shop", std::string("")); // answers without redirect
    EXPECT_EQ(Probe(KIND_TAOBAO, "shop"), 0);
    m_server.SetRedirectTarget(KIND_ALIBABA, "shop", std::string("/x/online.gif"));
    // For Alibaba, a redirect whose path ends in online.gif gives online.
    EXPECT_EQ(Probe(KIND_ALIBABA, "shop"), 1);
}

struct FaultCase {
    Fault fault;
    int kind;
    // The account is always set online before the fault is added, so 1 or 0 can only come from
    // what arrived before the fault took effect.
    int expected; // with the account online
};

TEST_F(FakeServiceTest, FaultsGiveUnknownUnlessTheSignStillArrived)
{
    const FaultCase cases[] = {
        {Fault::NoContentLength, KIND_QQ, -1},
        {Fault::ServerError, KIND_QQ, -1},
        {Fault::ServerError, KIND_TAOBAO, -1},
        {Fault::RedirectLoop, KIND_TAOBAO, -1},
        {Fault::RedirectLoop, KIND_ALIBABA, -1},
        {Fault::Hang, KIND_QQ, -1},
        {Fault::Hang, KIND_ALIBABA, -1},
        {Fault::CloseMidHeaders, KIND_QQ, -1},
        {Fault::CloseMidHeaders, KIND_TAOBAO, -1},
        {Fault::HugeHeader, KIND_QQ, -1},
        {Fault::HugeHeader, KIND_ALIBABA, -1},
        // The deciding sign is in headers that did arrive: the declared
        // length (2^40, offline) or the final address of the redirect,
        // whatever then happens to the body.
        {Fault::EndlessBody, KIND_QQ, 0},
        {Fault::EndlessBody, KIND_TAOBAO, 1},
        {Fault::NoContentLength, KIND_TAOBAO, 0}, // answered in place: no redirect
    };
    // Short time-outs keep the cases that hang or never end within the 15-second bound checked for
    // each case.
    HttpOptions quick;
    quick.connectTimeout = std::chrono::seconds(2);
    quick.totalTimeout = std::chrono::seconds(3);
    for (const FaultCase& c : cases) {
        // Each fault gets its own account name, so the server state left by one case cannot affect
        // the next.
        const std::string account = std::string("f-") + FakeServiceServer::FaultName(c.fault);
        m_server.SetOnline(c.kind, account, true);
        m_server.SetFault(c.kind, account, c.fault);
        const auto start = Clock::now();
        EXPECT_EQ(Probe(c.kind, account, quick), c.expected) << account << " kind " << c.kind;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(15)) << account;
    }
    // The client still works afterwards on the same thread.
    m_server.SetOnline(KIND_QQ, "10001", true);
    // A normal probe after all the faulty ones must still return 1.
    EXPECT_EQ(Probe(KIND_QQ, "10001"), 1);
}

// The built-in time-out ends a server that never answers.
TEST_F(FakeServiceTest, HangingServerEndsAtTheWholeRequestTimeOut)
{
    m_server.SetFault(KIND_TAOBAO, "stuck", Fault::Hang);
    const auto start = Clock::now();
    // Uses the default options here, so only the client's built-in whole-request time-out can end
    // the hanging probe.
    EXPECT_EQ(Probe(KIND_TAOBAO, "stuck"), -1);
    const auto took = Clock::now() - start;
    // The bounds show that the built-in limit lies somewhere between 20 and 60 seconds.
    EXPECT_GT(took, std::chrono::seconds(20));
    EXPECT_LT(took, std::chrono::seconds(60));
}

TEST_F(FakeServiceTest, CancelEndsAHangingProbeAtOnce)
{
    for (const int kind : {KIND_QQ, KIND_ALIBABA}) {
        m_server.SetFault(kind, "stuck", Fault::Hang);
        // Clearing the log makes the arrived check see only the request made in this pass.
        m_server.ClearRequests();
        CancelFlag cancel;
        // Starts at 99 so that a probe that never returned a value cannot pass as -1.
        int result = 99;
        const auto took = test::TimeCancel(
            cancel, [&] { return !m_server.Requests().empty(); },
            [&] { result = CheckOnline(GetStatusUrl(m_endpoints, kind, "stuck"), kind, &cancel); });
        EXPECT_EQ(result, -1) << kind;
        // kPromptCancel is well under the built-in time-out, so passing shows the cancel flag
        // ended the wait and not a timer.
        EXPECT_LT(took, test::kPromptCancel) << kind;
    }
}

TEST_F(FakeServiceTest, LookupReadsTheNicknameFromTheFeed)
{
    struct Case {
        std::string account;
        std::string utf8Nickname;
        std::string gbkNickname;
    };
    // The third case expects the feed's UTF-8 nickname to come back as the bytes of kGbkAccount;
    // in the other cases the bytes pass through unchanged.
    const Case cases[] = {
        {"10001", "ABC", "ABC"},
        {"10002", "Tom & <Jerry>", "Tom & <Jerry>"},
        {"10003", "\xE5\xBC\xA0\xE4\xB8\x89", kGbkAccount},
        {"1 2", "spaced", "spaced"},
    };
    // Each lookup gets a different row index, starting at 5.
    int row = 5;
    for (const Case& c : cases) {
        m_server.SetNickname(c.account, c.utf8Nickname);
        std::string nickname;
        EXPECT_EQ(LookupNickname(m_endpoints, c.account, row++, m_dir, nickname), NicknameResult::Found);
        EXPECT_EQ(nickname, c.gbkNickname) << c.account;
    }
    EXPECT_TRUE(DirEmpty());
    const auto requests = m_server.Requests();
    // One feed request per lookup; the last one shows the space in the account percent-encoded as
    // %20 in the query.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].endpoint, FakeServiceServer::Endpoint::Feed);
    EXPECT_EQ(requests[3].account, "1 2");
    EXPECT_EQ(requests[3].query, "uin=1%202");

    // A feed whose title is empty or missing still counts as Found and overwrites the nickname
    // with an empty string.
    for (const auto mode : {FakeServiceServer::MissingTitle::Empty, FakeServiceServer::MissingTitle::Absent}) {
        m_server.SetMissingTitle(mode);
        std::string nickname = "unchanged";
        EXPECT_EQ(LookupNickname(m_endpoints, "99999", 0, m_dir, nickname), NicknameResult::Found);
        EXPECT_EQ(nickname, "");
    }
}

TEST_F(FakeServiceTest, FeedFaultsFailTheRequestAndLeaveNoFile)
{
    // Each of these faults must give RequestFailed, leave the nickname untouched, finish within 40
    // seconds and leave no file in the directory.
    const Fault faults[] = {Fault::CloseMidHeaders, Fault::HugeHeader, Fault::RedirectLoop, Fault::EndlessBody};
    for (const Fault fault : faults) {
        m_server.SetFeedFault("10001", fault);
        std::string nickname = "unchanged";
        const auto start = Clock::now();
        EXPECT_EQ(LookupNickname(m_endpoints, "10001", 3, m_dir, nickname), NicknameResult::RequestFailed)
            << FakeServiceServer::FaultName(fault);
        EXPECT_EQ(nickname, "unchanged");
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(40));
        EXPECT_TRUE(DirEmpty()) << FakeServiceServer::FaultName(fault);
    }
    // An error page is still read as a feed.
    m_server.SetFeedFault("10001", Fault::ServerError);
    std::string nickname;
    EXPECT_EQ(LookupNickname(m_endpoints, "10001", 3, m_dir, nickname), NicknameResult::Found);
    EXPECT_TRUE(DirEmpty());
}

// The address texts keep the account byte for byte; what goes on the wire
// names the same account to any server that reads a query by the rules.
TEST_F(FakeServiceTest, EveryAccountReachesTheServiceAsItself)
{
    using Endpoint = FakeServiceServer::Endpoint;
    int row = 0;
    for (const std::string& account : test::AwkwardAccounts()) {
        for (const int kind : {KIND_QQ, KIND_TAOBAO, KIND_ALIBABA}) {
            m_server.SetOnline(kind, account, true);
            // Uses GetStatusRequestUrl, not GetStatusUrl as Probe does, and every awkward account
            // must read as online for each kind.
            EXPECT_EQ(CheckOnline(GetStatusRequestUrl(m_endpoints, kind, account), kind), 1) << kind << ' ' << account;
        }
        m_server.SetNickname(account, "nick " + account);
        std::string nickname;
        EXPECT_EQ(LookupNickname(m_endpoints, account, row++, m_dir, nickname), NicknameResult::Found) << account;
        EXPECT_EQ(nickname, "nick " + account);
    }
    const auto log = m_server.Requests();
    for (const Endpoint endpoint :
         {Endpoint::QqStatus, Endpoint::TaobaoStatus, Endpoint::AlibabaStatus, Endpoint::Feed})
        EXPECT_THAT(test::AccountsReadStrictly(log, endpoint), ::testing::ElementsAreArray(test::AwkwardAccounts()))
            << int(endpoint);
    EXPECT_TRUE(DirEmpty());
}

} // namespace
} // namespace lumiq
