#pragma once
// The account a strict server reads from a logged status or feed request:
// the query split at "&" into parameters, each "name=value" percent-decoded,
// and checked against the parameters the service expects. The fake server's
// own reading is lenient (it cuts the account out by the fixed parts around
// it), so it cannot show a stray parameter or a broken escape.

#include "tools/FakeServiceServer.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumiq::test {

using QueryParameters = std::vector<std::pair<std::string, std::string>>;

inline int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Nothing when text holds a byte a request target cannot carry or a "%"
// that starts no escape.
inline std::optional<std::string> DecodeStrictly(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte <= 0x20 || byte >= 0x7F || std::string_view("\"#<>\\^`{|}").find(text[i]) != std::string_view::npos)
            return std::nullopt;
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || HexDigit(text[i + 1]) < 0 || HexDigit(text[i + 2]) < 0)
            return std::nullopt;
        out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
        i += 2;
    }
    return out;
}

inline std::optional<QueryParameters> ReadQueryStrictly(std::string_view query)
{
    QueryParameters parameters;
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        const std::size_t eq = part.find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        auto name = DecodeStrictly(part.substr(0, eq));
        auto value = DecodeStrictly(part.substr(eq + 1));
        if (!name || !value)
            return std::nullopt;
        parameters.emplace_back(std::move(*name), std::move(*value));
        if (amp == std::string_view::npos)
            return parameters;
        query.remove_prefix(amp + 1);
    }
}

// The account, or "<unreadable: QUERY>" when the query is not exactly the
// parameters the endpoint expects.
inline std::string AccountReadStrictly(const FakeServiceServer::RequestRecord& request)
{
    using Endpoint = FakeServiceServer::Endpoint;
    const std::string unreadable = "<unreadable: " + request.query + ">";
    const auto read = ReadQueryStrictly(request.query);
    if (!read)
        return unreadable;
    const QueryParameters& p = *read;
    switch (request.endpoint) {
    case Endpoint::QqStatus: {
        if (p.size() != 1 || p[0].first != "p")
            return unreadable;
        const std::string& v = p[0].second;
        if (v.size() < 5 || v.compare(0, 2, "2:") != 0 || v.compare(v.size() - 3, 3, ":45") != 0)
            return unreadable;
        return v.substr(2, v.size() - 5);
    }
    case Endpoint::TaobaoStatus:
        if (p.size() == 2 && p[0] == std::pair<std::string, std::string>("v", "2") && p[1].first == "uid")
            return p[1].second;
        return unreadable;
    case Endpoint::AlibabaStatus:
        if (p.size() == 3 && p[0] == std::pair<std::string, std::string>("v", "1") && p[1].first == "uid" &&
            p[2] == std::pair<std::string, std::string>("s", "101"))
            return p[1].second;
        return unreadable;
    case Endpoint::Feed:
        if (p.size() == 1 && p[0].first == "uin")
            return p[0].second;
        return unreadable;
    default:
        return unreadable;
    }
}

// The accounts of the logged requests to endpoint, in order, as a strict
// server reads them.
inline std::vector<std::string> AccountsReadStrictly(const std::vector<FakeServiceServer::RequestRecord>& log,
                                                     FakeServiceServer::Endpoint endpoint)
{
    std::vector<std::string> accounts;
    for (const auto& request : log)
        if (request.endpoint == endpoint)
            accounts.push_back(AccountReadStrictly(request));
    return accounts;
}

// Accounts that a request target carries only when encoded: a fragment
// mark, a parameter separator, a broken and a valid-looking escape, a space;
// and "+", which goes out as it is.
inline const std::vector<std::string>& AwkwardAccounts()
{
    static const std::vector<std::string> accounts = {"1#x", "13&c", "12%b", "%41", "a b", "a+b"};
    return accounts;
}

} // namespace lumiq::test
