// The local tunnel: an endpoint is a listener of ours, its URL that listener's http address.
#include "agent/tunnel/local_tunnel.hpp"
#include "agent/tunnel/loopback_acceptor.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

TEST(ListenOn, TakesHostAndPortOfEitherFamily)
{
    const struct {
        const char* address;
        bool listens;
    } cases[] = {
        {"127.0.0.1:0", true},
        {"[::1]:0", true},
        {"0.0.0.0:0", true},
        {"127.0.0.1", false},
        {"localhost:0", false}, // a name, not an address: nothing is looked up
        {"127.0.0.1:port", false},
        {"127.0.0.1:65536", false},
        {"127.0.0.1:", false},
        {"", false},
    };
    asio::io_context io;
    for (const auto& c : cases) {
        const auto acceptor = listenOn(io, c.address);
        ASSERT_EQ(acceptor.ok(), c.listens) << c.address;
        if (acceptor) {
            EXPECT_NE(acceptor->local_endpoint().port(), 0) << c.address;
        } else {
            EXPECT_EQ(acceptor.error().message, "\"" + std::string(c.address) + "\" is not an IP address and port");
        }
    }
}

TEST(ListenOn, APortInUseIsABindFailureNamingTheAddress)
{
    asio::io_context io;
    const auto first = listenOn(io, "127.0.0.1:0");
    ASSERT_TRUE(first) << first.error().message;
    const auto address = "127.0.0.1:" + std::to_string(first->local_endpoint().port());
    const auto second = listenOn(io, address);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message.rfind("cannot listen on " + address + ": ", 0), 0u) << second.error().message;
}

std::unique_ptr<TunnelEndpoint> openEndpoint(
    Tunnel& tunnel, asio::io_context& io, std::unique_ptr<TunnelSession>& session)
{
    auto opened = tunnel.openSession({}, {});
    if (!opened)
        return nullptr;
    session = std::move(opened).value();
    auto endpoint = session->openEndpoint(io, {});
    return endpoint ? std::move(endpoint).value() : nullptr;
}

TEST(LocalTunnel, EndpointUrlNamesTheListenerThatAcceptsUntilClosed)
{
    const struct {
        const char* address;
        const char* urlStart;
    } cases[] = {
        {"127.0.0.1:0", "http://127.0.0.1:"}, {"[::1]:0", "http://[::1]:"},
        {"0.0.0.0:0", "http://127.0.0.1:"}, // every address: reachable on loopback
    };
    for (const auto& c : cases) {
        asio::io_context io;
        const auto tunnel = makeLocalTunnel(c.address);
        std::unique_ptr<TunnelSession> session;
        const auto endpoint = openEndpoint(*tunnel, io, session);
        ASSERT_NE(endpoint, nullptr) << c.address;
        auto bound = endpoint->acceptor().local_endpoint();
        EXPECT_EQ(endpoint->url(), c.urlStart + std::to_string(bound.port())) << c.address;
        if (bound.address().is_unspecified())
            bound.address(asio::ip::address_v4::loopback());

        asio::io_context clientIo;
        tcp::socket client(clientIo);
        client.connect(bound);
        tcp::socket accepted(io);
        endpoint->acceptor().accept(accepted);
        EXPECT_TRUE(accepted.is_open()) << c.address;

        endpoint->close();
        io.run(); // the close runs on the acceptor's strand
        EXPECT_FALSE(endpoint->acceptor().is_open()) << c.address;
        tcp::socket late(clientIo);
        boost::system::error_code error;
        late.connect(bound, error);
        EXPECT_TRUE(error.failed()) << c.address;
    }
}

TEST(LocalTunnel, StopsOrRefusesWithoutAnEndpoint)
{
    asio::io_context io;
    std::stop_source stopped;
    stopped.request_stop();
    const auto tunnel = makeLocalTunnel("127.0.0.1:0");
    const auto stoppedSession = tunnel->openSession({}, stopped.get_token());
    ASSERT_FALSE(stoppedSession);
    EXPECT_EQ(stoppedSession.error().kind, ErrorKind::stopped);

    const auto session = tunnel->openSession({}, {});
    ASSERT_TRUE(session);
    const auto stoppedEndpoint = session.value()->openEndpoint(io, stopped.get_token());
    ASSERT_FALSE(stoppedEndpoint);
    EXPECT_EQ(stoppedEndpoint.error().kind, ErrorKind::stopped);

    const auto malformed = makeLocalTunnel("nowhere")->openSession({}, {});
    ASSERT_TRUE(malformed);
    const auto refused = malformed.value()->openEndpoint(io, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::failed);
    EXPECT_EQ(refused.error().message, "the tunnel service refused it");
}

} // namespace
} // namespace kestrova
