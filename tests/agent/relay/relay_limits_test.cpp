// The relay's limits under abuse, with small limits injected through its options: the
// connection cap, the push-out of connections waiting on their clients, the head and body
// timers, and upgraded connections left without an idle timer.
#include "agent/relay/limits.hpp"
#include "tests/agent/relay/relay_client.hpp"
#include "tests/agent/relay/running_relay.hpp"
#include "tests/support/node_stand_in.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <list>
#include <thread>

namespace kestrova::relay {
namespace {

using namespace std::chrono_literals;
using test::RunningRelay;

constexpr const char* token = "limits-token";

// What the relay did with a connection within a time: the bytes it sent, and whether it closed it.
struct Outcome {
    std::string received;
    bool closed = false;
};

Outcome watchFor(tcp::socket& socket, std::chrono::milliseconds limit)
{
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{socket.native_handle(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return outcome;
        char bytes[4096];
        const auto n = ::recv(socket.native_handle(), bytes, sizeof bytes, 0);
        if (n <= 0) {
            outcome.closed = true; // end of stream or reset
            return outcome;
        }
        outcome.received.append(bytes, static_cast<std::size_t>(n));
    }
}

std::string authorized(const std::string& method, const std::string& target, const std::string& more = {})
{
    return method + " " + target + " HTTP/1.1\r\nHost: w\r\nAuthorization: token " + token + "\r\n" + more + "\r\n";
}

// An upload that sends its head and ten bytes of a huge body, then nothing.
const std::string stalledUpload = authorized("POST", "/upload", "Content-Length: 1000000000000\r\n") + "0123456789";

class LimitsTest : public ::testing::Test {
protected:
    test::NodeStandIn notebook{test::fixture("notebook_standin.js"), {token}};
    Target target{"127.0.0.1", std::to_string(notebook.port())};
    asio::io_context io;

    tcp::socket connect(const RunningRelay& relay) { return test::connectLoopback(io, relay.port()); }

    tcp::socket send(const RunningRelay& relay, const std::string& bytes)
    {
        auto socket = connect(relay);
        asio::write(socket, asio::buffer(bytes));
        return socket;
    }

    // The status of a request on a fresh connection; 0 when the relay closed it unanswered.
    int status(const RunningRelay& relay, const std::string& target = "/tree")
    {
        auto socket = send(relay, authorized("GET", target));
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        beast::error_code error;
        http::read(socket, buffer, response, error);
        return error ? 0 : response.result_int();
    }

    websocket::stream<tcp::socket> openWebSocket(const RunningRelay& relay)
    {
        websocket::stream<tcp::socket> ws(connect(relay));
        ws.handshake("w", "/ws");
        return ws;
    }

    static std::string echo(websocket::stream<tcp::socket>& ws, const std::string& message)
    {
        ws.write(asio::buffer(message));
        beast::flat_buffer buffer;
        ws.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }
};

TEST(ConnectionCap, FollowsTheDescriptorLimitAtTwoDescriptorsAConnection)
{
    struct Case {
        std::size_t descriptors;
        std::size_t connections;
    };
    for (const auto& c : {Case{1024, 480}, Case{20000, 9968}, Case{65, 1}, Case{0, 1}})
        EXPECT_EQ(limits::connectionCapFor(c.descriptors), c.connections) << c.descriptors;
}

TEST_F(LimitsTest, OverTheCapNewConnectionsAreClosedAtOnceAndServedAfterOthersLeave)
{
    RunningRelay relay(target, {.maxConnections = 3});
    // Upgraded connections never wait on their clients, so none can be pushed out.
    std::list<websocket::stream<tcp::socket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(openWebSocket(relay));
        ASSERT_EQ(echo(held.back(), "held " + std::to_string(i)), "held " + std::to_string(i));
    }
    auto refused = send(relay, authorized("GET", "/tree"));
    const auto outcome = watchFor(refused, 5s);
    EXPECT_TRUE(outcome.closed);
    EXPECT_EQ(outcome.received, "");

    held.front().close(websocket::close_code::normal);
    held.pop_front();
    // The slot is free once the tunnel has seen both ends close.
    int answered = 0;
    for (int attempt = 0; attempt < 100 && answered != 200; ++attempt) {
        answered = status(relay);
        if (answered != 200)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(answered, 200);
    for (auto& ws : held)
        EXPECT_EQ(echo(ws, "still here"), "still here");
}

TEST_F(LimitsTest, NearTheCapANewcomerPushesOutTheLongestWaitingClient)
{
    RunningRelay relay(target, {.maxConnections = 4});
    std::vector<tcp::socket> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(send(relay, stalledUpload));
        std::this_thread::sleep_for(250ms); // the relay has read it and waits for the rest
    }
    EXPECT_EQ(status(relay), 200);
    // The fourth upload pushed out the first, the request the second; the newest two remain.
    EXPECT_TRUE(watchFor(stalled[0], 5s).closed);
    EXPECT_TRUE(watchFor(stalled[1], 5s).closed);
    EXPECT_FALSE(watchFor(stalled[2], 200ms).closed);
    EXPECT_FALSE(watchFor(stalled[3], 200ms).closed);
}

TEST_F(LimitsTest, HeadTimerEndsHeadsThatDoNotCompleteInTime)
{
    RunningRelay relay(target, {.headTimeout = 300ms});
    auto silent = connect(relay);
    auto idleAfterAnExchange = send(relay, authorized("GET", "/tree"));
    ASSERT_TRUE(watchFor(idleAfterAnExchange, 2s).received.starts_with("HTTP/1.1 200"));
    auto trickled = connect(relay);
    // Bytes keep coming, but the head is timed as a whole.
    const std::string head = authorized("GET", "/tree");
    bool closedWhileSending = false;
    for (std::size_t i = 0; i < head.size() - 2 && !closedWhileSending; ++i) {
        beast::error_code error;
        asio::write(trickled, asio::buffer(head.substr(i, 1)), error);
        closedWhileSending = static_cast<bool>(error);
        std::this_thread::sleep_for(50ms);
    }
    const auto trickledOutcome = watchFor(trickled, 5s);
    EXPECT_TRUE(closedWhileSending || trickledOutcome.closed);
    EXPECT_EQ(trickledOutcome.received, "");
    for (auto* socket : {&silent, &idleAfterAnExchange}) {
        const auto outcome = watchFor(*socket, 5s);
        EXPECT_TRUE(outcome.closed);
        EXPECT_EQ(outcome.received, "");
    }
}

TEST_F(LimitsTest, BodyTimerEndsTransfersOnWhichNothingMoves)
{
    RunningRelay relay(target, {.bodyTimeout = 400ms});

    auto upload = send(relay, stalledUpload);
    const auto uploadOutcome = watchFor(upload, 5s);
    EXPECT_TRUE(uploadOutcome.closed);
    EXPECT_EQ(uploadOutcome.received, "");

    // A download nobody reads: the relay's writes stall once the socket buffers are full.
    const long long bytes = 1'000'000'000;
    auto download = send(relay, authorized("GET", "/download?bytes=" + std::to_string(bytes)));
    std::this_thread::sleep_for(2s);
    const auto downloadOutcome = watchFor(download, 10s);
    EXPECT_TRUE(downloadOutcome.closed);
    EXPECT_LT(static_cast<long long>(downloadOutcome.received.size()), bytes);

    // A slow upload that keeps moving lasts longer than the timer and is served whole.
    auto slow = send(relay, authorized("POST", "/upload", "Content-Length: 80\r\n"));
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(150ms);
        asio::write(slow, asio::buffer(std::string(10, 's')));
    }
    const auto slowOutcome = watchFor(slow, 5s);
    ASSERT_TRUE(slowOutcome.received.starts_with("HTTP/1.1 200")) << slowOutcome.received;
    EXPECT_NE(slowOutcome.received.find(R"({"bytes":80})"), std::string::npos) << slowOutcome.received;
}

TEST_F(LimitsTest, UpgradedConnectionsHaveNoIdleTimer)
{
    RunningRelay relay(target, {.headTimeout = 200ms, .bodyTimeout = 200ms});
    auto ws = openWebSocket(relay);
    ASSERT_EQ(echo(ws, "before"), "before");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(echo(ws, "after an idle while"), "after an idle while");
    ws.close(websocket::close_code::normal);
}

} // namespace
} // namespace kestrova::relay
