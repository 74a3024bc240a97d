// The relay in front of a real notebook server (Debian's jupyter-notebook): its login by
// token, its contents API with a large file both ways, a kernel running code over its
// WebSocket channels, and a terminal running a shell command over its own.
#include "tests/agent/relay/notebook_server_suite.hpp"
#include "tests/agent/relay/relay_client.hpp"
#include "tests/agent/relay/running_relay.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>

namespace kestrova::relay {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class NotebookThroughRelay : public test::NotebookServerSuite {
protected:
    void SetUp() override
    {
        NotebookServerSuite::SetUp();
        if (server)
            relay.emplace(Target{"127.0.0.1", std::to_string(server->port())});
    }

    http::response<http::string_body> request(
        http::verb method, const std::string& target, std::optional<json> body = std::nullopt, bool withToken = true)
    {
        auto socket = test::connectLoopback(io, relay->port());
        http::request<http::string_body> message{method, target, 11};
        message.set(http::field::host, host());
        if (withToken)
            message.set(http::field::authorization, std::string("token ") + token);
        if (body) {
            message.set(http::field::content_type, "application/json");
            message.body() = body->dump();
        }
        return test::exchange(socket, std::move(message));
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(relay->port()); }

    using WebSocket = websocket::stream<beast::tcp_stream>;

    // A WebSocket through the relay, authorised by the token, carrying text.
    void openWebSocket(WebSocket& ws, const std::string& target)
    {
        beast::get_lowest_layer(ws).connect(tcp::endpoint{asio::ip::address_v4::loopback(), relay->port()});
        ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set(http::field::authorization, std::string("token ") + token);
        }));
        ws.handshake(host(), target);
        ws.text(true);
    }

    // The next message, or the error that ended the wait for it (the deadline's included).
    std::pair<std::string, beast::error_code> nextMessage(WebSocket& ws, std::chrono::steady_clock::time_point deadline)
    {
        beast::flat_buffer buffer;
        beast::error_code error;
        beast::get_lowest_layer(ws).expires_at(deadline);
        ws.async_read(buffer, [&](beast::error_code e, std::size_t) { error = e; });
        io.restart();
        io.run();
        return {beast::buffers_to_string(buffer.data()), error};
    }

    std::optional<test::RunningRelay> relay;
    asio::io_context io;
};

TEST_F(NotebookThroughRelay, TreePageOpensWithTheTokenAndRequestsWithoutItAreRefused)
{
    const auto tree = request(http::verb::get, std::string("/tree?token=") + token, std::nullopt, false);
    EXPECT_EQ(tree.result(), http::status::ok);
    EXPECT_NE(tree.body().find("Jupyter"), std::string::npos);
    EXPECT_NE(tree[http::field::set_cookie], "") << "the login cookie reaches the client";

    const auto api = request(http::verb::get, "/api/contents", std::nullopt, false);
    EXPECT_EQ(api.result(), http::status::forbidden);
    const auto page = request(http::verb::get, "/tree", std::nullopt, false);
    EXPECT_EQ(page.result(), http::status::found);
    EXPECT_TRUE(std::string(page[http::field::location]).starts_with("/login")) << page[http::field::location];
}

TEST_F(NotebookThroughRelay, LargeFileGoesUpAndComesBackThroughTheContentsApi)
{
    // 24 MiB of text lines in random order, so any dropped or repeated piece shows.
    std::string content;
    std::mt19937 random(7);
    while (content.size() < (24u << 20))
        content += std::to_string(random()) + " kestrova relay\n";

    const auto saved = request(
        http::verb::put, "/api/contents/large.txt", json{{"type", "file"}, {"format", "text"}, {"content", content}});
    ASSERT_EQ(saved.result(), http::status::created) << saved.body().substr(0, 200);
    EXPECT_EQ(std::filesystem::file_size(server->notebookDir() / "large.txt"), content.size());

    const auto model = request(http::verb::get, "/api/contents/large.txt?type=file&format=text&content=1");
    ASSERT_EQ(model.result(), http::status::ok);
    EXPECT_TRUE(json::parse(model.body()).at("content") == content);

    const auto raw = request(http::verb::get, "/files/large.txt");
    ASSERT_EQ(raw.result(), http::status::ok);
    EXPECT_TRUE(raw.body() == content);

    EXPECT_EQ(request(http::verb::delete_, "/api/contents/large.txt").result(), http::status::no_content);
}

