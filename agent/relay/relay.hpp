#pragma once
// The workspace relay: a streaming HTTP/1.1 reverse proxy with connection upgrades.
// Connections are accepted from an acceptor the caller owns and served on the relay's own
// worker threads, each connection on one of them from accept to close.

#include "agent/relay/limits.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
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

struct RelayOptions {
    unsigned threads = 2;
    // Client connections served at once, each counted with its connection to the target. The
    // caller sizes it from the process's descriptor limit with limits::connectionCapFor.
    std::size_t maxConnections = limits::connectionCapFor(limits::usualDescriptorLimit);
    // The timers of limits.hpp; tests shorten them.
    std::chrono::milliseconds headTimeout = limits::headTimeout;
    std::chrono::milliseconds bodyTimeout = limits::bodyTimeout;
    std::chrono::milliseconds connectTimeout = limits::connectTimeout;
};

class RelayState;

class Relay {
public:
    // Starts the worker threads.
    explicit Relay(Target target, RelayOptions options = {});
    // Closes every connection and stops the workers. The io_contexts of the acceptors served
    // must be gone by then: a pending accept holds a socket of one of the workers.
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Serves the acceptor's connections until it is closed. The accept loop runs on the
    // acceptor's executor, so the caller runs its io_context (one thread is plenty).
    void serve(boost::asio::ip::tcp::acceptor& acceptor);
    std::size_t maxConnections() const;

private:
    std::unique_ptr<RelayState> state_;
};

} // namespace kestrova::relay
