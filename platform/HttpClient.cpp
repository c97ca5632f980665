#include "platform/HttpClient.h"

#include "platform/AppInfo.h"
#include "platform/CancelFlag.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace lumiq {
namespace {

void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One handle per thread: its connection cache is what lets consecutive
// requests of a thread reuse their connection.
class ThreadHandle {
public:
    ThreadHandle()
    {
        InitCurlOnce();
        m_pCurl = curl_easy_init();
    }
    ~ThreadHandle()
    {
        if (m_pCurl)
            curl_easy_cleanup(m_pCurl);
    }
    ThreadHandle(const ThreadHandle&) = delete;
    ThreadHandle& operator=(const ThreadHandle&) = delete;

    CURL* Get() const { return m_pCurl; }

private:
    CURL* m_pCurl = nullptr;
};

CURL* HandleOfThisThread()
{
    thread_local ThreadHandle handle;
    return handle.Get();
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
    const CancelFlag* cancel = nullptr;
    const HttpClient::LineSink* onLine = nullptr;
    std::size_t bodyLimit = 0;
    std::size_t bodyBytes = 0;
    std::string pendingLine;
    std::optional<std::string> contentLength;
    bool stoppedAtLimit = false;   // Get(): enough body seen, a success
    bool bodyTooLarge = false;     // GetLines(): a failure
    bool sinkFailed = false;
    bool headersComplete = false;  // the final response's blank line arrived
};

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
        } else if (line == "\r\n" || line == "\n") {
            transfer->headersComplete = true;
        } else if (StartsWithNoCase(line, "Content-Length:"))
            transfer->contentLength = std::string(TrimBlanks(line.substr(15)));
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
            transfer->stoppedAtLimit = true;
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
    const auto* transfer = static_cast<const Transfer*>(user);
    return (transfer->cancel && transfer->cancel->IsCancelled()) ? 1 : 0;
}

void Configure(CURL* curl, const std::string& target, const HttpOptions& options,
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
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    if (ignoreContentLength)
        curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
}

// What one finished transfer tells.
void Collect(CURL* curl, CURLcode code, Transfer& transfer, const char* errorBuffer, HttpResult& result)
{
    const bool stoppedByUs = code == CURLE_WRITE_ERROR && transfer.stoppedAtLimit;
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

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.status = status;
    const char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        result.effectiveUrl = effective;
    result.contentLength = std::move(transfer.contentLength);
    result.headersComplete = transfer.headersComplete;
}

HttpResult Perform(const std::string& url, const HttpClient::LineSink* onLine,
                   const CancelFlag* cancel, const HttpOptions& options,
                   bool ignoreContentLength, CURLcode* codeOut)
{
    HttpResult result;
    *codeOut = CURLE_OK;
    if (cancel && cancel->IsCancelled()) {
        result.error = "cancelled";
        return result;
    }
    // A fresh connection comes with a handle of its own, whose connection
    // cache ends with this request (a redirect within it may still reuse).
    // So does a request made from inside a line sink, while the thread's
    // handle is busy.
    thread_local bool threadHandleBusy = false;
    const bool ownConnection = options.freshConnection || threadHandleBusy;
    std::unique_ptr<CURL, void (*)(CURL*)> ownHandle(nullptr, curl_easy_cleanup);
    if (ownConnection) {
        InitCurlOnce();
        ownHandle.reset(curl_easy_init());
    }
    CURL* curl = ownConnection ? ownHandle.get() : HandleOfThisThread();
    if (!curl) {
        result.error = "no curl handle";
        return result;
    }
    const std::string target = HttpClient::EncodeRequestTarget(url);
    Transfer transfer;
    transfer.cancel = cancel;
    transfer.onLine = onLine;
    transfer.bodyLimit = onLine ? options.maxLineBodyBytes : options.maxBodyBytes;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Configure(curl, target, options, transfer, errorBuffer, ignoreContentLength);

    struct BusyMark {
        bool* flag;
        bool was;
        ~BusyMark() { *flag = was; }
    } busyMark{&threadHandleBusy, threadHandleBusy};
    threadHandleBusy = threadHandleBusy || !ownConnection;
    const CURLcode code = curl_easy_perform(curl);
    *codeOut = code;
    // The handle outlives this frame; leave it nothing that points into it.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    Collect(curl, code, transfer, errorBuffer, result);
    return result;
}

HttpResult Request(const std::string& url, const HttpClient::LineSink* onLine,
                   const CancelFlag* cancel, const HttpOptions& options)
{
    try {
        CURLcode code = CURLE_OK;
        HttpResult result = Perform(url, onLine, cancel, options, false, &code);
        // libcurl refuses a response whose Content-Length is not a number
        // before any callback sees it. Such an answer is still an answer: ask
        // once more without curl's parsing, so the header text reaches us.
        if (code == CURLE_WEIRD_SERVER_REPLY && result.error.find("Content-Length") != std::string::npos)
            result = Perform(url, onLine, cancel, options, true, &code);
        return result;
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

} // namespace

HttpResult HttpClient::Get(const std::string& url, const CancelFlag* cancel, const HttpOptions& options)
{
    return Request(url, nullptr, cancel, options);
}

HttpResult HttpClient::GetLines(const std::string& url, const LineSink& onLine,
                                const CancelFlag* cancel, const HttpOptions& options)
{
    return Request(url, &onLine, cancel, options);
}

std::string HttpClient::EncodeRequestTarget(std::string_view url)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(url.size());
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (NeedsEncoding(byte)) {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

} // namespace lumiq
