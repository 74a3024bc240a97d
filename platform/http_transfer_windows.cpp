#include "platform/http_transfer.hpp"

#include "platform/header_line.hpp"
#include "platform/wide_text_windows.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::platform {

namespace {

struct InternetHandle {
    HINTERNET handle = nullptr;
    explicit InternetHandle(HINTERNET h) : handle(h) { }
    ~InternetHandle()
    {
        if (handle)
            WinHttpCloseHandle(handle);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    explicit operator bool() const { return handle != nullptr; }
};

// WinHTTP's own text for its error codes, which the system's message table lacks.
std::string errorText(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE
            | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        GetModuleHandleW(L"winhttp.dll"), error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", length);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
        message.pop_back();
    return message.empty() ? "WinHTTP error " + std::to_string(error) : fromWide(message);
}

// One exchange in WinHTTP's asynchronous mode, where the caller may stop waiting at any time: it
// closes the request and leaves (a blocking call would hold it until WinHTTP gave up). WinHTTP's
// threads own this object from the send on: it is deleted at the request handle's closing notice,
// which may come after transfer() has returned.
struct Exchange {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool finished = false;
    HttpResult result;
    std::optional<DWORD> announcedLength; // Content-Length, when the reply has one
    std::size_t bodyLimit = 0; // zero: none
    std::chrono::steady_clock::time_point lastMoved = std::chrono::steady_clock::now();
    char buffer[16 * 1024];

    void moved()
    {
        std::lock_guard lock(mutex);
        lastMoved = std::chrono::steady_clock::now();
    }

    // The first end counts; WinHTTP may report an error after a failed call reported it too.
    void finish(bool completed, std::string error = {})
    {
        {
            std::lock_guard lock(mutex);
            if (finished)
                return;
            result.completed = completed;
            result.error = std::move(error);
            finished = true;
        }
        changed.notify_all();
    }
};

// Asks for whatever has arrived: a read of a full buffer may wait for the buffer to fill, so a
// slow body would look silent to the idle watch.
void awaitData(HINTERNET request, Exchange& exchange)
{
    if (!WinHttpQueryDataAvailable(request, nullptr))
        exchange.finish(false, errorText(GetLastError()));
}

// The end of the body: whole unless a connection closed before the announced length, which is a
// normal end to some WinHTTPs.
void finishBody(Exchange& exchange)
{
    std::unique_lock lock(exchange.mutex);
    const bool whole = !exchange.announcedLength || *exchange.announcedLength == exchange.result.body.size();
    lock.unlock();
    exchange.finish(whole, whole ? std::string() : "the reply ended before its announced length");
}

// The reply's header fields, from WinHTTP's raw header block (status line first, CRLF between).
std::vector<std::pair<std::string, std::string>> headersOf(HINTERNET request)
{
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
        &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    if (raw.empty()
        || !WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
            WINHTTP_NO_HEADER_INDEX))
        return {};
    raw.resize(size / sizeof(wchar_t));
    const std::string text = fromWide(raw);
    std::vector<std::pair<std::string, std::string>> headers;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (auto header = headerOfLine(std::string_view(text).substr(start, end - start)))
            headers.push_back(std::move(*header));
        start = end + 2;
    }
    return headers;
}

void CALLBACK onStatus(HINTERNET request, DWORD_PTR context, DWORD status, void* info, DWORD length)
{
    auto* exchange = reinterpret_cast<Exchange*>(context);
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        exchange->moved();
        if (!WinHttpReceiveResponse(request, nullptr))
            exchange->finish(false, errorText(GetLastError()));
        break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
        DWORD code = 0;
        DWORD size = sizeof code;
        WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
            WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
        auto headers = headersOf(request);
        DWORD length = 0;
        size = sizeof length;
        const bool announced = WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
            WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX);
        {
            std::lock_guard lock(exchange->mutex);
            exchange->lastMoved = std::chrono::steady_clock::now();
            exchange->result.status = static_cast<long>(code);
            exchange->result.headers = std::move(headers);
            if (announced)
                exchange->announcedLength = length;
        }
        if (announced && exchange->bodyLimit != 0 && length > exchange->bodyLimit) {
            exchange->result.tooLong = true;
            exchange->finish(false, "the reply is longer than " + std::to_string(exchange->bodyLimit) + " bytes");
            break;
        }
        awaitData(request, *exchange);
        break;
    }
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
        const DWORD available = *static_cast<DWORD*>(info);
        if (available == 0) {
            finishBody(*exchange);
            break;
        }
        if (!WinHttpReadData(request, exchange->buffer, std::min<DWORD>(available, sizeof exchange->buffer), nullptr))
            exchange->finish(false, errorText(GetLastError()));
        break;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        if (length == 0) {
            finishBody(*exchange);
            break;
        }
        {
            std::lock_guard lock(exchange->mutex);
            exchange->lastMoved = std::chrono::steady_clock::now();
            exchange->result.body.append(exchange->buffer, length);
        }
        if (exchange->bodyLimit != 0 && exchange->result.body.size() > exchange->bodyLimit) {
            exchange->result.tooLong = true;
            exchange->finish(false, "the reply is longer than " + std::to_string(exchange->bodyLimit) + " bytes");
            break;
        }
        awaitData(request, *exchange);
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        exchange->finish(false, errorText(static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError));
        break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        delete exchange;
        break;
    default:
        break;
    }
}

