#pragma once
// The workspace relay: a streaming HTTP/1.1 reverse proxy with connection upgrades.
// Connections are accepted from an acceptor the caller owns; each is served on a strand of its own.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::relay {

// Where requests go: the scheme is http, the path is always the request's own.
struct Target {
    std::string host;
    std::string port;
    // When serve() began relaying to it: the starting page's clock. serve() sets it.
    std::chrono::steady_clock::time_point servingSince{};
};

// Accepts "http://host[:port][/]"; anything else (another scheme, a path, userinfo) is empty.
std::optional<Target> parseTarget(std::string_view url);

// Starts serving the acceptor's connections, each on a new strand of the io_context. The
// acceptor's own executor must be a strand of the same io_context; serving ends when the acceptor
// is closed on that strand. Open connections end when the io_context stops; the acceptor must
// stay alive until then.
void serve(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor& acceptor, Target target);

} // namespace kestrova::relay
