#include "agent/tunnel/ngrok_api.hpp"

#include "platform/http_transfer.hpp"

#include <nlohmann/json.hpp>

namespace kestrova::ngrok {
namespace {

using Json = nlohmann::json;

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

Result<ApiReply> callApi(std::string_view method, const std::string& url, const std::string& body, std::stop_token stop)
{
    // The agent is a child of ours on this machine: no proxy in between.
    auto result = platform::transfer({.method = std::string(method),
        .url = url,
        .body = body,
        .timeout = std::chrono::seconds(10),
        .bypassProxy = true,
        .stop = std::move(stop)});
    if (!result.completed)
        return failure(result.reason());
    return ApiReply{.status = result.status, .body = std::move(result.body)};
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