// One message of the notebook's messaging protocol, as its WebSocket channels carry it.
json executeRequest(const std::string& id, const std::string& code)
{
    return {{"header",
                {{"msg_id", id}, {"username", "relay-test"}, {"session", "relay-test-session"},
                    {"msg_type", "execute_request"}, {"version", "5.3"}, {"date", "2024-01-01T00:00:00.000Z"}}},
        {"parent_header", json::object()}, {"metadata", json::object()},
        {"content",
            {{"code", code}, {"silent", false}, {"store_history", false}, {"user_expressions", json::object()},
                {"allow_stdin", false}, {"stop_on_error", true}}},
        {"buffers", json::array()}, {"channel", "shell"}};
}

TEST_F(NotebookThroughRelay, KernelRunsCodeOverItsWebSocketChannels)
{
    const auto started = request(http::verb::post, "/api/kernels", json{{"name", "python3"}});
    ASSERT_EQ(started.result(), http::status::created) << started.body();
    const std::string kernel = json::parse(started.body()).at("id");

    WebSocket ws(io);
    openWebSocket(ws, "/api/kernels/" + kernel + "/channels");
    ws.write(asio::buffer(executeRequest("run-1", "print(6 * 7)").dump()));

    // The printed line comes on iopub, the reply on shell; both name our request as parent.
    std::string printed;
    std::string replyStatus;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while ((printed.empty() || replyStatus.empty()) && std::chrono::steady_clock::now() < deadline) {
        const auto [text, error] = nextMessage(ws, deadline);
        ASSERT_FALSE(error) << error.message();
        const auto message = json::parse(text, nullptr, false);
        if (message.is_discarded() || message.value("parent_header", json::object()).value("msg_id", "") != "run-1")
            continue;
        const std::string type = message.at("header").at("msg_type");
        if (type == "stream")
            printed += message.at("content").value("text", "");
        else if (type == "execute_reply")
            replyStatus = message.at("content").value("status", "");
    }
    EXPECT_EQ(printed, "42\n");
    EXPECT_EQ(replyStatus, "ok");
    ws.close(websocket::close_code::normal);

    EXPECT_EQ(request(http::verb::delete_, "/api/kernels/" + kernel).result(), http::status::no_content);
}

TEST_F(NotebookThroughRelay, TerminalRunsAShellCommandOverItsWebSocket)
{
    const auto created = request(http::verb::post, "/api/terminals");
    ASSERT_EQ(created.result(), http::status::ok) << created.body();
    const std::string terminal = json::parse(created.body()).at("name");

    WebSocket ws(io);
    openWebSocket(ws, "/terminals/websocket/" + terminal);
    // The shell works the sum out, so an echo of the typed line alone cannot pass.
    ws.write(asio::buffer(json::array({"stdin", "echo kestrova-$((6 * 7))\r"}).dump()));

    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (output.find("kestrova-42") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const auto [text, error] = nextMessage(ws, deadline);
        ASSERT_FALSE(error) << error.message() << "; output so far: " << output;
        const auto message = json::parse(text, nullptr, false);
        if (message.is_array() && message.size() == 2 && message[0] == "stdout")
            output += message[1].get<std::string>();
    }
    EXPECT_NE(output.find("kestrova-42"), std::string::npos) << output;
    ws.close(websocket::close_code::normal);

    EXPECT_EQ(request(http::verb::delete_, "/api/terminals/" + terminal).result(), http::status::no_content);
}

} // namespace
} // namespace kestrova::relay
