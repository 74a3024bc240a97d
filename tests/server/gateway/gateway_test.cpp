// The gateway with the agent's link as the host: what reaches whom, what streams, what is refused,
// and what survives a reconnection.
#include "tests/server/gateway/gateway_fixture.hpp"

#include "contract/gateway_wire.hpp"
#include "tests/support/eventually.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <thread>

namespace kestrova::gateway::test {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using namespace std::chrono_literals;

class GatewayTest : public GatewayFixture {
protected:
    GatewayTest() { startGateway(); }
};

// A WebSocket through the gateway to a rental's /ws.
struct Socket {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};

    Socket(std::uint16_t port, const std::string& host)
    {
        ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        ws.handshake(host, "/ws");
    }
    std::string echo(const std::string& text)
    {
        ws.write(asio::buffer(text));
        boost::beast::flat_buffer buffer;
        ws.read(buffer);
        return boost::beast::buffers_to_string(buffer.data());
    }
};

TEST_F(GatewayTest, ARentersRequestReachesTheHostOfItsRentalOnly)
{
    auto first = connectHost(first_);
    auto second = connectHost(second_);
    ASSERT_TRUE(first.origin) << first.origin.error().message;
    EXPECT_EQ(first.origin.value(), "http://" + first_.addressID + ".gw.localhost");
    EXPECT_EQ(second.origin.value(), "http://" + second_.addressID + ".gw.localhost");

    for (const auto* machine : {&first_, &second_}) {
        const auto reply = get(hostName(machine->addressID), "/hello");
        EXPECT_EQ(reply.result(), http::status::ok);
        EXPECT_EQ(reply.body(), "hello " + hostName(machine->addressID));
    }
    EXPECT_EQ(first.workspace->connectionsAccepted(), 1u);
    EXPECT_EQ(second.workspace->connectionsAccepted(), 1u);
    // The Host is the rental's name in any case, with or without a port.
    std::string upper = hostName(first_.addressID);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(get(upper + ":443", "/hello").result(), http::status::ok);
    EXPECT_EQ(first.lines().front(), "Gateway connection up");
}

TEST_F(GatewayTest, AKeptConnectionCarriesRequestsForItsOwnRentalOnly)
{
    auto first = connectHost(first_);
    auto second = connectHost(second_);
    const auto hostA = hostName(first_.addressID);
    const auto hostB = hostName(second_.addressID);
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    boost::beast::flat_buffer buffer;
    const auto ask = [&](const std::string& host) {
        http::request<http::empty_body> request{http::verb::get, "/hello", 11};
        request.set(http::field::host, host);
        http::write(socket, request);
        http::response<http::string_body> reply;
        boost::system::error_code ec;
        http::read(socket, buffer, reply, ec);
        return reply;
    };
    EXPECT_EQ(ask(hostA).body(), "hello " + hostA);
    EXPECT_EQ(ask(hostA).body(), "hello " + hostA) << "a second request for the same rental goes on";
    const auto misdirected = ask(hostB);
    EXPECT_EQ(misdirected.result(), http::status::misdirected_request) << misdirected.body();
    char byte;
    boost::system::error_code ec;
    socket.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::eof) << "the connection ends after the refusal";
    EXPECT_EQ(second.workspace->connectionsAccepted(), 0u);

    // Sent in one write, the first is answered by its host, the second by the gateway only.
    const auto replies = exchange("GET /hello HTTP/1.1\r\nHost: " + hostA + "\r\n\r\nGET /hello HTTP/1.1\r\nHost: " + hostB
        + "\r\n\r\nGET /hello HTTP/1.1\r\nHost: " + hostA + "\r\n\r\n");
    ASSERT_TRUE(replies.starts_with("HTTP/1.1 200")) << replies;
    const auto refusal = replies.find("HTTP/1.1 421");
    ASSERT_NE(refusal, std::string::npos) << replies;
    EXPECT_NE(replies.find("hello " + hostA), std::string::npos);
    EXPECT_EQ(replies.find("hello " + hostB), std::string::npos);
    EXPECT_EQ(replies.find("HTTP/1.1", refusal + 1), std::string::npos) << "nothing after the refusal: " << replies;

    // An upgrade the host answers without switching leaves the connection HTTP, checked as before.
    const auto afterUpgrade = exchange("GET /hello HTTP/1.1\r\nHost: " + hostA
        + "\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\nGET /hello HTTP/1.1\r\nHost: " + hostB + "\r\n\r\n");
    EXPECT_TRUE(afterUpgrade.starts_with("HTTP/1.1 200")) << afterUpgrade;
    EXPECT_NE(afterUpgrade.find("HTTP/1.1 421"), std::string::npos) << afterUpgrade;
    EXPECT_EQ(second.workspace->connectionsAccepted(), 0u);
}

