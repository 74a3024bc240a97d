// Pure pieces of the relay: header rewriting and the target and request-target forms.
#include "agent/relay/headers.hpp"
#include "agent/relay/relay.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kestrova {
namespace {

namespace http = boost::beast::http;

using Fields = std::multimap<std::string, std::string>;

http::request_header<> requestWith(const Fields& fields)
{
    http::request_header<> head;
    head.method(http::verb::get);
    head.target("/");
    for (const auto& [name, value] : fields)
        head.insert(name, value);
    return head;
}

Fields fieldsOf(const http::fields& fields)
{
    Fields out;
    for (const auto& field : fields)
        out.emplace(std::string(field.name_string()), std::string(field.value()));
    return out;
}

struct RequestCase {
    const char* name;
    Fields in;
    std::string clientAddress;
    Fields out;
};

TEST(PrepareRequest, RewritesLikeAReverseProxy)
{
    const RequestCase cases[] = {
        {"plain request keeps Host and end-to-end fields", {{"Host", "ws.example"}, {"Cookie", "a=1"}}, "10.0.0.2",
            {{"Host", "ws.example"}, {"Cookie", "a=1"}, {"X-Forwarded-For", "10.0.0.2"}}},
        {"every listed hop-by-hop field goes",
            {{"Host", "h"}, {"Connection", "keep-alive"}, {"Proxy-Connection", "x"}, {"Keep-Alive", "300"},
                {"Proxy-Authenticate", "x"}, {"Proxy-Authorization", "x"}, {"TE", "gzip"}, {"Trailer", "X"},
                {"Transfer-Encoding", "chunked"}, {"Upgrade", "h2c"}},
            "", {{"Host", "h"}}},
        {"fields named by Connection go, in any case and any Connection line",
            {{"Connection", "X-One, x-two"}, {"Connection", "X-Three"}, {"X-One", "1"}, {"X-Two", "2"},
                {"X-Three", "3"}, {"X-Four", "4"}},
            "", {{"X-Four", "4"}}},
        {"TE: trailers survives, other codings do not", {{"TE", "deflate, Trailers;q=1"}}, "", {{"TE", "trailers"}}},
        {"X-Forwarded-For lines are joined and the client appended",
            {{"X-Forwarded-For", "1.1.1.1"}, {"X-Forwarded-For", "2.2.2.2, 3.3.3.3"}}, "::1",
            {{"X-Forwarded-For", "1.1.1.1, 2.2.2.2, 3.3.3.3, ::1"}}},
        {"a WebSocket upgrade is announced again",
            {{"Connection", "keep-alive, Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Key", "k"}}, "",
            {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Key", "k"}}},
        {"Upgrade without the Connection token is no upgrade", {{"Upgrade", "websocket"}}, "", {}},
        {"Expect is answered by the relay, not forwarded", {{"Expect", "100-continue"}, {"Content-Length", "5"}}, "",
            {{"Content-Length", "5"}}},
    };
    for (const auto& c : cases) {
        auto head = requestWith(c.in);
        relay::prepareRequest(head, c.clientAddress);
        EXPECT_EQ(fieldsOf(head), c.out) << c.name;
    }
}

TEST(PrepareResponse, DropsHopByHopButKeepsTheSwitchOfA101)
{
    http::response_header<> ok;
    ok.result(http::status::ok);
    ok.set("Connection", "close, X-Hop");
    ok.set("X-Hop", "1");
    ok.set("Keep-Alive", "timeout=5");
    ok.set("Transfer-Encoding", "chunked");
    ok.set("Content-Type", "text/html");
    relay::prepareResponse(ok);
    EXPECT_EQ(fieldsOf(ok), (Fields{{"Content-Type", "text/html"}}));

    http::response_header<> switching;
    switching.result(http::status::switching_protocols);
    switching.set("Connection", "upgrade");
    switching.set("Upgrade", "websocket");
    switching.set("Sec-WebSocket-Accept", "abc");
    relay::prepareResponse(switching);
    EXPECT_EQ(fieldsOf(switching),
        (Fields{{"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", "abc"}, {"Upgrade", "websocket"}}));
}

TEST(RequestedUpgrade, NeedsBothFields)
{
    EXPECT_EQ(relay::requestedUpgrade(requestWith({{"Connection", "Upgrade"}, {"Upgrade", "websocket"}})), "websocket");
    EXPECT_EQ(relay::requestedUpgrade(requestWith({{"Connection", "keep-alive"}, {"Upgrade", "websocket"}})), "");
    EXPECT_EQ(relay::requestedUpgrade(requestWith({{"Connection", "upgrade"}})), "");
}

TEST(OriginForm, KeepsPathAndQuery)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/tree?x=1", "/tree?x=1"},
        {"http://host:8888/tree?x=1", "/tree?x=1"},
        {"http://host", "/"},
        {"http://host?x=1", "/?x=1"},
        {"http://host/a%20b?q=%2F", "/a%20b?q=%2F"}, // as written, not decoded
        {"http://host/a?", "/a?"},
        {"*", "*"},
        {"/a://b", "/a://b"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(relay::originForm(in), out) << in;
}

TEST(ParseTarget, AcceptsHttpOriginsOnly)
{
    struct Case {
        const char* url;
        std::optional<std::pair<std::string, std::string>> target;
    };
    const Case cases[] = {
        {"http://localhost:8888", std::pair{"localhost", "8888"}},
        {"http://localhost:8888/", std::pair{"localhost", "8888"}},
        {"http://127.0.0.1", std::pair{"127.0.0.1", "80"}},
        {"http://[::1]:9000", std::pair{"::1", "9000"}},
        {"https://localhost:8888", std::nullopt},
        {"http://localhost:8888/lab", std::nullopt},
        {"http://user@localhost:8888", std::nullopt},
        {"http://localhost:88a8", std::nullopt},
        {"http://:8888", std::nullopt},
        {"localhost:8888", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto target = relay::parseTarget(c.url);
        ASSERT_EQ(target.has_value(), c.target.has_value()) << c.url;
        if (target) {
            EXPECT_EQ(std::pair(target->host, target->port), *c.target) << c.url;
        }
    }
}

} // namespace
} // namespace kestrova
