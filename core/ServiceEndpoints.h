#pragma once
// The base addresses (scheme + host[:port], no trailing slash) of the outside
// services, and the addresses built from an account. Builders concatenate the
// account byte for byte; an unknown kind gives an empty text.

#include "core/AccountKind.h"

#include <string>

namespace lumiq {

struct ServiceEndpoints {
    std::string qqStatus;     // QQ status images
    std::string taobaoStatus; // Taobao status
    std::string taobaoChat;   // Taobao web chat
    std::string alibaba;      // Alibaba TradeManager status and chat
    std::string qqSpace;      // QQ personal space
    std::string qqFeed;       // QQ personal-space feed (nicknames)

    // The public services.
    static ServiceEndpoints Defaults();
    // All six at one base, e.g. "http://127.0.0.1:8080".
    static ServiceEndpoints AllAt(std::string base);
    // Defaults, then LUMIQ_SERVICES for all six, then LUMIQ_QQ_STATUS_URL,
    // LUMIQ_TAOBAO_STATUS_URL, LUMIQ_TAOBAO_CHAT_URL, LUMIQ_ALIBABA_URL,
    // LUMIQ_QQ_SPACE_URL, LUMIQ_QQ_FEED_URL for one each. Empty variables
    // are ignored; trailing slashes are dropped.
    static ServiceEndpoints FromEnvironment();
};

std::string GetStatusUrl(const ServiceEndpoints& endpoints, AccountKind kind, std::string account);
std::string GetChatUrl(const ServiceEndpoints& endpoints, AccountKind kind, std::string account);
// The personal-space page of a QQ account (no kind check: the caller decides).
std::string GetSpaceUrl(const ServiceEndpoints& endpoints, std::string account);
// The feed whose channel title is the account's nickname.
std::string GetFeedUrl(const ServiceEndpoints& endpoints, std::string account);

// The status and feed addresses as they are asked on the wire: the account
// percent-encoded as a query value, so that the service receives it as it
// is ("1#x" is not cut at "#", "13&c" is no second parameter).
std::string GetStatusRequestUrl(const ServiceEndpoints& endpoints, AccountKind kind, const std::string& account);
std::string GetFeedRequestUrl(const ServiceEndpoints& endpoints, const std::string& account);

} // namespace lumiq
