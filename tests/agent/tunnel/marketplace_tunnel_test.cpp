// The marketplace tunnel before any gateway answers: which gateway it dials, and what it says when
// it has none or cannot use the one it was given. The gateway's side is in tests/server/gateway.
#include "agent/tunnel/gateway_dialer.hpp"
#include "agent/tunnel/marketplace_tunnel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kestrova {
namespace {

TEST(GatewayAddress, ReadsAnOriginAndNothingElse)
{
    const struct {
        std::string origin;
        std::optional<GatewayAddress> address;
    } cases[] = {
        {"https://gw1.example.com", GatewayAddress{true, "gw1.example.com", "443", "gw1.example.com"}},
        {"https://gw1.example.com/", GatewayAddress{true, "gw1.example.com", "443", "gw1.example.com"}},
        {"http://127.0.0.1:8788", GatewayAddress{false, "127.0.0.1", "8788", "127.0.0.1:8788"}},
        {"https://[::1]:8443", GatewayAddress{true, "::1", "8443", "[::1]:8443"}},
        {"https://gw1.example.com/host", std::nullopt},
        {"https://user@gw1.example.com", std::nullopt},
        {"https://gw1.example.com?x=1", std::nullopt},
        {"ftp://gw1.example.com", std::nullopt},
        {"gw1.example.com", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto address = gatewayAddress(c.origin);
        ASSERT_EQ(address.has_value(), c.address.has_value()) << c.origin;
        if (!address)
            continue;
        EXPECT_EQ(address->tls, c.address->tls) << c.origin;
        EXPECT_EQ(address->host, c.address->host) << c.origin;
        EXPECT_EQ(address->port, c.address->port) << c.origin;
        EXPECT_EQ(address->hostHeader, c.address->hostHeader) << c.origin;
    }
}

TEST(MarketplaceTunnel, SaysWhyWithoutAUsableGateway)
{
    const struct {
        std::string given; // by the marketplace
        std::string setting; // the program's own
        std::string says;
    } cases[] = {
        {"", "", "the marketplace gave this machine no gateway"},
        {"gw1.example.com", "", "is not an http(s) origin"},
        {"https://gw1.example.com", "ftp://elsewhere.example.com", "ftp://elsewhere.example.com is not an http(s) origin"},
    };
    for (const auto& c : cases) {
        auto session = makeMarketplaceTunnel("", c.setting)->openSession({.gatewayOrigin = c.given}, {});
        ASSERT_TRUE(session) << c.given;
        boost::asio::io_context io;
        const auto endpoint = session.value()->openEndpoint(io, {});
        ASSERT_FALSE(endpoint) << c.given;
        EXPECT_NE(endpoint.error().message.find(c.says), std::string::npos) << endpoint.error().message;
    }
}

TEST(MarketplaceTunnel, AStopBeforeTheGatewayAnswersEndsTheWait)
{
    // Nothing answers there: the link keeps trying until the stop.
    auto session = makeMarketplaceTunnel("")->openSession({.gatewayOrigin = "http://127.0.0.1:9"}, {});
    ASSERT_TRUE(session);
    boost::asio::io_context io;
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    const auto endpoint = session.value()->openEndpoint(io, stop.get_token());
    stopper.join();
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error().kind, ErrorKind::stopped);
}

} // namespace
} // namespace kestrova