struct Target {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring pathAndQuery;
};

std::optional<Target> crack(const std::string& url)
{
    const auto wide = toWide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &parts))
        return std::nullopt;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return std::nullopt;
    Target target;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.pathAndQuery.empty())
        target.pathAndQuery = L"/";
    return target;
}

} // namespace

HttpResult transfer(const HttpTransfer& request)
{
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    const auto failed = [](std::string error) {
        HttpResult result;
        result.error = std::move(error);
        return result;
    };
    if (request.stop.stop_requested())
        return failed("stopped");
    if (!request.caFile.empty())
        return failed("a certificate authority file is not used on Windows: add the authority to the system's store");
    const auto target = crack(request.url);
    if (!target)
        return failed("not an http or https address");
    // The machine's WinHTTP proxy setting, without automatic discovery (WPAD), whose lookups can
    // hold a request far longer than the exchange itself.
    InternetHandle session(
        WinHttpOpen(L"Kestrova", request.bypassProxy ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session)
        return failed(errorText(GetLastError()));
    InternetHandle connection(WinHttpConnect(session.handle, target->host.c_str(), target->port, 0));
    if (!connection)
        return failed(errorText(GetLastError()));
    HINTERNET handle
        = WinHttpOpenRequest(connection.handle, toWide(request.method).c_str(), target->pathAndQuery.c_str(), nullptr,
            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, target->secure ? WINHTTP_FLAG_SECURE : 0);
    if (!handle)
        return failed(errorText(GetLastError()));
    // WinHTTP's own limits (30 s to receive, among others) would cut exchanges that have none. Its
    // receive limit counts from the last data that arrived, which makes it the idle limit.
    const int idle = static_cast<int>(std::chrono::milliseconds(request.idleLimit).count());
    WinHttpSetTimeouts(handle, idle, idle, idle, idle);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);

    // The handle carries the exchange from here, so that even a send refused at once ends in the
    // closing notice that frees it.
    auto* exchange = new Exchange;
    exchange->bodyLimit = request.bodyLimit;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(exchange);
    WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    WinHttpSetStatusCallback(
        handle, &onStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES, 0);
    std::wstring headers;
    if (!request.body.empty())
        headers = L"Content-Type: " + toWide(request.contentType) + L"\r\n";
    if (!request.authorization.empty())
        headers += L"Authorization: " + toWide(request.authorization) + L"\r\n";
    for (const auto& [name, value] : request.headers)
        headers += toWide(name) + L": " + toWide(value) + L"\r\n";
    const DWORD bodySize = static_cast<DWORD>(request.body.size());
    if (!WinHttpSendRequest(handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            static_cast<DWORD>(headers.size()), const_cast<char*>(request.body.data()), bodySize, bodySize, context))
        exchange->finish(false, errorText(GetLastError()));

    HttpResult result;
    {
        std::unique_lock lock(exchange->mutex);
        const auto done = [exchange] { return exchange->finished; };
        const bool limited = request.timeout.count() > 0;
        const bool idleLimited = request.idleLimit.count() > 0;
        if (!limited && !idleLimited) {
            exchange->changed.wait(lock, request.stop, done);
        } else {
            // The idle limit is watched here as well as handed to WinHTTP: not every WinHTTP ends
            // an exchange on which the peer stays silent.
            for (;;) {
                auto until = idleLimited ? exchange->lastMoved + request.idleLimit : deadline;
                if (limited)
                    until = std::min(until, deadline);
                if (exchange->changed.wait_until(lock, request.stop, until, done) || request.stop.stop_requested())
                    break;
                const auto now = std::chrono::steady_clock::now();
                if ((limited && now >= deadline) || (idleLimited && now >= exchange->lastMoved + request.idleLimit))
                    break;
            }
        }
        result = exchange->result;
        if (!exchange->finished)
            result.error = request.stop.stop_requested() ? "stopped" : "timed out";
    }
    // From here the exchange belongs to WinHTTP until its closing notice.
    WinHttpCloseHandle(handle);
    return result;
}

} // namespace kestrova::platform
