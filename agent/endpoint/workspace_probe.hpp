#pragma once
// Whether a rental's workspace is ready: its notebook answers, through the relay on this machine,
// a request that carries the rental token. The renter is sent to the address only then.
// Thread-safe.

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <stop_token>
#include <string_view>

namespace kestrova {

// GET /api/status at `relay` (the endpoint's own loopback listener) with "Authorization: token
// <rentalToken>"; true on a 2xx answer. A relay that cannot reach the notebook answers 502, a
// notebook of another rental 403.
bool workspaceAnswers(const boost::asio::ip::tcp::endpoint& relay, std::string_view rentalToken, std::stop_token stop);

// Asks every `interval` until the workspace answers (true) or `stop` is requested (false).
bool waitUntilWorkspaceAnswers(const boost::asio::ip::tcp::endpoint& relay, std::string_view rentalToken,
    std::stop_token stop, std::chrono::milliseconds interval = std::chrono::milliseconds(250));

} // namespace kestrova
