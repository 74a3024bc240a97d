#include "agent/tunnel/ngrok_api.hpp"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace kestrova::ngrok {
namespace {

using Json = nlohmann::json;

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

int abortWhenStopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

// A member as text or number text; empty when absent or of another type.
std::string memberText(const Json& object, const char* name)
{
    auto it = object.find(name);
    if (it == object.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number_integer())
        return std::to_string(it->get<long long>());
    return {};
}

} // namespace

ApiReply callApi(std::string_view method, const std::string& url, const std::string& body, std::stop_token stop)
{
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return {};
    ApiReply reply;
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"));
    const std::string verb(method);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, verb.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
    if (!body.empty()) {
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, abortWhenStopped);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &stop);
    if (curl_easy_perform(curl.get()) != CURLE_OK)
        return {};
    reply.reached = true;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

std::string tunnelRequestBody(const std::string& name, const std::string& addr)
{
    Json body = {
        {"name", name},
        {"proto", "http"},
        {"addr", addr},
        {"schemes", Json::array({"https"})},
        {"inspect", false},
    };
    return body.dump();
}

TunnelReply readTunnelReply(const ApiReply& reply)
{
    const auto json = Json::parse(reply.body, nullptr, false);
    const bool object = !json.is_discarded() && json.is_object();
    if (object && (reply.status == 201 || reply.status == 200)) {
        auto url = memberText(json, "public_url");
        while (url.ends_with('/'))
            url.pop_back();
        if (url.starts_with("https://") && url.size() > 8)
            return {TunnelReplyKind::created, url};
        return {};
    }
    if (object && reply.status == 503 && memberText(json, "error_code") == "104")
        return {TunnelReplyKind::notReady, {}};
    if (object && reply.status == 502
        && memberText(json, "msg").find("tunnel session not ready yet") != std::string::npos)
        return {TunnelReplyKind::notReady, {}};
    return {};
}

} // namespace kestrova::ngrok
