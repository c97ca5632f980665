/*
 * Tests how status, chat, space and feed addresses are built from an account, which service base
 * addresses are used by default or taken from the environment, and how an account kind and its
 * online state pack into an image index and list item data. The address tests use distinct short
 * bases, so each expected string shows which endpoint field it was built from. ScopedEnvironment
 * clears the service variables before each environment test and restores them afterwards.
 */
#include "core/ServiceEndpoints.h"

#include "core/AccountKind.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace lumiq {
namespace {

// GBK bytes of two Chinese characters, as an account typed by a user.
const std::string kGbkAccount = "\xD5\xC5\xC8\xFD";

// Each base gets a different value, so an address built from the wrong field fails its comparison
// instead of matching by chance.
ServiceEndpoints Distinct()
{
    ServiceEndpoints e;
    e.qqStatus = "http://qs";
    e.taobaoStatus = "http://ts";
    e.taobaoChat = "http://tc";
    e.alibaba = "http://al";
    e.qqSpace = "http://sp";
    e.qqFeed = "http://fd";
    return e;
}

struct AddressCase {
    int kind;
    std::string account;
    std::string status;
    std::string chat;
};

TEST(ServiceAddresses, ConcatenateTheAccountByteForByte)
{
    // The account is appended unescaped: spaces, "&", "#" and raw GBK bytes appear in the address
    // exactly as given. The kinds 3 and -1 match no known kind, and both builders return empty
    // strings for them.
    const std::vector<AddressCase> cases = {
        {KIND_QQ, "10001", "http://qs/pa?p=2:10001:45", "tencent://Message/?Uin=10001"},
        {KIND_TAOBAO, "shop one", "http://ts/online.ww?v=2&uid=shop one",
         "http://tc/msg.aw?v=2&uid=shop one&site=cntaobao&s=1&charset=utf-8"},
        {KIND_TAOBAO, kGbkAccount, "http://ts/online.ww?v=2&uid=" + kGbkAccount,
         "http://tc/msg.aw?v=2&uid=" + kGbkAccount + "&site=cntaobao&s=1&charset=utf-8"},
        {KIND_ALIBABA, "abc", "http://al/online.atc?v=1&uid=abc&s=101", "http://al/msg.atc?v=1&uid=abc"},
        {KIND_ALIBABA, " a&b ", "http://al/online.atc?v=1&uid= a&b &s=101", "http://al/msg.atc?v=1&uid= a&b "},
        {KIND_QQ, "1#x", "http://qs/pa?p=2:1#x:45", "tencent://Message/?Uin=1#x"},
        {3, "10001", "", ""},
        {-1, "10001", "", ""},
    };
    const ServiceEndpoints endpoints = Distinct();
    for (const AddressCase& c : cases) {
        // The streamed kind and account identify the failing case, since one loop checks all of
        // them.
        EXPECT_EQ(GetStatusUrl(endpoints, c.kind, c.account), c.status) << c.kind << ' ' << c.account;
        EXPECT_EQ(GetChatUrl(endpoints, c.kind, c.account), c.chat) << c.kind << ' ' << c.account;
    }
    EXPECT_EQ(GetSpaceUrl(endpoints, "10001"), "http://sp/10001");
    EXPECT_EQ(GetSpaceUrl(endpoints, "a b"), "http://sp/a b");
    EXPECT_EQ(GetFeedUrl(endpoints, "10001"), "http://fd/cgi-bin/cgi_rss_out?uin=10001");
    EXPECT_EQ(GetFeedUrl(endpoints, "1 2"), "http://fd/cgi-bin/cgi_rss_out?uin=1 2");
}

TEST(ServiceEndpoints, DefaultsAreThePublicServices)
{
    // These pin the real hosts and query layouts that the fake bases in the first test stand in
    // for.
    const ServiceEndpoints d = ServiceEndpoints::Defaults();
    EXPECT_EQ(GetStatusUrl(d, KIND_QQ, "10001"), "http://wpa.qq.com/pa?p=2:10001:45");
    EXPECT_EQ(GetStatusUrl(d, KIND_TAOBAO, "x"), "http://amos1.taobao.com/online.ww?v=2&uid=x");
    EXPECT_EQ(GetChatUrl(d, KIND_TAOBAO, "x"),
              "http://amos.im.alisoft.com/msg.aw?v=2&uid=x&site=cntaobao&s=1&charset=utf-8");
    EXPECT_EQ(GetStatusUrl(d, KIND_ALIBABA, "x"), "http://amos1.sh1.china.alibaba.com/online.atc?v=1&uid=x&s=101");
    EXPECT_EQ(GetChatUrl(d, KIND_ALIBABA, "x"), "http://amos1.sh1.china.alibaba.com/msg.atc?v=1&uid=x");
    EXPECT_EQ(GetSpaceUrl(d, "10001"), "http://user.qzone.qq.com/10001");
    EXPECT_EQ(GetFeedUrl(d, "10001"), "http://feeds.qzone.qq.com/cgi-bin/cgi_rss_out?uin=10001");
}

// Sets environment variables for one test and restores them afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment()
    {
        // Each variable's current value is saved (nullopt when unset) and then removed, so
        // FromEnvironment sees only what the test sets.
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~ScopedEnvironment()
    {
        // Each saved value is set again and each variable that was unset is removed, leaving the
        // process environment as it was before the test.
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    void Set(const char* name, const char* value) { ::setenv(name, value, 1); }

    static constexpr const char* kNames[] = {"LUMIQ_SERVICES",        "LUMIQ_QQ_STATUS_URL", "LUMIQ_TAOBAO_STATUS_URL",
                                             "LUMIQ_TAOBAO_CHAT_URL", "LUMIQ_ALIBABA_URL",   "LUMIQ_QQ_SPACE_URL",
                                             "LUMIQ_QQ_FEED_URL"};

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

void ExpectEndpoints(const ServiceEndpoints& e, const std::vector<std::string>& expected)
{
    // The fields are listed in the same order the callers use for their expected vectors.
    const std::vector<std::string> actual = {e.qqStatus, e.taobaoStatus, e.taobaoChat, e.alibaba, e.qqSpace, e.qqFeed};
    EXPECT_EQ(actual, expected);
}

TEST(ServiceEndpoints, EnvironmentPointsAllOrSomeElsewhere)
{
    ScopedEnvironment env;
    const ServiceEndpoints d = ServiceEndpoints::Defaults();
    // With every variable cleared, FromEnvironment must equal Defaults field by field.
    ExpectEndpoints(ServiceEndpoints::FromEnvironment(),
                    {d.qqStatus, d.taobaoStatus, d.taobaoChat, d.alibaba, d.qqSpace, d.qqFeed});

    const std::string all = "http://127.0.0.1:8080";
    env.Set("LUMIQ_SERVICES", "http://127.0.0.1:8080/");
    ExpectEndpoints(ServiceEndpoints::FromEnvironment(), {all, all, all, all, all, all});

    // A per-service variable overrides the shared base for its own field only. An empty value
    // counts as unset, so taobaoChat keeps the shared base.
    env.Set("LUMIQ_QQ_FEED_URL", "http://127.0.0.1:9000");
    env.Set("LUMIQ_TAOBAO_CHAT_URL", ""); // empty: ignored
    ExpectEndpoints(ServiceEndpoints::FromEnvironment(), {all, all, all, all, all, "http://127.0.0.1:9000"});

    ::unsetenv("LUMIQ_SERVICES");
    env.Set("LUMIQ_QQ_STATUS_URL", "http://a");
    env.Set("LUMIQ_TAOBAO_STATUS_URL", "http://b");
    env.Set("LUMIQ_TAOBAO_CHAT_URL", "http://c");
    env.Set("LUMIQ_ALIBABA_URL", "http://d");
    env.Set("LUMIQ_QQ_SPACE_URL", "http://e");
    ExpectEndpoints(ServiceEndpoints::FromEnvironment(),
                    {"http://a", "http://b", "http://c", "http://d", "http://e", "http://127.0.0.1:9000"});
    EXPECT_EQ(ServiceEndpoints::AllAt("http://x").qqFeed, "http://x");
}

TEST(AccountKind, PacksImageIndexAndItemData)
{
    EXPECT_EQ(ImageIndex(KIND_ALIBABA, 1), 5);
    EXPECT_EQ(ImageIndex(KIND_TAOBAO, 0), 2);
    EXPECT_EQ(ImageIndex(KIND_QQ, 1), 1);
    for (const int kind : {KIND_QQ, KIND_TAOBAO, KIND_ALIBABA}) {
        for (const int state : {0, 1}) {
            const int data = ItemData(kind, state);
            // The item data packs the pair as kind times three plus state, e.g. state 1 of kind k
            // gives 3k+1. The two decoders must get back exactly the kind and state that went in.
            EXPECT_EQ(data, kind * 3 + state);
            EXPECT_EQ(KindFromItemData(data), kind);
            EXPECT_EQ(StateFromItemData(data), state);
        }
    }
}

} // namespace
} // namespace lumiq
