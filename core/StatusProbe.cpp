#include "core/StatusProbe.h"

#include "core/AccountKind.h"
#include "platform/CancelFlag.h"
#include "platform/HttpClient.h"

#include <algorithm>
#include <cstring>

namespace lumiq {
namespace {

constexpr long kLengthThreshold = 840;
constexpr char kOnlineMarker[] = "online.gif";
constexpr std::size_t kMarkerLength = sizeof(kOnlineMarker) - 1;

// The sign lies in the final response's headers, so a body that fails
// afterwards changes nothing; a redirect whose body failed was not followed.
// An error page is no status image, whatever its length or address.
bool Answered(const HttpResult& response)
{
    const bool redirect = response.status >= 300 && response.status < 400;
    const bool headersStand = response.ok || (response.headersComplete && !redirect);
    return headersStand && response.status >= 200 && response.status < 400;
}

} // namespace

int DecideByLength(const std::string& contentLength)
{
    std::size_t i = 0;
    while (i < contentLength.size() && (contentLength[i] == ' ' || contentLength[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < contentLength.size() && (contentLength[i] == '+' || contentLength[i] == '-'))
        negative = contentLength[i++] == '-';
    // Saturate: a huge declared length is an offline image, not an overflow.
    long value = 0;
    for (; i < contentLength.size() && contentLength[i] >= '0' && contentLength[i] <= '9'; ++i) {
        if (value < kLengthThreshold)
            value = value * 10 + (contentLength[i] - '0');
    }
    if (negative)
        value = -value;
    return value < kLengthThreshold ? kProbeOnline : kProbeOffline;
}

int DecideByFinalAddress(const std::string& effectiveUrl)
{
    if (effectiveUrl.empty())
        return kProbeUnknown;
    const std::size_t take = std::min(effectiveUrl.size(), kMarkerLength);
    return effectiveUrl.compare(effectiveUrl.size() - take, take, kOnlineMarker) == 0 ? kProbeOnline : kProbeOffline;
}

int CheckOnline(const std::string& url, AccountKind kind, const CancelFlag* cancel, const HttpOptions& options)
{
    try {
        if (url.empty())
            return kProbeUnknown;
        const HttpResult response = HttpClient::Get(url, cancel, options);
        if (!Answered(response) || (cancel && cancel->IsCancelled()))
            return kProbeUnknown;
        if (kind == KIND_QQ)
            return response.contentLength ? DecideByLength(*response.contentLength) : kProbeUnknown;
        return DecideByFinalAddress(response.effectiveUrl);
    } catch (...) {
        return kProbeUnknown;
    }
}

int CheckOnline(const std::string& url, AccountKind kind, const CancelFlag* cancel)
{
    return CheckOnline(url, kind, cancel, HttpOptions{});
}

} // namespace lumiq
