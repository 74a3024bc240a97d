// The idle watch's reading of Debian's real notebook server (idle, a cell running, a terminal
// open) and its reports to the marketplace, which a scripted server stands in for.
#include "agent/activity/notebook_activity.hpp"
#include "agent/activity/notebook_activity_reporter.hpp"

#include "tests/agent/relay/notebook_server.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/scripted_http_server.hpp"
#include "platform/http_transfer.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

namespace kestrova {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* token = "idle-watch-t0ken";

// The agent as the reporter sees it: its backend, its machine, and the host's activity it records.
class AgentStandIn final : public AgentView {
public:
    explicit AgentStandIn(std::string serverURL) : serverURL_(std::move(serverURL)) { }
    std::string ngrokToken() const override { return {}; }
    backend::MarketplaceClient marketplace() const override { return backend::MarketplaceClient(serverURL_); }
    backend::MachineCredentials machine() const override { return {"machine-1", "machine-secret"}; }
    void recordActivity(ActivityKind, std::string text) const override
    {
        std::lock_guard lock(mutex_);
        recorded_.push_back(std::move(text));
    }
    std::vector<std::string> recorded() const
    {
        std::lock_guard lock(mutex_);
        return recorded_;
    }

private:
    std::string serverURL_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> recorded_;
};

// Seconds since the epoch of "YYYY-MM-DDTHH:MM:SS…Z"; -1 for anything else.
std::time_t utcSeconds(const std::string& text)
{
    std::tm utc{};
    if (text.size() < 20 || text.back() != 'Z' || !strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &utc))
        return -1;
    return timegm(&utc);
}

class NotebookActivityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        try {
            server = std::make_unique<test::NotebookServer>(token);
        } catch (const std::exception& error) {
            startError = error.what();
        }
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override { ASSERT_TRUE(server) << startError; }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(server->port()); }

    platform::HttpResult call(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return platform::transfer({.method = method,
            .url = origin() + path,
            .body = body,
            .authorization = std::string("token ") + token,
            .timeout = 10s,
            .bypassProxy = true});
    }

    NotebookActivity read()
    {
        const auto read = readNotebookActivity(origin(), token, {});
        EXPECT_TRUE(read.activity) << read.failure;
        return read.activity.value_or(NotebookActivity{});
    }

    static inline std::unique_ptr<test::NotebookServer> server;
    static inline std::string startError;
};

