#pragma once
// A gateway on loopback over a store in memory, with rentals the tests reach through it, the
// hosts' side played by the agent's own GatewayLink in front of a workspace stand-in, and renter
// connections made by hand.

#include "agent/tunnel/gateway_link.hpp"
#include "server/gateway/gateway.hpp"
#include "tests/server/gateway/workspace_stand_in.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::gateway::test {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

// A machine with its token, and the rental on it the tests use.
struct SeededMachine {
    std::string machineID;
    std::string token;
    std::string addressID; // of its running rental; empty for none
};

// The host side of one machine: the link, what it told the host's activity.
struct Host {
    std::unique_ptr<kestrova::test::WorkspaceStandIn> workspace;
    std::unique_ptr<GatewayLink> link;
    Result<std::string> origin = failure("not started");
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> activity = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> lines() const;
};

class GatewayFixture : public ::testing::Test {
protected:
    GatewayFixture();

    GatewayOptions options() const;
    void startGateway(GatewayOptions options);
    void startGateway() { startGateway(options()); }
    // Dials the machine's link and waits for its first outcome.
    Host connectHost(const SeededMachine& machine);

    static std::string hostName(const std::string& addressID) { return addressID + ".gw.localhost"; }

    // One renter request on a fresh connection, the response read whole (up to 30 s).
    http::response<http::string_body> get(const std::string& host, const std::string& target);
    // `bytes` written as they are on a fresh connection, then whatever comes until it closes.
    std::string exchange(const std::string& bytes);
    // Whether `host`'s address answers /hello within 10 s.
    bool answers(const std::string& host);

    std::shared_ptr<server::Store> store_;
    SeededMachine first_{"m1", "token-of-m1-0123456789", ""};
    SeededMachine second_{"m2", "token-of-m2-0123456789", ""};
    SeededMachine idle_{"m3", "token-of-m3-0123456789", ""}; // without a running rental
    std::string endedAddressID_;
    std::unique_ptr<Gateway> gateway_;
    std::uint16_t port_ = 0;
};

} // namespace kestrova::gateway::test
