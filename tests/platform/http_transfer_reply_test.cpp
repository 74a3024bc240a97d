#include "platform/http_transfer.hpp"

#include "tests/support/scripted_http_server.hpp"

#include <gtest/gtest.h>

namespace kestrova::platform {
namespace {

using test::always;
using test::ScriptedHttpServer;
using test::ScriptedReply;

TEST(HttpTransfer, KeepsTheReplysHeaderFields)
{
    ScriptedHttpServer server(always({.raw = "HTTP/1.1 200 OK\r\nCache-Control:  public, max-age=60 \r\n"
                                             "X-Twice: first\r\nX-Twice: second\r\nContent-Length: 2\r\n\r\nok"}));
    const auto result = transfer({.url = server.baseURL() + "/"});
    ASSERT_TRUE(result.completed) << result.reason();
    EXPECT_EQ(result.body, "ok");
    EXPECT_EQ(result.header("cache-control"), "public, max-age=60");
    EXPECT_EQ(result.header("CACHE-CONTROL"), "public, max-age=60");
    EXPECT_EQ(result.header("x-twice"), "first");
    EXPECT_EQ(result.header("x-missing"), "");
}

TEST(HttpTransfer, AnInterimReplysFieldsAreNotTheReplys)
{
#ifdef _WIN32
    GTEST_SKIP() << "Wine's WinHTTP refuses an interim reply the request did not ask for";
#endif
    ScriptedHttpServer server(always({.raw = "HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n"
                                             "HTTP/1.1 200 OK\r\nX-Final: yes\r\nContent-Length: 2\r\n\r\nok"}));
    const auto result = transfer({.url = server.baseURL() + "/"});
    ASSERT_TRUE(result.completed) << result.reason();
    EXPECT_EQ(result.header("x-final"), "yes");
    EXPECT_EQ(result.header("x-interim"), "");
}

TEST(HttpTransfer, ABodyOverItsLimitFailsTheExchange)
{
    const std::string kilobyte(1000, 'k');
    const struct {
        const char* name;
        std::string raw;
        std::size_t limit;
        bool completed;
    } cases[] = {
        {"announced, within", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + kilobyte, 1000, true},
        {"announced, over", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + kilobyte, 999, false},
        {"unannounced, within", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kilobyte, 1000, true},
        {"unannounced, over", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kilobyte, 999, false},
        {"no limit", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kilobyte, 0, true},
    };
    for (const auto& c : cases) {
        ScriptedHttpServer server(always({.raw = c.raw}));
        const auto result = transfer({.url = server.baseURL() + "/", .bodyLimit = c.limit});
        EXPECT_EQ(result.completed, c.completed) << c.name << ": " << result.reason();
        EXPECT_EQ(result.tooLong, !c.completed) << c.name;
        if (c.completed) {
            EXPECT_EQ(result.body, kilobyte) << c.name;
        } else {
            EXPECT_EQ(result.error, "the reply is longer than 999 bytes") << c.name;
        }
    }
}

} // namespace
} // namespace kestrova::platform
