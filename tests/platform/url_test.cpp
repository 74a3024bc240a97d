#include "platform/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrova::platform {
namespace {

TEST(ParseURL, SplitsAnAbsoluteURLIntoItsParts)
{
    const auto parts = parseURL("HTTPS://user@[::1]:8443/v1/a%20b?x=1#top");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "https");
    EXPECT_EQ(parts->host, "[::1]");
    EXPECT_EQ(parts->hostAddress, "::1");
    EXPECT_EQ(parts->port, "8443");
    EXPECT_EQ(parts->path, "/v1/a%20b");
    EXPECT_EQ(parts->query, "x=1");
    EXPECT_TRUE(parts->hasUserInfo);
    EXPECT_TRUE(parts->hasFragment);

    const auto bare = parseURL("http://example.com");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->port, std::nullopt);
    EXPECT_EQ(bare->path, "");
    EXPECT_EQ(bare->query, std::nullopt);
    EXPECT_FALSE(bare->hasUserInfo || bare->hasFragment);

    const auto emptyPortAndQuery = parseURL("http://example.com:/?");
    ASSERT_TRUE(emptyPortAndQuery);
    EXPECT_EQ(emptyPortAndQuery->port, "");
    EXPECT_EQ(emptyPortAndQuery->query, "");
}

TEST(ParseURL, RefusesWhatIsNoAbsoluteURL)
{
    for (const char* text : {"", "checkout.js", "/api/machines", "//example.com/x", "http://exa mple.com",
             "http://[::1/", "1http://example.com"})
        EXPECT_FALSE(parseURL(text)) << text;
}

TEST(OriginOf, KeepsSchemeHostAndPortOnly)
{
    struct Case {
        const char* url;
        const char* origin;
    };
    for (const auto& [url, origin] : {
             Case{"https://checkout.example.com/v1/checkout.js?x=1", "https://checkout.example.com"},
             Case{"http://127.0.0.1:8787/checkout.js", "http://127.0.0.1:8787"},
             Case{"HTTP://[::1]:9099#x", "http://[::1]:9099"},
             Case{"https://user:secret@example.com/", "https://example.com"}, // no credentials in an origin
             Case{"checkout.js", ""},
             Case{"about:blank", ""}, // a scheme without a host
             Case{"data:text/html,<p>x</p>", ""},
         })
        EXPECT_EQ(originOf(url), origin) << url;
}

TEST(PlainHTTPOrigin, AcceptsAnHTTPOriginAndNothingMore)
{
    struct Case {
        const char* url;
        std::optional<std::pair<std::string, std::string>> hostAndPort;
    };
    for (const auto& [url, expected] : {
             Case{"http://localhost:8888", std::pair{"localhost", "8888"}},
             Case{"http://localhost:8888/", std::pair{"localhost", "8888"}},
             Case{"HTTP://127.0.0.1", std::pair{"127.0.0.1", "80"}},
             Case{"http://[::1]:9000", std::pair{"::1", "9000"}},
             Case{"http://host:65535", std::pair{"host", "65535"}},
             Case{"http://host:65536", std::nullopt},
             Case{"http://host:", std::nullopt},
             Case{"http://host:88a8", std::nullopt},
             Case{"http://host//", std::nullopt},
             Case{"http://host/?x", std::nullopt},
             Case{"http://host#x", std::nullopt},
             Case{"http://user@host", std::nullopt},
             Case{"https://host", std::nullopt},
             Case{"http://", std::nullopt},
             Case{"host:80", std::nullopt},
         }) {
        const auto origin = plainHTTPOrigin(url);
        ASSERT_EQ(origin.has_value(), expected.has_value()) << url;
        if (origin) {
            EXPECT_EQ(std::pair(origin->host, origin->port), *expected) << url;
        }
    }
}

} // namespace
} // namespace kestrova::platform