TEST_F(GatewayTest, AWorkConnectionServesTheNextRenterConnectionOnceItsLastRequestIsAnswered)
{
    // The proxy in front opens a connection per request and asks to close it after.
    auto first = connectHost(first_);
    const auto host = hostName(first_.addressID);
    const auto once = [&](const std::string& target) {
        return exchange("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    };
    for (int i = 0; i < 4; ++i) {
        const auto reply = once("/hello");
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
        EXPECT_TRUE(reply.ends_with("hello " + host)) << "the renter's connection ends after the answer: " << reply;
    }
    EXPECT_EQ(first.workspace->connectionsAccepted(), 1u) << "one work connection, and one to the workspace, served all";
    // A big answer whose end the gateway must find, then the next connection still gets its own.
    const auto big = once("/bytes/300000");
    EXPECT_EQ(big.size() - big.find("\r\n\r\n") - 4, 300000u);
    EXPECT_TRUE(once("/hello").ends_with("hello " + host));
    EXPECT_EQ(first.workspace->connectionsAccepted(), 1u);
}

TEST_F(GatewayTest, AWorkConnectionIdleAgainIsClosedBeforeTheRelayWouldDropIt)
{
    auto opts = options();
    opts.reusedWorkIdle = 200ms;
    startGateway(opts);
    auto first = connectHost(first_);
    const auto once = [&] {
        return exchange("GET /hello HTTP/1.1\r\nHost: " + hostName(first_.addressID) + "\r\nConnection: close\r\n\r\n");
    };
    EXPECT_TRUE(once().starts_with("HTTP/1.1 200"));
    EXPECT_TRUE(once().starts_with("HTTP/1.1 200"));
    EXPECT_EQ(first.workspace->connectionsAccepted(), 1u);
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(once().starts_with("HTTP/1.1 200")) << "a connection dialled ahead serves it";
    EXPECT_EQ(first.workspace->connectionsAccepted(), 2u) << "the idle one was closed, not used";
}

TEST_F(GatewayTest, AddressesWithoutARunningRentalAreAnsweredAtOnce)
{
    auto first = connectHost(first_);
    const struct {
        std::string host;
        http::status status;
        std::string text;
    } cases[] = {
        {hostName(endedAddressID_), http::status::gone, "This rental has ended."},
        {hostName(std::string(26, 'a')), http::status::not_found, "There is no workspace at this address."},
        {"short.gw.localhost", http::status::not_found, "There is no workspace at this address."},
        {first_.addressID + ".other.example", http::status::not_found, "There is no workspace at this address."},
        // Running, but its host has never connected.
        {hostName(second_.addressID), http::status::service_unavailable, "reconnecting"},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const auto reply = get(c.host, "/hello");
        EXPECT_EQ(reply.result(), c.status) << c.host;
        EXPECT_NE(reply.body().find(c.text), std::string::npos) << c.host << ": " << reply.body();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << c.host;
    }
    EXPECT_EQ(first.workspace->connectionsAccepted(), 0u);
}

TEST_F(GatewayTest, OnlyTheMachinesOwnTokenOpensItsConnections)
{
    const struct {
        std::string name;
        SeededMachine machine;
        ErrorKind refusal;
    } cases[] = {
        {"forged token", {first_.machineID, "forged-0123456789", ""}, ErrorKind::unauthorized},
        {"another machine's token", {first_.machineID, second_.token, ""}, ErrorKind::unauthorized},
        {"unknown machine", {"m9", first_.token, ""}, ErrorKind::unauthorized},
        {"empty token", {first_.machineID, "", ""}, ErrorKind::unauthorized},
        {"no running rental", idle_, ErrorKind::conflict},
    };
    for (const auto& c : cases) {
        const auto host = connectHost(c.machine);
        ASSERT_FALSE(host.origin) << c.name;
        EXPECT_EQ(host.origin.error().kind, c.refusal) << c.name << ": " << host.origin.error().message;
    }
    // A work connection needs the token the live control connection proved.
    auto first = connectHost(first_);
    const std::string work = "GET " + std::string(contract::gateway::workPath)
        + " HTTP/1.1\r\nHost: gw.localhost\r\nUpgrade: kestrova-host\r\nConnection: Upgrade\r\n"
          "Kestrova-Machine: m1\r\nAuthorization: Bearer "
        + second_.token + "\r\n\r\n";
    EXPECT_TRUE(exchange(work).starts_with("HTTP/1.1 401")) << "a work connection with another machine's token";
    EXPECT_EQ(get(hostName(first_.addressID), "/hello").result(), http::status::ok);
}

TEST_F(GatewayTest, AWebSocketStaysOpenPastEveryTimerOfTheGateway)
{
    auto first = connectHost(first_);
    Socket socket(port_, hostName(first_.addressID));
    EXPECT_EQ(socket.echo("6*7"), "6*7");
    // Longer than the head timeout and many heartbeat timeouts of this gateway.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(socket.echo("still here"), "still here");
}

TEST_F(GatewayTest, BodiesStreamThroughWithoutBeingHeld)
{
    auto first = connectHost(first_);
    const auto host = hostName(first_.addressID);
    {
        // The first half of a response arrives while its host still holds the second.
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
        asio::write(socket, asio::buffer("GET /held HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
        std::string received;
        std::size_t head = 0;
        char piece[64 * 1024];
        std::function<void()> readMore = [&] {
            socket.async_read_some(asio::buffer(piece), [&](boost::system::error_code ec, std::size_t n) {
                received.append(piece, n);
                if (!ec)
                    readMore();
            });
        };
        readMore();
        EXPECT_TRUE(kestrova::test::eventually(
            [&] {
                io.run_for(10ms);
                head = received.find("\r\n\r\n");
                return head != std::string::npos && received.size() - head - 4 >= (1u << 20);
            },
            10s))
            << "got " << received.size() << " bytes before the host let go";
        first.workspace->release();
    }
    const std::size_t big = 48u << 20;
    const auto download = get(host, "/bytes/" + std::to_string(big));
    EXPECT_EQ(download.result(), http::status::ok);
    EXPECT_EQ(download.body().size(), big);
    EXPECT_EQ(std::count(download.body().begin(), download.body().end(), 'x'), static_cast<std::ptrdiff_t>(big));

    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    const std::size_t upload = 24u << 20;
    http::request<http::string_body> request{http::verb::post, "/count", 11};
    request.set(http::field::host, host);
    request.body() = std::string(upload, 'u');
    request.prepare_payload();
    boost::system::error_code ec;
    http::write(socket, request, ec);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> reply;
    http::read(socket, buffer, reply, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(reply.body(), std::to_string(upload));
}

TEST_F(GatewayTest, HostileRenterInputIsRefusedAndOtherRentalsGoOn)
{
    auto first = connectHost(first_);
    const auto host = hostName(first_.addressID);
    const struct {
        std::string name;
        std::string bytes;
        std::string status;
    } cases[] = {
        {"length with chunked", "POST /count HTTP/1.1\r\nHost: " + host
                 + "\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
            "400"},
        {"two lengths", "POST /count HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\nabcde",
            "400"},
        {"two equal lengths", "POST /count HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 4\r\nContent-Length: 4\r\n\r\nabcd",
            "400"},
        {"another coding", "POST /count HTTP/1.1\r\nHost: " + host + "\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
            "400"},
        {"two hosts", "GET /hello HTTP/1.1\r\nHost: " + host + "\r\nHost: " + hostName(second_.addressID) + "\r\n\r\n",
            "400"},
        {"no host", "GET /hello HTTP/1.0\r\n\r\n", "400"},
        {"an absolute target", "GET http://" + hostName(second_.addressID) + "/hello HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
            "400"},
        {"oversized head", "GET /hello HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + std::string(70 * 1024, 'c') + "\r\n\r\n",
            "431"},
        {"not HTTP", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), "400"},
    };
    for (const auto& c : cases) {
        const auto reply = exchange(c.bytes);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + c.status)) << c.name << ": " << reply.substr(0, 60);
    }
    EXPECT_EQ(first.workspace->connectionsAccepted(), 0u) << "nothing refused reached the host";
    EXPECT_EQ(get(host, "/hello").result(), http::status::ok);
}

TEST_F(GatewayTest, AFloodOnOneAddressIsCappedThere)
{
    auto opts = options();
    opts.connectionsPerRental = 3;
    startGateway(opts);
    auto first = connectHost(first_);
    auto second = connectHost(second_);
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(std::make_unique<Socket>(port_, hostName(first_.addressID)));
    const auto refused = get(hostName(first_.addressID), "/hello");
    EXPECT_EQ(refused.result(), http::status::too_many_requests);
    EXPECT_EQ(get(hostName(second_.addressID), "/hello").result(), http::status::ok) << "another rental goes on";
    held.pop_back();
    EXPECT_TRUE(answers(hostName(first_.addressID))) << "a slot comes back when its connection ends";
}

TEST_F(GatewayTest, AHostSendingGarbageLosesOnlyItsOwnLink)
{
    auto second = connectHost(second_);
    asio::io_context io;
    tcp::socket control(io);
    control.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    asio::write(control, asio::buffer("GET /host/control HTTP/1.1\r\nHost: gw.localhost\r\nUpgrade: kestrova-host\r\n"
                                      "Connection: Upgrade\r\nKestrova-Machine: m1\r\nAuthorization: Bearer "
        + first_.token + "\r\n\r\n"));
    std::string reply;
    asio::read_until(control, asio::dynamic_buffer(reply), "\r\n\r\n");
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 101")) << reply;
    asio::write(control, asio::buffer("\x01\x02 not a message\n"));
    boost::system::error_code ec;
    std::string rest;
    while (!ec)
        asio::read(control, asio::dynamic_buffer(rest), asio::transfer_at_least(1), ec);
    EXPECT_EQ(ec, asio::error::eof) << "the gateway closes the link";
    const auto page = get(hostName(first_.addressID), "/hello");
    EXPECT_EQ(page.result(), http::status::service_unavailable);
    EXPECT_NE(page.body().find("reconnecting"), std::string::npos);
    EXPECT_EQ(get(hostName(second_.addressID), "/hello").result(), http::status::ok);
}

TEST_F(GatewayTest, ARestartedGatewayIsReconnectedToAndTheAddressKeepsWorking)
{
    auto first = connectHost(first_);
    const auto host = hostName(first_.addressID);
    Socket socket(port_, host);
    EXPECT_EQ(socket.echo("before"), "before");

    startGateway(); // the same port, nothing kept but the store
    EXPECT_TRUE(kestrova::test::eventually(
        [&] {
            const auto lines = first.lines();
            return std::find(lines.begin(), lines.end(), "Gateway connection back") != lines.end();
        },
        20s));
    EXPECT_TRUE(answers(host));
    EXPECT_EQ(Socket(port_, host).echo("after"), "after");
    const auto lines = first.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Gateway connection lost");
    })) << "the host heard it was lost";
}

