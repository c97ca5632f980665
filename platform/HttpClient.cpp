#include "platform/HttpClient.h"

#include "platform/AppInfo.h"
#include "platform/CancelFlag.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace lumiq {
namespace {

using Clock = std::chrono::steady_clock;

void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An easy handle and the multi handle that drives it. The multi handle keeps
// the connection cache, so keeping the pair keeps the connection; driving
// the transfer ourselves lets a cancel wake the wait for the network.
class CurlPair {
public:
    CurlPair()
    {
        InitCurlOnce();
        m_pCurl = curl_easy_init();
        m_pMulti = curl_multi_init();
    }
    ~CurlPair()
    {
        if (m_pMulti)
            curl_multi_cleanup(m_pMulti);
        if (m_pCurl)
            curl_easy_cleanup(m_pCurl);
    }
    CurlPair(const CurlPair&) = delete;
    CurlPair& operator=(const CurlPair&) = delete;

    bool Valid() const { return m_pCurl && m_pMulti; }
    CURL* Easy() const { return m_pCurl; }
    CURLM* Multi() const { return m_pMulti; }

private:
    CURL* m_pCurl = nullptr;
    CURLM* m_pMulti = nullptr;
};

// One pair per thread: consecutive requests of a thread reuse its connection.
CurlPair& PairOfThisThread()
{
    thread_local CurlPair pair;
    return pair;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

std::string_view TrimBlanks(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// State shared with the curl callbacks of one transfer.
struct Transfer {
    CURL* curl = nullptr;
    const CancelFlag* cancel = nullptr;
    const HttpClient::LineSink* onLine = nullptr;
    std::size_t bodyLimit = 0;
    std::size_t bodyBytes = 0;
    std::string pendingLine;
    std::optional<std::string> contentLength;
    bool stopAtHeaders = false;          // Get() without a usable body length
    std::optional<std::string> location; // the current response's Location header
    bool stoppedEarly = false;           // Get(): enough seen, a success
    bool bodyTooLarge = false;           // GetLines(): a failure
    bool sinkFailed = false;
    bool cancelled = false;       // the flag ended the transfer
    bool headersComplete = false; // the final response's blank line arrived
};

// An interim 1xx response, which another one follows.
bool IsInterim(const Transfer& transfer)
{
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 100 && status < 200;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    try {
        // Every response (redirects, 1xx) starts with its status line; only
        // the headers of the last one count.
        if (StartsWithNoCase(line, "HTTP/")) {
            transfer->contentLength.reset();
            transfer->headersComplete = false;
            transfer->location.reset();
        } else if (line == "\r\n" || line == "\n") {
            transfer->headersComplete = true;
            // The body would run until the server closes; the probe has
            // what it needs. Stopping here is a success, as at the limit.
            if (transfer->stopAtHeaders && !IsInterim(*transfer)) {
                transfer->stoppedEarly = true;
                return 0;
            }
        } else if (StartsWithNoCase(line, "Content-Length:")) {
            transfer->contentLength = std::string(TrimBlanks(line.substr(15)));
        } else if (StartsWithNoCase(line, "Location:")) {
            transfer->location = std::string(TrimBlanks(line.substr(9)));
        }
    } catch (...) {
        return 0;
    }
    return size * count;
}

bool DeliverLine(Transfer& transfer, std::string_view line)
{
    try {
        if ((*transfer.onLine)(line))
            return true;
    } catch (...) {
    }
    transfer.sinkFailed = true;
    return false;
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer->bodyBytes += length;
    if (!transfer->onLine) {
        if (transfer->bodyBytes > transfer->bodyLimit) {
            transfer->stoppedEarly = true;
            return 0;
        }
        return length;
    }
    if (transfer->bodyBytes > transfer->bodyLimit) {
        transfer->bodyTooLarge = true;
        return 0;
    }
    try {
        std::string_view chunk(data, length);
        while (!chunk.empty()) {
            const std::size_t lf = chunk.find('\n');
            if (lf == std::string_view::npos) {
                transfer->pendingLine.append(chunk);
                break;
            }
            transfer->pendingLine.append(chunk.substr(0, lf));
            chunk.remove_prefix(lf + 1);
            if (!DeliverLine(*transfer, transfer->pendingLine))
                return 0;
            transfer->pendingLine.clear();
        }
    } catch (...) {
        transfer->sinkFailed = true;
        return 0;
    }
    return length;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    transfer->cancelled = transfer->cancel && transfer->cancel->IsCancelled();
    return transfer->cancelled ? 1 : 0;
}

void Configure(CURL* curl, const std::string& target, const HttpOptions& options, std::chrono::milliseconds timeLeft,
               Transfer& transfer, char* errorBuffer, bool ignoreContentLength)
{
    static const std::string userAgent = ApplicationName();
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    const auto connectTimeout = std::min(options.connectTimeout, timeLeft);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLeft.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Also seen between the waits of Drive(); this catches a cancel while
    // curl is busy receiving.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    if (ignoreContentLength)
        curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
}

void WakeMulti(void* multi) { curl_multi_wakeup(static_cast<CURLM*>(multi)); }

// The result curl gave the transfer of curl, once it is done.
CURLcode DoneCode(CURLM* multi, CURL* curl)
{
    CURLcode code = CURLE_FAILED_INIT;
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl)
            code = message->data.result;
    }
    return code;
}

// Runs the transfer of curl on multi to its end. The wait for the network
// is one curl_multi_poll, which Cancel() interrupts: a raised flag ends the
// transfer at once (marked in transfer.cancelled), not at curl's next
// progress call.
CURLcode Drive(CURLM* multi, CURL* curl, Transfer& transfer, char* errorBuffer)
{
    constexpr int kLongestWaitMs = 1000; // curl's own timers shorten it
    if (curl_multi_add_handle(multi, curl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLMcode failure = CURLM_OK;
    int running = 1;
    {
        const CancelFlag::Watch watch(transfer.cancel, WakeMulti, multi);
        while (running && failure == CURLM_OK) {
            if (transfer.cancel && transfer.cancel->IsCancelled()) {
                transfer.cancelled = true;
                break;
            }
            failure = curl_multi_perform(multi, &running);
            if (running && failure == CURLM_OK)
                failure = curl_multi_poll(multi, nullptr, 0, kLongestWaitMs, nullptr);
        }
    }
    CURLcode code = CURLE_ABORTED_BY_CALLBACK;
    if (failure != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        if (!errorBuffer[0])
            std::snprintf(errorBuffer, CURL_ERROR_SIZE, "%s", curl_multi_strerror(failure));
    } else if (!running) {
        code = DoneCode(multi, curl);
    }
    // Halts a transfer still in flight; its connection is closed, not kept.
    curl_multi_remove_handle(multi, curl);
    return code;
}

// What one finished transfer tells.
void Collect(CURL* curl, CURLcode code, Transfer& transfer, const char* errorBuffer, HttpResult& result)
{
    const bool stoppedByUs = code == CURLE_WRITE_ERROR && transfer.stoppedEarly;
    // libcurl accepts a connection closed in the middle of the headers as
    // a complete answer; it is not one.
    result.ok = (code == CURLE_OK || stoppedByUs) && transfer.headersComplete;
    if (result.ok && transfer.onLine && !transfer.pendingLine.empty())
        result.ok = DeliverLine(transfer, transfer.pendingLine);
    if (!result.ok)
        result.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    if (code == CURLE_OK && !transfer.headersComplete)
        result.error = "headers incomplete";
    if (transfer.bodyTooLarge)
        result.error = "body too large";
    if (transfer.sinkFailed)
        result.error = "line sink failed";
    if (transfer.cancelled)
        result.error = "cancelled";

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.status = status;
    const char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        result.effectiveUrl = effective;
    result.contentLength = std::move(transfer.contentLength);
    result.headersComplete = transfer.headersComplete;
}

// One transfer's result, with what Request() needs to ask again.
struct Outcome {
    HttpResult result;
    CURLcode code = CURLE_OK;
    long redirects = 0;      // followed by curl
    std::string redirectUrl; // where a redirect that ended the transfer points
};

// location taken relative to base, as a whole address; empty when it is none.
std::string ResolveLocation(const std::string& base, const std::string& location)
{
    std::unique_ptr<CURLU, void (*)(CURLU*)> address(curl_url(), curl_url_cleanup);
    char* whole = nullptr;
    if (!address || curl_url_set(address.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(address.get(), CURLUPART_URL, location.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK ||
        curl_url_get(address.get(), CURLUPART_URL, &whole, 0) != CURLUE_OK)
        return {};
    std::string resolved(whole);
    curl_free(whole);
    return resolved;
}

// Get() without length parsing stops at the first headers, so a redirect
// there is followed by the caller: its target goes into outcome.
void TakeRedirect(const Transfer& transfer, Outcome& outcome)
{
    const long status = outcome.result.status;
    if (!outcome.result.ok || status < 300 || status >= 400 || !transfer.location)
        return;
    outcome.redirectUrl = ResolveLocation(outcome.result.effectiveUrl, *transfer.location);
    if (outcome.redirectUrl.empty()) {
        outcome.result.ok = false;
        outcome.result.error = "bad redirect location";
    }
}

// What is left until deadline, in whole milliseconds; zero once it passed.
std::chrono::milliseconds TimeLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

Outcome Perform(const std::string& url, const HttpClient::LineSink* onLine, const CancelFlag* cancel,
                const HttpOptions& options, Clock::time_point deadline, bool ignoreContentLength)
{
    Outcome outcome;
    if (cancel && cancel->IsCancelled()) {
        outcome.result.error = "cancelled";
        return outcome;
    }
    // A spent budget asks nothing (and zero would mean no limit to curl).
    const std::chrono::milliseconds timeLeft = TimeLeft(deadline);
    if (timeLeft.count() == 0) {
        outcome.code = CURLE_OPERATION_TIMEDOUT;
        outcome.result.error = "timed out";
        return outcome;
    }
    // A fresh connection comes with handles of its own, whose connection
    // cache ends with this request (a redirect within it may still reuse).
    // So does a request made from inside a line sink, while the thread's
    // handles are busy.
    thread_local bool threadHandleBusy = false;
    const bool ownConnection = options.freshConnection || threadHandleBusy;
    std::optional<CurlPair> ownPair;
    if (ownConnection)
        ownPair.emplace();
    const CurlPair& pair = ownConnection ? *ownPair : PairOfThisThread();
    if (!pair.Valid()) {
        outcome.result.error = "no curl handle";
        return outcome;
    }
    CURL* curl = pair.Easy();
    const std::string target = HttpClient::EncodeRequestTarget(url);
    Transfer transfer;
    transfer.curl = curl;
    transfer.cancel = cancel;
    transfer.onLine = onLine;
    transfer.bodyLimit = onLine ? options.maxLineBodyBytes : options.maxBodyBytes;
    transfer.stopAtHeaders = ignoreContentLength && !onLine;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Configure(curl, target, options, timeLeft, transfer, errorBuffer, ignoreContentLength);

    struct BusyMark {
        bool* flag;
        bool was;
        ~BusyMark() { *flag = was; }
    } busyMark{&threadHandleBusy, threadHandleBusy};
    threadHandleBusy = threadHandleBusy || !ownConnection;
    outcome.code = Drive(pair.Multi(), curl, transfer, errorBuffer);
    // The handle outlives this frame; leave it nothing that points into it.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    Collect(curl, outcome.code, transfer, errorBuffer, outcome.result);
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &outcome.redirects);
    if (transfer.stopAtHeaders)
        TakeRedirect(transfer, outcome);
    return outcome;
}

// libcurl refused the final response: its Content-Length is no number.
bool RefusedLength(const Outcome& outcome)
{
    return outcome.code == CURLE_WEIRD_SERVER_REPLY && outcome.result.error.find("Content-Length") != std::string::npos;
}

HttpResult Request(const std::string& url, const HttpClient::LineSink* onLine, const CancelFlag* cancel,
                   const HttpOptions& options, Clock::time_point deadline);

// Get() after a refused length: the refused address alone, without curl's
// length parsing, stopped at its headers. (Going through the redirects again
// would read each redirect's body until the server closes.) A redirect
// there is followed from here, within what is left of the limit.
HttpResult AskRefusedAgain(const Outcome& first, const CancelFlag* cancel, const HttpOptions& options,
                           Clock::time_point deadline)
{
    HttpOptions rest = options;
    rest.maxRedirects = std::max(0L, options.maxRedirects - first.redirects);
    Outcome again = Perform(first.result.effectiveUrl, nullptr, cancel, rest, deadline, true);
    if (again.redirectUrl.empty())
        return std::move(again.result);
    if (rest.maxRedirects == 0) {
        again.result.ok = false;
        again.result.error = "too many redirects";
        return std::move(again.result);
    }
    --rest.maxRedirects;
    return Request(again.redirectUrl, nullptr, cancel, rest, deadline);
}

// Every request of one call, however many it takes, ends by deadline.
HttpResult Request(const std::string& url, const HttpClient::LineSink* onLine, const CancelFlag* cancel,
                   const HttpOptions& options, Clock::time_point deadline)
{
    try {
        Outcome first = Perform(url, onLine, cancel, options, deadline, false);
        if (!RefusedLength(first))
            return std::move(first.result);
        // libcurl refuses such a response before any callback sees it, so it
        // takes a second GET. The answer is still an answer: ask once more
        // without curl's length parsing, so the header text reaches us. The
        // body then has no known end: GetLines() reads it until the server
        // closes, Get() stops at the headers.
        if (onLine)
            return std::move(Perform(url, onLine, cancel, options, deadline, true).result);
        return AskRefusedAgain(first, cancel, options, deadline);
    } catch (...) {
        HttpResult failed;
        failed.error = "exception";
        return failed;
    }
}

bool NeedsEncoding(unsigned char byte)
{
    return byte <= 0x20 || byte >= 0x7F || std::strchr("\"<>\\^`{|}", byte) != nullptr;
}

bool NeedsEncodingInValue(unsigned char byte)
{
    return NeedsEncoding(byte) || byte == '#' || byte == '%' || byte == '&';
}

std::string PercentEncode(std::string_view text, bool (*needsEncoding)(unsigned char))
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (needsEncoding(byte)) {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

} // namespace

HttpResult HttpClient::Get(const std::string& url, const CancelFlag* cancel, const HttpOptions& options)
{
    return Request(url, nullptr, cancel, options, Clock::now() + options.totalTimeout);
}

HttpResult HttpClient::GetLines(const std::string& url, const LineSink& onLine, const CancelFlag* cancel,
                                const HttpOptions& options)
{
    return Request(url, &onLine, cancel, options, Clock::now() + options.totalTimeout);
}

std::string HttpClient::EncodeRequestTarget(std::string_view url) { return PercentEncode(url, NeedsEncoding); }

std::string HttpClient::EncodeQueryValue(std::string_view value) { return PercentEncode(value, NeedsEncodingInValue); }

} // namespace lumiq
