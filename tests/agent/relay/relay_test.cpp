// The relay in this process, the notebook stand-in (Node) behind it, clients on real sockets.
#include "agent/relay/relay.hpp"
#include "tests/agent/relay/relay_client.hpp"
#include "tests/agent/relay/running_relay.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/node_stand_in.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <thread>

namespace kestrova::relay {
namespace {

using nlohmann::json;

constexpr const char* token = "t0k/en+=";

// Resident memory of this process in bytes, from /proc.
long residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

using test::exchange;
using test::RunningRelay;

class RelayTest : public ::testing::Test {
protected:
    test::NodeStandIn notebook{test::fixture("notebook_standin.js"), {token}};
    RunningRelay relay{Target{"127.0.0.1", std::to_string(notebook.port())}};

    tcp::socket connect() { return test::connectLoopback(io, relay.port()); }

    http::response<http::string_body> get(const std::string& target, http::fields extra = {})
    {
        auto socket = connect();
        http::request<http::string_body> request{http::verb::get, target, 11};
        request.set(http::field::host, "workspace.example");
        request.set(http::field::authorization, std::string("token ") + token);
        for (const auto& field : extra)
            request.insert(field.name_string(), field.value());
        return exchange(socket, std::move(request));
    }

    // The notebook's echo of the request it received: header name (lower case) → values.
    static std::multimap<std::string, std::string> echoedHeaders(const http::response<http::string_body>& response)
    {
        const auto echo = json::parse(response.body());
        std::multimap<std::string, std::string> out;
        const auto& raw = echo.at("headers");
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
            auto name = raw[i].get<std::string>();
            for (auto& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            out.emplace(name, raw[i + 1].get<std::string>());
        }
        return out;
    }

