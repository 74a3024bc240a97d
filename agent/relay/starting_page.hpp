#pragma once
// What a browser gets while the workspace's notebook server does not accept connections yet: a
// small self-refreshing page "Your workspace is starting…" (503 with Retry-After) instead of a
// bare 502. After `startingPatience` it says plainly that the workspace has not started and that
// stopping the rental ends billing. Self-contained: no resource from anywhere else. Pure.

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <optional>

namespace kestrova::relay {

// How long a workspace may take to start before the page stops promising that it will.
constexpr std::chrono::minutes startingPatience{2};
// Seconds between the page's own reloads, also sent as Retry-After.
constexpr int startingRefreshSeconds = 3;

// The answer to `request` when connecting to the target failed with `connectError`, `waited`
// after serving began; empty where the plain 502 stays: requests other than a browser's page
// load (a GET accepting text/html), and failures other than a refused connection.
std::optional<boost::beast::http::response<boost::beast::http::string_body>> startingPage(
    const boost::beast::http::request_header<>& request, boost::beast::error_code connectError,
    std::chrono::steady_clock::duration waited);

} // namespace kestrova::relay