TEST_F(NotebookActivityTest, IdleBusyKernelAndOpenTerminal)
{
    // Idle: the server's own last activity, which the questions themselves do not move.
    const auto idle = read();
    EXPECT_FALSE(idle.inUse);
    ASSERT_GT(utcSeconds(idle.lastActivity), 0) << idle.lastActivity;
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(read().lastActivity, idle.lastActivity) << "asking counted as use";
    EXPECT_EQ(reportedLastActivity(idle, std::chrono::system_clock::now()), idle.lastActivity);

    // A cell that runs for seconds: in use the whole time, however quiet the browser is.
    const auto started = call("POST", "/api/kernels", R"({"name": "python3"})");
    ASSERT_EQ(started.status, 201) << started.body;
    const std::string kernel = json::parse(started.body).at("id");
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect({asio::ip::address_v4::loopback(), server->port()});
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
        request.set(beast::http::field::authorization, std::string("token ") + token);
    }));
    ws.handshake("127.0.0.1", "/api/kernels/" + kernel + "/channels");
    ws.text(true);
    json execute = {{"header",
                              {{"msg_id", "long-cell"}, {"username", "renter"}, {"session", "idle-watch"},
                                  {"msg_type", "execute_request"}, {"version", "5.3"}}},
        {"parent_header", json::object()}, {"metadata", json::object()},
        {"content",
            {{"code", "import time; time.sleep(6)"}, {"silent", false}, {"store_history", false},
                {"user_expressions", json::object()}, {"allow_stdin", false}, {"stop_on_error", true}}},
        {"buffers", json::array()}, {"channel", "shell"}};
    // A request that arrives while the server is still opening the kernel's channels can be lost:
    // it is sent again until the cell is seen running (cells that do run all count as use).
    bool running = false;
    for (int attempt = 0; attempt < 6 && !running; ++attempt) {
        execute["header"]["msg_id"] = "long-cell-" + std::to_string(attempt);
        ws.write(asio::buffer(execute.dump()));
        running = test::eventually([&] { return read().inUse; }, 10s);
    }
    EXPECT_TRUE(running) << "the running cell was not seen";
    const auto now = std::chrono::system_clock::now();
    const auto busy = reportedLastActivity(read(), now);
    EXPECT_NEAR(utcSeconds(busy), std::chrono::system_clock::to_time_t(now), 1) << busy;
    EXPECT_TRUE(test::eventually([&] { return !read().inUse; }, 60s)) << "the cell never ended";
    EXPECT_GE(utcSeconds(read().lastActivity), utcSeconds(idle.lastActivity) + 1) << "the cell counted as use";
    ws.close(websocket::close_code::normal);
    EXPECT_EQ(call("DELETE", "/api/kernels/" + kernel).status, 204);

    // An open terminal is in use until it is closed.
    const auto terminal = call("POST", "/api/terminals");
    ASSERT_EQ(terminal.status, 200) << terminal.body;
    EXPECT_TRUE(read().inUse);
    EXPECT_EQ(call("DELETE", "/api/terminals/" + json::parse(terminal.body).at("name").get<std::string>()).status, 204);
    EXPECT_FALSE(read().inUse);
}

TEST_F(NotebookActivityTest, ANotebookThatCannotBeAskedGivesAReason)
{
    const struct {
        const char* name;
        std::string origin;
        std::string token;
    } cases[] = {
        {"another rental's token", origin(), "not-the-rental-token"},
        {"nothing listening", test::unreachableURL(), token},
    };
    for (const auto& c : cases) {
        const auto read = readNotebookActivity(c.origin, c.token, {});
        EXPECT_FALSE(read.activity) << c.name;
        EXPECT_NE(read.failure.find("/api/status"), std::string::npos) << c.name << ": " << read.failure;
    }
}

TEST_F(NotebookActivityTest, TheReporterSendsTheActivityWithTheMachineToken)
{
    test::ScriptedHttpServer marketplace(test::always({.body = R"({"success": true, "recorded": true})"}));
    AgentStandIn agent(marketplace.baseURL());
    const std::string expected = read().lastActivity;
    {
        NotebookActivityReporter reporter(agent, origin(), token, 200ms);
        ASSERT_TRUE(marketplace.waitFor([](const auto& requests) { return requests.size() >= 2; }));
    }
    const auto requests = marketplace.requests();
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/api/machines/activity");
        EXPECT_NE(request.headers.find("Authorization: Bearer machine-secret"), std::string::npos) << request.headers;
        EXPECT_EQ(json::parse(request.body), (json{{"machine_id", "machine-1"}, {"last_activity", expected}}));
        EXPECT_EQ(request.body.find(token), std::string::npos) << "the rental token went to the marketplace";
    }
    EXPECT_EQ(agent.recorded(), std::vector<std::string>{}) << "reports taken are not told to the host";

    // Refused reports are told to the host once per reason, and the reports go on.
    marketplace.setScript(test::always({.status = 409, .body = R"({"error": "The machine has no running rental"})"}));
    const auto before = requests.size();
    {
        NotebookActivityReporter reporter(agent, origin(), token, 200ms);
        ASSERT_TRUE(marketplace.waitFor([&](const auto& all) { return all.size() >= before + 3; }));
    }
    EXPECT_EQ(agent.recorded(),
        std::vector<std::string>{"Notebook activity not reported (HTTP 409: The machine has no running rental)"});
}

} // namespace
} // namespace kestrova
