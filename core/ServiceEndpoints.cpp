/*
 * Builds the base addresses of the status, chat, space and feed services and the URLs made from
 * them. FromEnvironment starts from the fixed hosts in Defaults, lets LUMIQ_SERVICES point every
 * service at one base, and then lets each per-service variable replace its own field, so a
 * specific variable wins over the shared one. The Request variants percent-encode the account
 * first; the plain builders insert it as given.
 */
#include "core/ServiceEndpoints.h"

#include "core/AccountKind.h"
#include "platform/HttpClient.h"

#include <cstdlib>
#include <utility>

namespace lumiq {
namespace {

// An environment value as a base address, or nothing when unset or empty.
bool ReadBase(const char* variable, std::string& base)
{
    const char* value = std::getenv(variable);
    if (!value || !*value)
        return false;
    std::string text(value);
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    if (text.empty())
        return false;
    base = std::move(text);
    return true;
}

} // namespace

ServiceEndpoints ServiceEndpoints::Defaults()
{
    ServiceEndpoints endpoints;
    endpoints.qqStatus = "http://wpa.qq.com";
    endpoints.taobaoStatus = "http://amos1.taobao.com";
    endpoints.taobaoChat = "http://amos.im.alisoft.com";
    endpoints.alibaba = "http://amos1.sh1.china.alibaba.com";
    endpoints.qqSpace = "http://user.qzone.qq.com";
    endpoints.qqFeed = "http://feeds.qzone.qq.com";
    return endpoints;
}

ServiceEndpoints ServiceEndpoints::AllAt(std::string base)
{
    ServiceEndpoints endpoints;
    endpoints.qqStatus = base;
    endpoints.taobaoStatus = base;
    endpoints.taobaoChat = base;
    endpoints.alibaba = base;
    endpoints.qqSpace = base;
    endpoints.qqFeed = std::move(base);
    return endpoints;
}

ServiceEndpoints ServiceEndpoints::FromEnvironment()
{
    ServiceEndpoints endpoints = Defaults();
    std::string all;
    if (ReadBase("LUMIQ_SERVICES", all))
        endpoints = AllAt(all);
    // Return values are ignored: an unset or empty variable leaves the field as it was.
    ReadBase("LUMIQ_QQ_STATUS_URL", endpoints.qqStatus);
    ReadBase("LUMIQ_TAOBAO_STATUS_URL", endpoints.taobaoStatus);
    ReadBase("LUMIQ_TAOBAO_CHAT_URL", endpoints.taobaoChat);
    ReadBase("LUMIQ_ALIBABA_URL", endpoints.alibaba);
    ReadBase("LUMIQ_QQ_SPACE_URL", endpoints.qqSpace);
    ReadBase("LUMIQ_QQ_FEED_URL", endpoints.qqFeed);
    return endpoints;
}

std::string GetStatusUrl(const ServiceEndpoints& endpoints, AccountKind kind, std::string account)
{
    switch (kind) {
    case KIND_QQ:
        return endpoints.qqStatus + "/pa?p=2:" + account + ":45";
    case KIND_TAOBAO:
        return endpoints.taobaoStatus + "/online.ww?v=2&uid=" + account;
    case KIND_ALIBABA:
        return endpoints.alibaba + "/online.atc?v=1&uid=" + account + "&s=101";
    // Any other kind yields an empty URL.
    default:
        return {};
    }
}

std::string GetChatUrl(const ServiceEndpoints& endpoints, AccountKind kind, std::string account)
{
    switch (kind) {
    case KIND_QQ:
        // QQ chat uses a tencent: link and no configured base.
        return "tencent://Message/?Uin=" + account;
    case KIND_TAOBAO:
        return endpoints.taobaoChat + "/msg.aw?v=2&uid=" + account + "&site=cntaobao&s=1&charset=utf-8";
    case KIND_ALIBABA:
        return endpoints.alibaba + "/msg.atc?v=1&uid=" + account;
    default:
        return {};
    }
}

std::string GetSpaceUrl(const ServiceEndpoints& endpoints, std::string account)
{
    return endpoints.qqSpace + "/" + account;
}

std::string GetFeedUrl(const ServiceEndpoints& endpoints, std::string account)
{
    // The account becomes the uin query value after the fixed CGI path.
    return endpoints.qqFeed + "/cgi-bin/cgi_rss_out?uin=" + account;
}

std::string GetStatusRequestUrl(const ServiceEndpoints& endpoints, AccountKind kind, const std::string& account)
{
    // Only the account is encoded; the base is used as stored.
    return GetStatusUrl(endpoints, kind, HttpClient::EncodeQueryValue(account));
}

std::string GetFeedRequestUrl(const ServiceEndpoints& endpoints, const std::string& account)
{
    return GetFeedUrl(endpoints, HttpClient::EncodeQueryValue(account));
}

} // namespace lumiq
