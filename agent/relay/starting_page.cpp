#include "agent/relay/starting_page.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/http/field.hpp>

#include <string>

namespace kestrova::relay {

namespace http = boost::beast::http;

namespace {

// The program's colours and type, with the system's fonts standing in for its web fonts.
std::string pageText(bool overdue)
{
    const char* heading = overdue ? "Your workspace has not started" : "Your workspace is starting…";
    const char* text = overdue
        ? "The host's notebook server has not answered for more than two minutes. Stopping the rental in "
          "Kestrova ends its billing; this page keeps checking meanwhile."
        : "The host's machine is bringing up your notebook. This page opens it as soon as it answers.";
    return std::string(R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="refresh" content=")")
        + std::to_string(startingRefreshSeconds) + R"(">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)"
        + heading + R"( · Kestrova</title>
<style>
  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
    background: #050810; color: #e8f0ff; font-family: system-ui, sans-serif; }
  main { max-width: 520px; padding: 32px; border: 1px solid rgba(99,179,255,0.12); border-radius: 14px;
    background: rgba(11,16,32,0.8); }
  .label { font-family: ui-monospace, monospace; font-size: 12px; color: )"
        + (overdue ? "#f87171" : "#00d4ff") + R"(; margin-bottom: 12px; }
  h1 { font-size: 26px; font-weight: 800; letter-spacing: -0.5px; margin: 0 0 12px; }
  p { color: #6b7fa3; line-height: 1.6; margin: 0; }
</style></head>
<body><main><div class="label">// Kestrova workspace</div><h1>)"
        + heading + "</h1><p>" + text + "</p></main></body></html>\n";
}

bool acceptsHtml(const http::request_header<>& request)
{
    const auto accept = request[http::field::accept];
    return accept.find("text/html") != boost::beast::string_view::npos;
}

} // namespace

std::optional<http::response<http::string_body>> startingPage(const http::request_header<>& request,
    boost::beast::error_code connectError, std::chrono::steady_clock::duration waited)
{
    if (request.method() != http::verb::get || !acceptsHtml(request)
        || connectError != boost::asio::error::connection_refused)
        return std::nullopt;
    http::response<http::string_body> response{http::status::service_unavailable, request.version()};
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.set(http::field::retry_after, std::to_string(startingRefreshSeconds));
    response.set(http::field::cache_control, "no-store");
    response.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    response.body() = pageText(waited >= startingPatience);
    response.prepare_payload();
    return response;
}

} // namespace kestrova::relay
