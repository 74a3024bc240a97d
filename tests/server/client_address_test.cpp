#include "server/client_address.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrova::server {
namespace {

using boost::asio::ip::make_address;

TEST(ClientAddress, XForwardedForIsBelievedOnlyAsFarAsTrustedProxiesWroteIt)
{
    const std::vector proxies{make_address("127.0.0.1"), make_address("10.0.0.2")};
    const struct {
        const char* name;
        const char* peer;
        const char* forwardedFor;
        const char* client;
    } cases[] = {
        {"no proxy: the peer", "203.0.113.7", "", "203.0.113.7"},
        {"an untrusted peer's header is ignored", "203.0.113.7", "198.51.100.1", "203.0.113.7"},
        {"through the proxy", "127.0.0.1", "198.51.100.1", "198.51.100.1"},
        {"spaces around entries", "127.0.0.1", " 198.51.100.1 ", "198.51.100.1"},
        {"a client's own entry before the proxy's is not believed", "127.0.0.1", "1.2.3.4, 198.51.100.1",
            "198.51.100.1"},
        {"through two trusted proxies", "127.0.0.1", "198.51.100.1, 10.0.0.2", "198.51.100.1"},
        {"an untrusted hop ends the walk", "127.0.0.1", "1.2.3.4, 198.51.100.1, 10.0.0.2", "198.51.100.1"},
        {"the proxy without a header", "127.0.0.1", "", "127.0.0.1"},
        {"only trusted entries: the last trusted hop", "127.0.0.1", "10.0.0.2", "10.0.0.2"},
        {"a malformed entry: the last trusted hop", "127.0.0.1", "1.2.3.4, not-an-address", "127.0.0.1"},
        {"an empty entry: the last trusted hop", "127.0.0.1", "1.2.3.4,", "127.0.0.1"},
        {"an address with a port is malformed", "127.0.0.1", "198.51.100.1:4000", "127.0.0.1"},
        {"IPv6 client", "127.0.0.1", "2001:db8::1", "2001:db8::1"},
        {"an IPv4-mapped peer is the IPv4 proxy", "::ffff:127.0.0.1", "198.51.100.1", "198.51.100.1"},
        {"an IPv4-mapped client reads as IPv4", "127.0.0.1", "::ffff:198.51.100.1", "198.51.100.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clientAddress(make_address(c.peer), c.forwardedFor, proxies), make_address(c.client)) << c.name;
    }
}

TEST(ClientAddress, TLSAtTheProxyIsBelievedOnlyFromATrustedOne)
{
    const std::vector proxies{make_address("127.0.0.1")};
    const struct {
        const char* name;
        const char* peer;
        const char* forwardedProto;
        bool overTLS;
    } cases[] = {
        {"the trusted proxy says https", "127.0.0.1", "https", true},
        {"an IPv4-mapped trusted proxy", "::ffff:127.0.0.1", "https", true},
        {"the trusted proxy says http", "127.0.0.1", "http", false},
        {"the trusted proxy says nothing", "127.0.0.1", "", false},
        {"an untrusted peer's claim is ignored", "203.0.113.7", "https", false},
        {"only the exact value", "127.0.0.1", "HTTPS, http", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(forwardedOverTLS(make_address(c.peer), c.forwardedProto, proxies), c.overTLS) << c.name;
}

TEST(ClientAddress, WithoutTrustedProxiesItIsAlwaysThePeer)
{
    EXPECT_EQ(clientAddress(make_address("127.0.0.1"), "198.51.100.1", {}), make_address("127.0.0.1"));
}

} // namespace
} // namespace kestrova::server
