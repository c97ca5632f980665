#pragma once
// One HTTP GET over libcurl. Each thread reuses one pair of curl handles
// (easy and multi), so connections to a host stay open between requests of
// that thread; two threads may request at the same time. A CancelFlag raised
// from another thread ends a request in flight at once. Nothing here throws.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumiq {

class CancelFlag;

struct HttpOptions {
    // Each connection attempt, within what is left of totalTimeout.
    std::chrono::milliseconds connectTimeout{10000};
    // The whole call: every request it makes (redirects, and asking again
    // when libcurl refuses a Content-Length) shares this one budget.
    std::chrono::milliseconds totalTimeout{30000};
    long maxRedirects = 10;
    // Get() lets at most this many body bytes arrive (and discards them),
    // then stops the transfer; the result still counts as a success.
    // Letting a small body arrive keeps the connection reusable.
    std::size_t maxBodyBytes = 64 * 1024;
    // GetLines() fails once the body grows beyond this.
    std::size_t maxLineBodyBytes = 8 * 1024 * 1024;
    // Use a connection of this request's own, closed when it ends, instead
    // of the thread's reusable one.
    bool freshConnection = false;
};

struct HttpResult {
    // A final response (any status) arrived whole, or Get() stopped its body
    // at the limit, or at the headers when the Content-Length is no number
    // (the body then has no known end); false on every transport failure,
    // time-out, cancellation or refused line.
    bool ok = false;
    long status = 0;
    // The address after all redirects, as sent on the wire.
    std::string effectiveUrl;
    // The Content-Length header of the final response as it stood (value
    // text, leading blanks removed), absent when that response had none.
    std::optional<std::string> contentLength;
    // The final response's header block arrived whole, even when its body
    // then failed (ok is false then).
    bool headersComplete = false;
    // libcurl's description of a failure, for diagnosis only.
    std::string error;
};

class HttpClient {
public:
    // Called once per body line; the line feed is removed, a last line
    // without one is delivered too. Returning false stops the transfer and
    // makes the request fail.
    using LineSink = std::function<bool(std::string_view line)>;

    // GET with redirects followed; the body is not kept.
    static HttpResult Get(const std::string& url, const CancelFlag* cancel = nullptr, const HttpOptions& options = {});

    // GET that hands the body to onLine line by line.
    static HttpResult GetLines(const std::string& url, const LineSink& onLine, const CancelFlag* cancel = nullptr,
                               const HttpOptions& options = {});

    // Percent-encodes the bytes that cannot stand in a request target:
    // controls (CR and LF included), space, DEL, bytes >= 0x80 and "<>\^`{|}.
    // Everything else, '%' included, is kept.
    static std::string EncodeRequestTarget(std::string_view url);

    // For a value placed into a query (an account): what EncodeRequestTarget
    // encodes, and also "#", "%" and "&", which would otherwise end the
    // target, start an escape or start another parameter. "+" is kept.
    static std::string EncodeQueryValue(std::string_view value);
};

} // namespace lumiq
