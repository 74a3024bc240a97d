#include "server/host_check.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace kestrova::server
