// The relay between a client and a target that send bytes no well-behaved peer would: trailers
// carrying head fields, status codes outside HTTP's range, and heads naming a framing for a
// body the message cannot have. Both ends speak raw bytes, so nothing between the test and the
// relay parses (or merges) on the test's behalf.
#include "tests/agent/relay/relay_client.hpp"
#include "tests/agent/relay/running_relay.hpp"
#include "tests/support/scripted_http_server.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace kestrova::relay {
namespace {

using namespace std::chrono_literals;

// Everything the relay sends on the connection until it closes it.
std::string readUntilClosed(tcp::socket& socket)
{
    std::string received;
    beast::error_code error;
    asio::read(socket, asio::dynamic_buffer(received), error);
    EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset) << error.message();
    return received;
}

// The status codes of every response head in the bytes, in order.
std::vector<int> statusesIn(const std::string& reply)
{
    static const std::regex statusLine("(?:^|\r\n)HTTP/1\\.1 (\\d{3}) ");
    std::vector<int> statuses;
    for (std::sregex_iterator it(reply.begin(), reply.end(), statusLine), end; it != end; ++it)
        statuses.push_back(std::stoi((*it)[1]));
    return statuses;
}

class HostilePeerTest : public ::testing::Test {
protected:
    test::ScriptedHttpServer target{test::always({.body = "{}"})};
    test::RunningRelay relay{Target{"127.0.0.1", std::to_string(target.port())}};
    asio::io_context io;

    tcp::socket connect() { return test::connectLoopback(io, relay.port()); }

    std::string answerTo(const std::string& request)
    {
        auto socket = connect();
        asio::write(socket, asio::buffer(request));
        return readUntilClosed(socket);
    }
};

constexpr const char* getAndClose = "GET /tree HTTP/1.1\r\nHost: w\r\nConnection: close\r\n\r\n";

TEST_F(HostilePeerTest, RequestTrailersNeverReachTheTargetAsHeadFields)
{
    const std::string head = "POST /upload HTTP/1.1\r\nHost: w\r\nTransfer-Encoding: chunked\r\n"
                             "Trailer: X-Forwarded-For, X-Role\r\nConnection: close\r\n\r\n";
    const std::string body = "5\r\nhello\r\n";
    const std::string last = "0\r\nX-Forwarded-For: 198.51.100.7\r\nX-Role: admin\r\n\r\n";
    // In one read the head is still unsent when the trailers are parsed; in two it is gone already.
    for (const bool oneRead : {true, false}) {
        auto socket = connect();
        if (oneRead) {
            asio::write(socket, asio::buffer(head + body + last));
        } else {
            asio::write(socket, asio::buffer(head + body));
            std::this_thread::sleep_for(50ms);
            asio::write(socket, asio::buffer(last));
        }
        EXPECT_EQ(statusesIn(readUntilClosed(socket)), std::vector<int>{200}) << oneRead;
        const auto received = target.requests();
        ASSERT_FALSE(received.empty());
        const auto& forwarded = received.back();
        EXPECT_EQ(forwarded.body, "hello") << oneRead;
        EXPECT_NE(forwarded.headers.find("X-Forwarded-For: 127.0.0.1\n"), std::string::npos) << forwarded.headers;
        EXPECT_EQ(forwarded.headers.find("198.51.100.7"), std::string::npos) << forwarded.headers;
        EXPECT_EQ(forwarded.headers.find("X-Role"), std::string::npos) << forwarded.headers;
    }
}

TEST_F(HostilePeerTest, ResponseTrailersNeverReachTheClientsHead)
{
    target.setScript(test::always({.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: Set-Cookie\r\n\r\n"
                                          "5\r\nhello\r\n0\r\nSet-Cookie: evil=1\r\n\r\n"}));
    const auto reply = answerTo(getAndClose);
    EXPECT_EQ(statusesIn(reply), std::vector<int>{200}) << reply;
    EXPECT_NE(reply.find("hello"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("evil"), std::string::npos) << reply;
}

TEST_F(HostilePeerTest, StatusOutsideHTTPsRangeIsABadGatewayAndNothingElse)
{
    struct Case {
        const char* fromTarget;
        std::vector<int> toClient;
    };
    const Case cases[] = {
        {"HTTP/1.1 000 Zero\r\nContent-Length: 0\r\n\r\n", {502}},
        {"HTTP/1.1 099 Low\r\nContent-Length: 0\r\n\r\n", {502}},
        {"HTTP/1.1 600 High\r\nContent-Length: 2\r\n\r\nok", {502}},
        {"HTTP/1.1 999 High\r\nContent-Length: 2\r\n\r\nok", {502}},
        {"HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\nHTTP/1.1 000 Zero\r\nContent-Length: 0\r\n\r\n",
            {103, 502}},
        // The edges of the range pass as they are.
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 599 Edge\r\nContent-Length: 2\r\n\r\nok", {100, 599}},
    };
    for (const auto& c : cases) {
        target.setScript(test::always({.raw = c.fromTarget}));
        const auto reply = answerTo(getAndClose);
        EXPECT_EQ(statusesIn(reply), c.toClient) << c.fromTarget << "\n→\n" << reply;
    }
}

TEST_F(HostilePeerTest, MessagesWithoutABodyByRuleGetNoChunksWhateverTheirHeadSays)
{
    struct Case {
        const char* request;
        const char* fromTarget;
    };
    const Case cases[] = {
        {"HEAD /tree HTTP/1.1\r\nHost: w\r\nConnection: close\r\n\r\n",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {getAndClose, "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {getAndClose, "HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n"},
    };
    for (const auto& c : cases) {
        target.setScript(test::always({.raw = c.fromTarget}));
        const auto reply = answerTo(c.request);
        ASSERT_EQ(statusesIn(reply).size(), 1u) << reply;
        // A last chunk after the head would be read as the start of the next response.
        EXPECT_EQ(reply.find("\r\n\r\n") + 4, reply.size()) << c.fromTarget << "\n→\n" << reply;
    }
}

} // namespace
} // namespace kestrova::relay
