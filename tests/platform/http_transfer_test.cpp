#include "platform/http_transfer.hpp"

#include "tests/support/scoped_variable.hpp"
#include "tests/support/scripted_http_server.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace kestrova::platform {
namespace {

using namespace std::chrono_literals;
using test::always;
using test::ScriptedHttpServer;
using test::ScriptedReply;

TEST(HttpTransfer, SendsMethodBodyAndContentType)
{
    const struct {
        HttpTransfer request;
        std::string method;
        std::string contentType;
    } cases[] = {
        {{.url = "/a"}, "GET", ""},
        {{.method = "POST", .url = "/a", .body = R"({"x":1})"}, "POST", "application/json"},
        {{.method = "POST", .url = "/a", .body = "x=1", .contentType = "application/x-www-form-urlencoded"}, "POST",
            "application/x-www-form-urlencoded"},
        {{.method = "DELETE", .url = "/a"}, "DELETE", ""},
    };
    for (const auto& c : cases) {
        ScriptedHttpServer server(always({.body = "{}"}));
        auto request = c.request;
        request.url = server.baseURL() + request.url;
        const auto result = transfer(request);
        EXPECT_TRUE(result.completed) << c.method;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << c.method;
        EXPECT_EQ(requests[0].method, c.method);
        EXPECT_EQ(requests[0].target, "/a");
        EXPECT_EQ(requests[0].contentType, c.contentType) << c.method;
        EXPECT_EQ(requests[0].body, c.request.body) << c.method;
    }
}

TEST(HttpTransfer, ReportsHowFarTheExchangeGot)
{
    const struct {
        const char* name;
        std::optional<ScriptedReply> reply; // none: nothing listens
        bool completed;
        long status;
        std::string body;
        std::string reason; // how it ends; the transport error's own text comes before it
    } cases[] = {
        {"answered", ScriptedReply{.body = "hello"}, true, 200, "hello", "HTTP 200"},
        {"error status", ScriptedReply{.status = 503, .body = "busy"}, true, 503, "busy", "HTTP 503"},
        {"body cut short", ScriptedReply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart"}, false, 200,
            "part", " after HTTP 200"},
        {"no status line", ScriptedReply{.raw = "garbage"}, false, 0, "", ""},
        {"nothing listens", std::nullopt, false, 0, "", ""},
    };
    for (const auto& c : cases) {
        std::optional<ScriptedHttpServer> server;
        if (c.reply)
            server.emplace(always(*c.reply));
        const auto result = transfer({.url = (server ? server->baseURL() : test::unreachableURL()) + "/"});
        EXPECT_EQ(result.completed, c.completed) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.body, c.body) << c.name;
        const std::string reason = result.reason();
        EXPECT_TRUE(reason.ends_with(c.reason)) << c.name << ": " << reason;
        if (!c.completed) {
            EXPECT_GT(reason.size(), c.reason.size()) << c.name << ": the transport error is missing";
        }
    }
}

TEST(HttpTransfer, OnlyHttpAndHttpsAreFetched)
{
    const auto result = transfer({.url = "file:///etc/hostname"});
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(result.body, "");
}

TEST(HttpTransfer, TheTimeLimitEndsAnExchangeThatNeverAnswers)
{
    ScriptedHttpServer server(always({.never = true}));
    const auto result = transfer({.url = server.baseURL() + "/", .timeout = 300ms});
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(result.status, 0);
}

TEST(HttpTransfer, TheIdleLimitEndsASilentExchangeButNotASlowOne)
{
    ScriptedHttpServer silent(always({.never = true}));
    auto abandoned
        = std::async(std::launch::async, [&] { return transfer({.url = silent.baseURL() + "/", .idleLimit = 1s}); });
    ASSERT_EQ(abandoned.wait_for(20s), std::future_status::ready) << "a silent peer held the exchange";
    EXPECT_FALSE(abandoned.get().completed);

    // A body of 100 bytes, one every 40 ms: four times the idle limit in all, never a second without data.
    const std::string steady(100, 's');
    ScriptedHttpServer slow(always({.body = steady, .trickle = 40ms}));
    const auto result = transfer({.url = slow.baseURL() + "/", .idleLimit = 1s});
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(result.body, steady);
}

TEST(HttpTransfer, SendsTheAuthorizationAndFurtherFieldsOnlyWhenGiven)
{
    ScriptedHttpServer server(always({.body = "{}"}));
    transfer({.url = server.baseURL() + "/with", .authorization = "Bearer secret-1"});
    transfer({.method = "POST",
        .url = server.baseURL() + "/post",
        .body = "{}",
        .authorization = "token secret-2",
        .headers = {{"X-Payout-Idempotency", "payout_1"}, {"X-Second", "two"}}});
    transfer({.url = server.baseURL() + "/without"});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].headers.find("Authorization: Bearer secret-1\n"), std::string::npos) << requests[0].headers;
    EXPECT_NE(requests[1].headers.find("Authorization: token secret-2\n"), std::string::npos) << requests[1].headers;
    EXPECT_NE(requests[1].headers.find("X-Payout-Idempotency: payout_1\n"), std::string::npos) << requests[1].headers;
    EXPECT_NE(requests[1].headers.find("X-Second: two\n"), std::string::npos) << requests[1].headers;
    EXPECT_EQ(requests[1].contentType, "application/json");
    EXPECT_EQ(requests[0].headers.find("X-Payout"), std::string::npos) << requests[0].headers;
    EXPECT_EQ(requests[2].headers.find("Authorization"), std::string::npos) << requests[2].headers;
}

TEST(HttpTransfer, AStopRequestEndsTheExchangeOrPreventsIt)
{
    ScriptedHttpServer server(always({.never = true}));
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(transfer({.url = server.baseURL() + "/before", .stop = stopped.get_token()}).completed);
    EXPECT_EQ(server.count("GET", "/before"), 0u) << "nothing is sent once stop was requested";

    std::stop_source stop;
    auto pending = std::async(
        std::launch::async, [&] { return transfer({.url = server.baseURL() + "/during", .stop = stop.get_token()}); });
    ASSERT_TRUE(server.waitFor([](const auto& requests) { return !requests.empty(); }));
    stop.request_stop();
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(pending.get().completed);
}

// Windows takes its proxy from the system's settings (WinHTTP), not from the environment.
#ifndef _WIN32
TEST(HttpTransfer, GoesThroughTheEnvironmentsProxyUnlessToldNotTo)
{
    const test::ScopedVariable proxy("http_proxy", test::unreachableURL());
    const test::ScopedVariable noProxy("no_proxy", std::nullopt);
    const test::ScopedVariable noProxyUpper("NO_PROXY", std::nullopt);
    ScriptedHttpServer server(always({.body = "direct"}));
    const auto proxied = transfer({.url = server.baseURL() + "/"});
    const auto direct = transfer({.url = server.baseURL() + "/", .bypassProxy = true});
    EXPECT_FALSE(proxied.completed) << "the proxy setting was not in effect; the case was not exercised";
    EXPECT_TRUE(direct.completed);
    EXPECT_EQ(direct.body, "direct");
}
#endif

} // namespace
} // namespace kestrova::platform
