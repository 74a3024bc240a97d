#include "tests/agent/workspace/engine/engine_fixture.hpp"

#include "agent/clock.hpp"
#include "agent/workspace/workspace_probe.hpp"
#include "platform/environment.hpp"
#include "platform/http_transfer.hpp"
#include "tests/support/free_port.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace kestrova::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;
using namespace std::chrono_literals;

std::string engineName()
{
    const char* name = std::getenv("KESTROVA_TEST_CONTAINER_ENGINE");
    return name ? name : "";
}

// A registry address that refuses at once: a loopback port nothing listens on, kept for the run.
const std::string& closedRegistry()
{
    static const std::string address = "127.0.0.1:" + std::to_string(freePort());
    return address;
}

platform::HttpResult notebookCall(
    const std::string& token, const std::string& method, const std::string& path, const std::string& body = "")
{
    return platform::transfer({.method = method,
        .url = std::string(workspaceOrigin) + path,
        .body = body,
        .authorization = "token " + token,
        .timeout = 20s,
        .bypassProxy = true});
}

} // namespace

void EngineSuite::SetUpTestSuite()
{
    if (engineName().empty())
        return;
    const auto tagged = engine({"tag", workspaceImage(""), workspaceImage(presentNamespace())});
    ASSERT_TRUE(tagged.succeeded()) << "the workspace image is missing (scripts/workspace-image.sh): " << tagged.reason();
}

void EngineSuite::TearDownTestSuite()
{
    if (!engineName().empty())
        engine({"rmi", workspaceImage(presentNamespace())});
}

void EngineSuite::SetUp()
{
    if (engineName().empty())
        GTEST_SKIP() << "KESTROVA_TEST_CONTAINER_ENGINE is not set";
    engine({"rm", "-f", "gpu_workspace"});
}

void EngineSuite::TearDown()
{
    if (runner)
        runner->hostingStopped();
    runner.reset();
    if (!engineName().empty())
        engine({"rm", "-f", "gpu_workspace"});
}

std::string EngineSuite::presentNamespace() { return closedRegistry() + "/kestrova-test"; }
std::string EngineSuite::absentNamespace() { return closedRegistry() + "/kestrova-absent"; }

ContainerOptions EngineSuite::options(const std::string& imageNamespace)
{
    const auto hard = platform::hardLimits();
    auto limits = defaultContainerLimits(0, hard.openFiles, hard.processes);
    limits.memoryBytes = std::uint64_t{1} << 30;
    limits.processes = 256;
    limits.sharedMemoryBytes = std::uint64_t{256} << 20;
    limits.cpus = "1";
    return {.engine = engineName() == "podman" ? ContainerEngine::podman : ContainerEngine::docker,
        .imageNamespace = imageNamespace,
        .gpus = ContainerGPUs::none,
        .limits = limits};
}

platform::ChildResult EngineSuite::engine(const std::vector<std::string>& arguments)
{
    return platform::runChild(engineName(), arguments);
}

json EngineSuite::inspectWorkspace()
{
    const auto inspected = engine({"container", "inspect", "gpu_workspace"});
    if (!inspected.succeeded())
        return nullptr;
    const auto parsed = json::parse(inspected.output, nullptr, false);
    return parsed.is_array() && !parsed.empty() ? parsed.front() : json(nullptr);
}

void EngineSuite::startWorkspace(const ContainerOptions& chosen)
{
    runner = makeContainerRunner(chosen);
    runner->hostingStarted(activity);
    ASSERT_TRUE(runner->waitUntilPrepared({}));
    const auto started = runner->start(token, {});
    ASSERT_TRUE(started) << started.error().message;
    SteadyClock clock;
    ASSERT_TRUE(waitUntilWorkspaceAnswers(workspaceOrigin, token, {}, clock, 60s)) << "the notebook never answered";
}

struct Kernel::Channels {
    asio::io_context io;
    std::optional<websocket::stream<beast::tcp_stream>> ws;

    void open(const std::string& token, const std::string& kernel)
    {
        ws.emplace(io);
        beast::get_lowest_layer(*ws).connect({asio::ip::address_v4::loopback(), 8888});
        ws->set_option(websocket::stream_base::decorator([token](websocket::request_type& request) {
            request.set(beast::http::field::authorization, "token " + token);
        }));
        ws->handshake("127.0.0.1", "/api/kernels/" + kernel + "/channels");
        ws->text(true);
    }

    // The next message, or nothing once `deadline` passed (which closes the connection).
    std::optional<std::string> read(std::chrono::steady_clock::time_point deadline)
    {
        beast::get_lowest_layer(*ws).expires_at(deadline);
        beast::flat_buffer buffer;
        beast::error_code error;
        ws->async_read(buffer, [&error](beast::error_code e, std::size_t) { error = e; });
        io.restart();
        io.run();
        if (error)
            return std::nullopt;
        return beast::buffers_to_string(buffer.data());
    }
};

Kernel::Kernel(const std::string& token) : token_(token), channels_(std::make_unique<Channels>())
{
    const auto started = notebookCall(token_, "POST", "/api/kernels", R"({"name": "python3"})");
    if (started.status != 201)
        throw std::runtime_error("no kernel: " + started.body);
    id_ = json::parse(started.body).at("id");
    channels_->open(token_, id_);
}

Kernel::~Kernel() { notebookCall(token_, "DELETE", "/api/kernels/" + id_); }

std::string Kernel::run(const std::string& code, int seconds)
{
    static int sequence = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // A request that arrives while the server still opens the kernel's channels can be lost: it
    // is sent again, on a fresh connection, until the kernel takes it up.
    for (int attempt = 0; attempt < 5 && std::chrono::steady_clock::now() < deadline; ++attempt) {
        if (attempt > 0)
            channels_->open(token_, id_);
        const std::string id = "cell-" + std::to_string(++sequence);
        const json request = {{"header",
                                  {{"msg_id", id}, {"username", "renter"}, {"session", "engine-suite"},
                                      {"msg_type", "execute_request"}, {"version", "5.3"}}},
            {"parent_header", json::object()}, {"metadata", json::object()},
            {"content",
                {{"code", code}, {"silent", false}, {"store_history", false}, {"user_expressions", json::object()},
                    {"allow_stdin", false}, {"stop_on_error", true}}},
            {"buffers", json::array()}, {"channel", "shell"}};
        channels_->ws->write(asio::buffer(request.dump()));
        std::string printed;
        bool takenUp = false;
        // The reply (shell channel) may come before the cell's output (iopub); the kernel's idle
        // status follows all of its output.
        bool replied = false;
        bool idle = false;
        const auto patience = std::min(deadline, std::chrono::steady_clock::now() + 5s);
        while (const auto text = channels_->read(takenUp ? deadline : patience)) {
            const auto message = json::parse(*text, nullptr, false);
            if (!message.is_object() || message["parent_header"].value("msg_id", "") != id)
                continue;
            takenUp = true;
            const std::string type = message["header"].value("msg_type", "");
            if (type == "stream")
                printed += message["content"].value("text", "");
            else if (type == "error")
                printed += message["content"].value("ename", "") + ": " + message["content"].value("evalue", "");
            else if (type == "execute_reply")
                replied = true;
            else if (type == "status" && message["content"].value("execution_state", "") == "idle")
                idle = true;
            if (replied && idle)
                return printed;
        }
        if (takenUp)
            break;
    }
    return "<no reply>";
}

} // namespace kestrova::test
