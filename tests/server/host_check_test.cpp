#include "server/host_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova::server {
namespace {

TEST(HostCheck, OnlyNamesOfThisBackendPass)
{
    const struct {
        const char* host;
        const char* listen;
        bool own;
    } cases[] = {
        {"127.0.0.1:8787", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"localhost:8787", "127.0.0.1", true},
        {"127.0.0.2:9000", "127.0.0.1", true},
        {"[::1]:8787", "127.0.0.1", true},
        {"rebind.example:8787", "127.0.0.1", false},
        {"localhost.rebind.example", "127.0.0.1", false},
        {"127.0.0.1.nip.example", "127.0.0.1", false},
        {"10.0.0.5:8787", "127.0.0.1", false},
        {"", "127.0.0.1", false},
        {":8787", "127.0.0.1", false},
        {"::1", "127.0.0.1", false},
        {"[::1", "127.0.0.1", false},
        {"[::1]x", "127.0.0.1", false},
        {"192.168.1.5:8787", "192.168.1.5", true},
        {"192.168.1.6:8787", "192.168.1.5", false},
        {"192.168.1.6:8787", "0.0.0.0", true},
        {"[fe80::1]:8787", "::", true},
        {"rebind.example", "0.0.0.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isOwnHost(c.host, c.listen), c.own) << c.host << " listening on " << c.listen;
}

TEST(HostCheck, PublicNamesPassInAnyCaseWithAnyPort)
{
    const std::vector<std::string> names{"market.example.com", "kestrova.example.org"};
    const struct {
        const char* host;
        bool own;
    } cases[] = {
        {"market.example.com", true},
        {"market.example.com:443", true},
        {"MARKET.Example.COM", true},
        {"kestrova.example.org:8443", true},
        {"localhost:8787", true},
        {"example.com", false},
        {"evil.market.example.com", false},
        {"market.example.com.evil.example", false},
        {"market.example.comx", false},
        {"market.example.com:443:1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isOwnHost(c.host, "127.0.0.1", names), c.own) << c.host;
}

TEST(HostCheck, HostNamesAreDnsLabels)
{
    for (const char* good : {"market.example.com", "localhost", "a", "xn--80ak6aa92e.example", "a-b.c1", "203.0.113.9"})
        EXPECT_TRUE(isHostName(good)) << good;
    const std::string longLabel(64, 'a');
    const std::string longName
        = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd');
    for (const std::string& bad : std::vector<std::string>{"", ".", "market..example", ".market.example",
             "market.example.", "-market.example", "market-.example", "market.example.com:443",
             "https://market.example.com", "market example", "mar_ket.example", "[::1]", "::1", longLabel, longName})
        EXPECT_FALSE(isHostName(bad)) << bad;
}

} // namespace
} // namespace kestrova::server