    asio::io_context io;
};

TEST_F(RelayTest, PathQueryAndHostArriveUnchangedAndClientAddressIsAppended)
{
    http::fields extra;
    extra.set("X-Forwarded-For", "203.0.113.9");
    const auto response = get("/tree?x=1", extra);
    ASSERT_EQ(response.result_int(), 200);
    const auto echo = json::parse(response.body());
    EXPECT_EQ(echo.at("url"), "/tree?x=1");
    EXPECT_EQ(echo.at("method"), "GET");
    const auto headers = echoedHeaders(response);
    EXPECT_EQ(headers.find("host")->second, "workspace.example");
    ASSERT_EQ(headers.count("x-forwarded-for"), 1u);
    EXPECT_EQ(headers.find("x-forwarded-for")->second, "203.0.113.9, 127.0.0.1");
}

TEST_F(RelayTest, NotebookTokenCheckSeesTheRequestAsSent)
{
    const auto withoutToken = [&] {
        auto socket = connect();
        http::request<http::string_body> request{http::verb::get, "/tree", 11};
        request.set(http::field::host, "workspace.example");
        return exchange(socket, std::move(request));
    }();
    EXPECT_EQ(withoutToken.result_int(), 403);
    EXPECT_EQ(get(std::string("/tree?token=") + "t0k%2Fen%2B%3D").result_int(), 200);
}

TEST_F(RelayTest, HopByHopHeadersAreRemovedBothWays)
{
    http::fields extra;
    extra.set("Connection", "keep-alive, X-Private-Hop");
    extra.set("X-Private-Hop", "secret");
    extra.set("Keep-Alive", "timeout=9");
    extra.set("Proxy-Authorization", "Basic Zm9vOmJhcg==");
    extra.set("Proxy-Connection", "keep-alive");
    extra.set("TE", "trailers, deflate");
    extra.set("Trailer", "X-Checksum");
    extra.set("Upgrade", "h2c"); // without "upgrade" in Connection: not a switch, just a hop header
    extra.set("X-End-To-End", "kept");
    const auto response = get("/tree", extra);
    ASSERT_EQ(response.result_int(), 200);
    const auto headers = echoedHeaders(response);
    for (const char* gone :
        {"x-private-hop", "keep-alive", "proxy-authorization", "proxy-connection", "trailer", "upgrade"})
        EXPECT_EQ(headers.count(gone), 0u) << gone;
    EXPECT_EQ(headers.count("connection"), 0u);
    ASSERT_EQ(headers.count("te"), 1u);
    EXPECT_EQ(headers.find("te")->second, "trailers");
    EXPECT_EQ(headers.find("x-end-to-end")->second, "kept");
    // The notebook answered with Keep-Alive and a Connection naming X-Answer.
    EXPECT_EQ(response.count("Keep-Alive"), 0u);
    EXPECT_EQ(response.count("X-Answer"), 0u);
    EXPECT_EQ(response.count(http::field::content_type), 1u);
}

TEST_F(RelayTest, KeepAliveCarriesSeveralExchangesOnOneConnection)
{
    auto socket = connect();
    for (const char* target : {"/a", "/close", "/b?x=2", "/download?bytes=100000&chunked=1", "/c"}) {
        http::request<http::string_body> request{http::verb::get, target, 11};
        request.set(http::field::host, "w");
        request.set(http::field::authorization, std::string("token ") + token);
        const auto response = exchange(socket, std::move(request));
        ASSERT_EQ(response.result_int(), 200) << target;
        EXPECT_TRUE(response.keep_alive()) << target;
    }
}

TEST_F(RelayTest, StreamsBodiesOfEveryFraming)
{
    // Content-Length download, chunked download, chunked upload.
    EXPECT_EQ(get("/download?bytes=5000000").body().size(), 5'000'000u);
    EXPECT_EQ(get("/download?bytes=5000000&chunked=1").body().size(), 5'000'000u);

    auto socket = connect();
    http::request<http::string_body> upload{http::verb::post, "/upload", 11};
    upload.set(http::field::host, "w");
    upload.set(http::field::authorization, std::string("token ") + token);
    upload.chunked(true);
    upload.body() = std::string(3'000'000, 'u');
    http::write(socket, upload);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    EXPECT_EQ(json::parse(response.body()).at("bytes"), 3'000'000);
}

TEST_F(RelayTest, Http10ClientGetsARechunkedBodyUntilClose)
{
    auto socket = connect();
    const std::string request
        = std::string("GET /download?bytes=300000&chunked=1 HTTP/1.0\r\nHost: w\r\nAuthorization: token ") + token
        + "\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    std::string all;
    beast::error_code error;
    asio::read(socket, asio::dynamic_buffer(all), error);
    EXPECT_EQ(error, asio::error::eof);
    const auto bodyStart = all.find("\r\n\r\n");
    ASSERT_NE(bodyStart, std::string::npos);
    EXPECT_EQ(all.find("chunked"), std::string::npos);
    EXPECT_EQ(all.size() - bodyStart - 4, 300'000u);
}

TEST_F(RelayTest, WebSocketEchoesInBothDirections)
{
    auto socket = connect();
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.handshake("workspace.example", "/ws");
    for (const auto& message : {std::string("hello"), std::string(200'000, 'x')}) {
        ws.text(true);
        ws.write(asio::buffer(message));
        beast::flat_buffer buffer;
        ws.read(buffer);
        EXPECT_EQ(beast::buffers_to_string(buffer.data()), message);
    }
    ws.binary(true);
    const std::string binary("\x00\x01\xff", 3);
    ws.write(asio::buffer(binary));
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_TRUE(ws.got_binary());
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), binary);
    ws.close(websocket::close_code::normal);
}

TEST_F(RelayTest, UpgradedConnectionCarriesEarlyBytesAndHalfCloses)
{
    auto socket = connect();
    // The first bytes of the new protocol travel in the same packet as the request head.
    const std::string request = "GET /raw HTTP/1.1\r\nHost: w\r\nConnection: Upgrade\r\nUpgrade: echo\r\n\r\nearly;";
    asio::write(socket, asio::buffer(request));
    std::string received;
    asio::read_until(socket, asio::dynamic_buffer(received), "early;");
    EXPECT_TRUE(received.starts_with("HTTP/1.1 101")) << received;
    asio::write(socket, asio::buffer(std::string("later;")));
    asio::read_until(socket, asio::dynamic_buffer(received), "later;");
    socket.shutdown(tcp::socket::shutdown_send);
    beast::error_code error;
    asio::read(socket, asio::dynamic_buffer(received), error);
    EXPECT_EQ(error, asio::error::eof);
    EXPECT_TRUE(received.ends_with("early;later;bye")) << received;
}

// Connections sharing one worker take turns between reading and writing; each still gets the
// answers to its own requests, in order, and none waits for ever.
TEST(RelayOneWorker, ConcurrentKeepAliveClientsEachGetTheirOwnAnswers)
{
    test::NodeStandIn notebook{test::fixture("notebook_standin.js"), {token}};
    RunningRelay relay{Target{"127.0.0.1", std::to_string(notebook.port())}, RelayOptions{.threads = 1}};
    constexpr int clients = 8;
    constexpr int requestsEach = 40;
    std::vector<std::vector<std::string>> answered(clients);
    {
        std::vector<std::jthread> threads;
        for (int client = 0; client < clients; ++client) {
            threads.emplace_back([&, client] {
                asio::io_context io;
                auto socket = test::connectLoopback(io, relay.port());
                try {
                    for (int n = 0; n < requestsEach; ++n) {
                        const auto target = "/tree?client=" + std::to_string(client) + "&n=" + std::to_string(n);
                        http::request<http::string_body> request{http::verb::get, target, 11};
                        request.set(http::field::host, "w");
                        request.set(http::field::authorization, std::string("token ") + token);
                        const auto response = exchange(socket, std::move(request));
                        answered[client].push_back(response.result_int() == 200
                                ? json::parse(response.body()).at("url").get<std::string>()
                                : "status " + std::to_string(response.result_int()));
                    }
                } catch (const std::exception& error) {
                    answered[client].push_back(std::string("failed: ") + error.what());
                }
            });
        }
    }
    for (int client = 0; client < clients; ++client) {
        std::vector<std::string> expected;
        for (int n = 0; n < requestsEach; ++n)
            expected.push_back("/tree?client=" + std::to_string(client) + "&n=" + std::to_string(n));
        EXPECT_EQ(answered[client], expected) << "client " << client;
    }
}

TEST(RelayKeepAlive, TargetClosingAnIdleKeptConnectionCostsNoRequest)
{
    test::NodeStandIn notebook{test::fixture("notebook_standin.js"), {token, "100"}};
    RunningRelay relay{Target{"127.0.0.1", std::to_string(notebook.port())}};
    asio::io_context io;
    auto socket = test::connectLoopback(io, relay.port());
    std::vector<int> upstreamPorts;
    for (int i = 0; i < 2; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the notebook drops the idle connection
        http::request<http::string_body> request{http::verb::get, "/tree", 11};
        request.set(http::field::host, "w");
        request.set(http::field::authorization, std::string("token ") + token);
        const auto response = exchange(socket, std::move(request));
        ASSERT_EQ(response.result_int(), 200) << "request " << i;
        upstreamPorts.push_back(json::parse(response.body()).at("peerPort").get<int>());
    }
    EXPECT_NE(upstreamPorts[0], upstreamPorts[1]) << "the kept connection was not dropped; the case was not exercised";
}

TEST(RelayWithoutNotebook, AnswersBadGatewayWhileTheNotebookIsDown)
{
    RunningRelay relay{Target{"127.0.0.1", std::to_string(test::freePort())}};
    asio::io_context io;
    auto socket = test::connectLoopback(io, relay.port());
    for (int i = 0; i < 2; ++i) { // the connection survives a bodiless 502
        http::request<http::string_body> request{http::verb::get, "/tree", 11};
        request.set(http::field::host, "w");
        EXPECT_EQ(exchange(socket, std::move(request)).result(), http::status::bad_gateway);
    }
}

TEST(RelayWithoutNotebook, BrowsersGetTheStartingPageUntilTheNotebookAnswers)
{
    const auto port = test::freePort();
    RunningRelay relay{Target{"127.0.0.1", std::to_string(port)}};
    asio::io_context io;
    auto socket = test::connectLoopback(io, relay.port());
    auto send = [&](http::verb method, const char* accept) {
        http::request<http::string_body> request{method, "/?token=abc", 11};
        request.set(http::field::host, "w");
        request.set(http::field::accept, accept);
        return exchange(socket, std::move(request));
    };
    // One connection throughout: each answer keeps it.
    const auto page = send(http::verb::get, "text/html,*/*;q=0.8");
    EXPECT_EQ(page.result(), http::status::service_unavailable);
    EXPECT_EQ(page[http::field::retry_after], "3");
    EXPECT_NE(page.body().find("Your workspace is starting…"), std::string::npos) << page.body();
    EXPECT_EQ(send(http::verb::get, "application/json").result(), http::status::bad_gateway);
    EXPECT_EQ(send(http::verb::post, "text/html").result(), http::status::bad_gateway);

    // The notebook comes up: the same request now passes through.
    tcp::acceptor notebook(io, {asio::ip::address_v4::loopback(), port});
    std::jthread answer([&notebook] {
        auto peer = notebook.accept();
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(peer, buffer, request);
        http::response<http::string_body> response{http::status::ok, 11};
        response.body() = "notebook tree";
        response.prepare_payload();
        http::write(peer, response);
    });
    const auto passed = send(http::verb::get, "text/html,*/*;q=0.8");
    EXPECT_EQ(passed.result(), http::status::ok);
    EXPECT_EQ(passed.body(), "notebook tree");
}

struct BadHead {
    const char* name;
    std::string bytes;
    int status;
};

TEST_F(RelayTest, BadRequestHeadsGetAnErrorAndTheConnectionCloses)
{
    const BadHead cases[] = {
        {"malformed request line", "GARBAGE\r\n\r\n", 400},
        {"bad header line", "GET / HTTP/1.1\r\nHost w\r\n\r\n", 400},
        {"bad chunk size", "POST /upload HTTP/1.1\r\nHost: w\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 0},
        {"oversized head", "GET / HTTP/1.1\r\nHost: w\r\nX-Big: " + std::string(100'000, 'b') + "\r\n\r\n", 431},
        {"both lengths", "POST / HTTP/1.1\r\nHost: w\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabc", 400},
    };
    for (const auto& c : cases) {
        auto socket = connect();
        beast::error_code error;
        asio::write(socket, asio::buffer(c.bytes), error);
        std::string reply;
        asio::read(socket, asio::dynamic_buffer(reply), error); // until the relay closes
        if (c.status) {
            EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + std::to_string(c.status)))
                << c.name << ": " << reply.substr(0, 40);
        }
        EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset) << c.name;
    }
    EXPECT_EQ(get("/tree").result_int(), 200);
}

TEST_F(RelayTest, ClientLeavingMidBodyDoesNotStallOthers)
{
    auto leaving = connect();
    const std::string head = "POST /upload HTTP/1.1\r\nHost: w\r\nAuthorization: token " + std::string(token)
        + "\r\nContent-Length: 100000000\r\n\r\n";
    asio::write(leaving, asio::buffer(head));
    asio::write(leaving, asio::buffer(std::string(1'000'000, 'p')));
    auto stalled = connect();
    asio::write(stalled, asio::buffer(head)); // stays mid-body
    leaving.close();
    EXPECT_EQ(get("/tree").result_int(), 200);
    EXPECT_EQ(get("/download?bytes=1000000").body().size(), 1'000'000u);
}

// Large transfers go through curl in a child process so that this process holds only the relay.
long curlBytes(const std::string& command)
{
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    return read ? std::atol(line) : -1;
}

TEST_F(RelayTest, MultiGigabyteBodiesPassInFlatMemory)
{
    const long long bytes = 2LL << 30;
    const std::string base = "http://127.0.0.1:" + std::to_string(relay.port());
    const std::string auth = std::string(" -H 'Authorization: token ") + token + "'";
    // Warm up the connection machinery so the baseline includes it.
    get("/download?bytes=10000000");
    const long before = residentBytes();

    const long downloaded = curlBytes("curl -s -o /dev/null -w '%{size_download}'" + auth + " '" + base
        + "/download?bytes=" + std::to_string(bytes) + "'");
    EXPECT_EQ(downloaded, bytes);
    const long afterDownload = residentBytes();

    const long uploaded = curlBytes("head -c " + std::to_string(bytes) + " /dev/zero | curl -s -T -" + auth + " '"
        + base + "/upload' | sed -e 's/[^0-9]//g'");
    EXPECT_EQ(uploaded, bytes);
    const long afterUpload = residentBytes();

    std::printf("relay resident memory: %ld KiB before, %ld KiB after the download, %ld KiB after the upload\n",
        before / 1024, afterDownload / 1024, afterUpload / 1024);
    // Each body is 2 GiB; the relay holds a few 64 KiB chunks of it.
    EXPECT_LT(afterUpload - before, 32L << 20);
}

} // namespace
} // namespace kestrova::relay
