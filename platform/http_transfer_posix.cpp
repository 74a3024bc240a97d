#include "platform/http_transfer.hpp"

#include "platform/header_line.hpp"

#include <curl/curl.h>

#include <memory>

namespace kestrova::platform {

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Reply {
    HttpResult& result;
    std::size_t bodyLimit; // zero: none
    bool tooLong = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* target)
{
    auto& reply = *static_cast<Reply*>(target);
    if (reply.bodyLimit != 0 && reply.result.body.size() + size * count > reply.bodyLimit) {
        reply.tooLong = true;
        return 0; // ends the exchange
    }
    reply.result.body.append(data, size * count);
    return size * count;
}

size_t keepHeader(char* data, size_t size, size_t count, void* target)
{
    auto& headers = static_cast<Reply*>(target)->result.headers;
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/"))
        headers.clear(); // a new reply: what came before was an interim one
    else if (auto header = headerOfLine(line))
        headers.push_back(std::move(*header));
    return size * count;
}

int abortWhenStopped(void* token, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0;
}

} // namespace

HttpResult transfer(const HttpTransfer& request)
{
    HttpResult result;
    if (request.stop.stop_requested()) {
        result.error = "stopped";
        return result;
    }
    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        result.error = "no HTTP client";
        return result;
    }
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Several exchanges run on several threads at once; signals cannot serve them all.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    Reply reply{result, request.bodyLimit};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &keepHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply);
    if (request.bodyLimit != 0) // refused before the body when the reply announces its length
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.bodyLimit));
    if (request.method != "GET")
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.bypassProxy)
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    if (!request.caFile.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, request.caFile.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr); // the system's folder of authorities too
    }

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    const auto addHeader = [&headers](const std::string& line) {
        if (curl_slist* list = curl_slist_append(headers.get(), line.c_str())) {
            headers.release();
            headers.reset(list);
        }
    };
    if (!request.body.empty()) {
        addHeader("Content-Type: " + request.contentType);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (!request.authorization.empty())
        addHeader("Authorization: " + request.authorization);
    for (const auto& [name, value] : request.headers)
        addHeader(name + ": " + value);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (request.timeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.idleLimit.count() > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.idleLimit.count()));
        // Below one byte a second for the whole limit: nothing has arrived, the peer is gone.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.idleLimit.count()));
    }
    if (request.stop.stop_possible()) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &abortWhenStopped);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request.stop);
    }

    char errorText[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode code = curl_easy_perform(h);
    result.completed = code == CURLE_OK;
    result.tooLong = reply.tooLong || code == CURLE_FILESIZE_EXCEEDED;
    if (result.tooLong)
        result.error = "the reply is longer than " + std::to_string(request.bodyLimit) + " bytes";
    else if (!result.completed)
        result.error = *errorText ? errorText : curl_easy_strerror(code);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    return result;
}

} // namespace kestrova::platform