TEST_F(GatewayTest, ANewControlConnectionTakesOverFromAnOldOneStillOpen)
{
    // A host whose old connection went quiet behind NAT dials again before the gateway noticed.
    auto old = connectHost(first_);
    auto fresh = connectHost(first_);
    ASSERT_TRUE(fresh.origin);
    EXPECT_EQ(fresh.origin.value(), old.origin.value());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(get(hostName(first_.addressID), "/hello").result(), http::status::ok);
    EXPECT_GE(fresh.workspace->connectionsAccepted(), 5u) << "the new connection serves";
    EXPECT_TRUE(kestrova::test::eventually([&] {
        const auto lines = old.lines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Gateway connection lost"); });
    }, 10s)) << "the old one was closed";
}

TEST_F(GatewayTest, WhileItsHostIsAwayARentalAnswersWithTheReconnectingPage)
{
    auto first = connectHost(first_);
    const auto host = hostName(first_.addressID);
    ASSERT_TRUE(answers(host));
    first.link.reset();
    EXPECT_TRUE(kestrova::test::eventually([&] {
        const auto page = get(host, "/hello");
        return page.result() == http::status::service_unavailable
            && page.body().find("reconnecting") != std::string::npos && page[http::field::retry_after] == "5";
    }, 10s));
    auto back = connectHost(first_);
    ASSERT_TRUE(back.origin);
    EXPECT_EQ(back.origin.value(), "http://" + first_.addressID + ".gw.localhost") << "the same address as before";
    EXPECT_TRUE(answers(host));
}

} // namespace
} // namespace kestrova::gateway::test
