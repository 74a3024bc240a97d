#include "server/signing_keys.hpp"

#include "tests/support/scripted_http_server.hpp"

#include <gtest/gtest.h>

namespace kestrova::server {
namespace {

using test::always;
using test::ScriptedHttpServer;

TEST(FetchKeysFrom, TakesTheBodyAndCacheControlOfA200Only)
{
    const std::string keySet = R"({"key-1": "-----BEGIN CERTIFICATE-----"})";
    const struct {
        const char* name;
        std::string raw;
        bool ok;
        std::string cacheControl;
    } cases[] = {
        {"200 with max-age",
            "HTTP/1.1 200 OK\r\ncache-control: public, max-age=19944, must-revalidate\r\nContent-Length: "
                + std::to_string(keySet.size()) + "\r\n\r\n" + keySet,
            true, "public, max-age=19944, must-revalidate"},
        {"200 without Cache-Control", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + keySet, true, ""},
        {"an error status", "HTTP/1.1 503 Service Unavailable\r\nCache-Control: max-age=5\r\nConnection: close\r\n\r\n" + keySet,
            false, "max-age=5"},
        {"a body without end", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(2 << 20, 'x'), false, ""},
    };
    for (const auto& c : cases) {
        ScriptedHttpServer server(always({.raw = c.raw}));
        const KeysReply reply = fetchKeysFrom(server.baseURL() + "/keys")();
        EXPECT_EQ(reply.ok, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(reply.body, keySet) << c.name;
        }
        EXPECT_EQ(reply.cacheControl, c.cacheControl) << c.name;
        EXPECT_EQ(server.count("GET", "/keys"), 1u) << c.name;
    }
}

TEST(FetchKeysFrom, AnUnreachableServiceIsNoReply)
{
    const KeysReply reply = fetchKeysFrom(test::unreachableURL() + "/keys")();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "");
}

} // namespace
} // namespace kestrova::server
