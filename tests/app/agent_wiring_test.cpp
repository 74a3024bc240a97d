// The agent's parts as the settings choose them: which tunnel runs, where the relay sends the
// workspace traffic, and that the address report reaches the agent's backend.
#include "app/agent_wiring.hpp"
#include "platform/machine_size.hpp"

#include "platform/user_folders.hpp"

#include "tests/support/eventually.hpp"
#include "tests/support/failure_text.hpp"
#include "tests/support/scripted_http_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace kestrova {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;
using test::RecordedRequest;
using test::ScriptedHttpServer;
using test::ScriptedReply;

constexpr const char* rentalToken = "rent/al+token";

class FakeAgent final : public AgentView {
public:
    explicit FakeAgent(std::string serverURL) : serverURL_(std::move(serverURL)) { }
    std::string ngrokToken() const override { return "2abcSECRETngrokTOKEN"; }
    backend::MarketplaceClient marketplace() const override { return backend::MarketplaceClient(serverURL_); }
    backend::MachineCredentials machine() const override { return {"machine-42", "machine-token-42"}; }
    void recordActivity(ActivityKind, std::string) const override { }

private:
    std::string serverURL_;
};

// One GET through the workspace address; the body of the answer, or the transport error.
std::string fetch(const std::string& origin, const std::string& target)
{
    const auto hostPort = origin.substr(std::string("http://").size());
    const auto colon = hostPort.rfind(':');
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    beast::error_code error;
    asio::connect(
        socket, asio::ip::tcp::resolver(io).resolve(hostPort.substr(0, colon), hostPort.substr(colon + 1)), error);
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "workspace.example");
    if (!error)
        http::write(socket, request, error);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    if (!error)
        http::read(socket, buffer, response, error);
    return error ? "error: " + error.message() : response.body();
}

TEST(AgentWiring, TheContainerFollowsTheSettings)
{
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    const auto machine = platform::physicalMemoryBytes();
    ASSERT_GT(machine, 0u);
    Settings defaults;
    Settings chosen;
    chosen.containerEngine = ContainerEngineKind::podman;
    chosen.containerGPUs = ContainerGPUsKind::none;
    chosen.workspaceMemory = "8g";
    chosen.workspaceProcesses = "512";
    chosen.workspaceSharedMemory = "512m";
    chosen.workspaceCPUs = "2.5";
    Settings share;
    share.workspaceMemory = "50%";
    const struct {
        const char* name;
        const Settings& settings;
        ContainerEngine engine;
        ContainerGPUs gpus;
        std::uint64_t memory, processes, sharedMemory;
        std::string cpus;
    } cases[] = {
        {"defaults: docker, every GPU, 90 % of memory", defaults, ContainerEngine::docker, ContainerGPUs::all,
            machine / 100 * 90, 4096, std::min(2 * gib, machine / 4), ""},
        {"every setting chosen", chosen, ContainerEngine::podman, ContainerGPUs::none, 8 * gib, 512, 512u << 20, "2.5"},
        {"a share of memory", share, ContainerEngine::docker, ContainerGPUs::all, machine / 100 * 50, 4096,
            std::min(2 * gib, machine / 4), ""},
    };
    for (const auto& c : cases) {
        const auto options = agentOptions(c.settings, {});
        EXPECT_EQ(options.container.engine, c.engine) << c.name;
        EXPECT_EQ(options.container.gpus, c.gpus) << c.name;
        EXPECT_EQ(options.container.limits.memoryBytes, c.memory) << c.name;
        EXPECT_EQ(options.container.limits.processes, c.processes) << c.name;
        EXPECT_EQ(options.container.limits.sharedMemoryBytes, c.sharedMemory) << c.name;
        EXPECT_EQ(options.container.limits.cpus, c.cpus) << c.name;
        // Never past what the runtime may grant from this process.
        const auto hard = platform::hardLimits();
        if (hard.openFiles) {
            EXPECT_LE(options.container.limits.openFiles, hard.openFiles) << c.name;
        }
        if (hard.processes) {
            EXPECT_LE(options.container.limits.userProcesses, hard.processes) << c.name;
        }
    }
}

TEST(AgentWiring, LocalTunnelReportsToTheAgentsBackendAndRelaysToTheTarget)
{
    ScriptedHttpServer notebook([](const RecordedRequest& request) { return ScriptedReply{.body = request.target}; });
    ScriptedHttpServer backend([](const RecordedRequest&) { return ScriptedReply{.body = R"({"success":true})"}; });
    Settings settings;
    settings.imageNamespace = "acme";
    settings.tunnel = TunnelKind::local;
    settings.localTunnelAddress = "127.0.0.2:0";
    settings.relayTarget = notebook.baseURL();

    AgentOptions options = agentOptions(settings, {});
    EXPECT_EQ(options.container.imageNamespace, "acme");
    ASSERT_NE(options.endpoints, nullptr);
    FakeAgent agent(backend.baseURL());
    auto endpoint = options.endpoints->start(agent, rentalToken);

    ASSERT_TRUE(backend.waitFor([](const auto& requests) { return !requests.empty(); }));
    const auto reports = backend.requests();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].method, "POST");
    EXPECT_EQ(reports[0].target, "/api/machines/set-url");
    const auto body = nlohmann::json::parse(reports[0].body, nullptr, false);
    EXPECT_EQ(body.value("machine_id", ""), "machine-42");
    EXPECT_NE(reports[0].headers.find("Authorization: Bearer machine-token-42\n"), std::string::npos)
        << "the report proves which agent sends it";
    const auto address = body.value("url", "");
    ASSERT_TRUE(address.starts_with("http://127.0.0.2:")) << "the local tunnel listens where the settings say";
    EXPECT_TRUE(address.ends_with("/?token=rent%2Fal%2Btoken")) << address;

    const auto origin = address.substr(0, address.find('/', std::string("http://").size()));
    EXPECT_EQ(fetch(origin, "/tree?x=1"), "/tree?x=1");
    endpoint->close();
    EXPECT_TRUE(fetch(origin, "/tree").starts_with("error: "));
}

// A program that records its arguments and then waits to be stopped, in place of the ngrok agent.
class RecordingProgram {
public:
    RecordingProgram()
        : folder_(std::filesystem::temp_directory_path() / ("kestrova-wiring-" + std::to_string(getpid())))
    {
        std::filesystem::create_directories(folder_);
        std::ofstream(program()) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << arguments().string() << ".part\"\nmv \""
                                 << arguments().string() << ".part\" \"" << arguments().string()
                                 << "\"\nexec sleep 60\n";
        std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
    }
    ~RecordingProgram() { std::filesystem::remove_all(folder_); }

    std::filesystem::path program() const { return folder_ / "tunnel-agent"; }
    std::filesystem::path arguments() const { return folder_ / "arguments"; }

private:
    std::filesystem::path folder_;
};

TEST(AgentWiring, NgrokTunnelRunsTheConfiguredAgentProgram)
{
    RecordingProgram ngrok;
    Settings settings;
    settings.tunnel = TunnelKind::ngrok;
    settings.ngrokPath = ngrok.program().string();
    auto options = agentOptions(settings, {});
    ASSERT_NE(options.endpoints, nullptr);
    FakeAgent agent(test::unreachableURL());
    auto endpoint = options.endpoints->start(agent, rentalToken);

    test::eventually([&] { return std::filesystem::exists(ngrok.arguments()); }, 10s);
    endpoint->close();
    std::ifstream recorded(ngrok.arguments());
    std::string first;
    std::getline(recorded, first);
    EXPECT_EQ(first, "start");
}

TEST(AgentWiring, TheLocalRunnerServesWhereTheRelayLooksFromTheDataFolder)
{
    Settings settings;
    EXPECT_EQ(agentOptions(settings, {}).workspace, nullptr) << "Docker is the agent's own default";

    const auto dataDir = std::filesystem::temp_directory_path() / ("kestrova-wiring-" + std::to_string(::getpid()));
    settings.workspaceRunner = WorkspaceRunnerKind::local;
    settings.dataDir = dataDir.string();
    settings.relayTarget = test::unreachableURL();
    auto options = agentOptions(settings, {});
    ASSERT_NE(options.workspace, nullptr);
    ASSERT_EQ(test::failureText(options.workspace->start("wiring-token", {})), "");
    ASSERT_TRUE(std::filesystem::exists(dataDir / "workspaces"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dataDir / "workspaces"), {}), 1);
    EXPECT_TRUE(test::eventually(
        [&] {
            return fetch(settings.relayTarget, "/api/status?token=wiring-token").find("started") != std::string::npos;
        },
        60s))
        << "no notebook server at " << settings.relayTarget;
    options.workspace->stop({});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dataDir / "workspaces"), {}), 0);
    std::filesystem::remove_all(dataDir);
}

TEST(AgentWiring, TheActivityLogGoesToTheInstancesFolder)
{
    Settings settings;
    settings.dataDir = "/instances/one";
    EXPECT_EQ(agentOptions(settings, {}).activityFolder, std::filesystem::path("/instances/one"));
    settings.dataDir.clear();
    EXPECT_EQ(agentOptions(settings, {{"XDG_DATA_HOME", "/home/u/data"}}).activityFolder,
        std::filesystem::path(platform::dataFolder({{"XDG_DATA_HOME", "/home/u/data"}})));
}

TEST(AgentWiring, TheOwnerPauseAndTheSpareWorkspaceFollowTheirSettings)
{
    Settings settings;
    EXPECT_TRUE(agentOptions(settings, {}).pauseForOwner);
    EXPECT_TRUE(agentOptions(settings, {}).warmWorkspace);
    settings.pauseForOwner = false;
    settings.warmWorkspace = false;
    EXPECT_FALSE(agentOptions(settings, {}).pauseForOwner);
    EXPECT_FALSE(agentOptions(settings, {}).warmWorkspace);
}

// The idle watch asks the notebook where the relay reaches it, with the rental token: only on this machine.
TEST(AgentWiring, TheNotebookIsAskedForItsActivityOnlyOnThisMachine)
{
    const struct {
        const char* relayTarget;
        const char* notebookOrigin;
    } cases[] = {
        {"http://127.0.0.1:8888", "http://127.0.0.1:8888"},
        {"http://localhost:9999/", "http://localhost:9999"},
        {"http://127.0.0.2:8888", "http://127.0.0.2:8888"},
        {"http://[::1]:8888", "http://[::1]:8888"},
        {"http://192.168.1.20:8888", ""},
        {"http://notebook.example:8888", ""},
        {"https://localhost:8888", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        Settings settings;
        settings.relayTarget = c.relayTarget;
        EXPECT_EQ(agentOptions(settings, {}).notebookOrigin, c.notebookOrigin) << c.relayTarget;
    }
}

TEST(AgentWiring, NoEndpointsWhenTheRelayTargetIsNotAnHttpOrigin)
{
    for (const char* target : {"https://localhost:8888", "localhost:8888", ""}) {
        Settings settings;
        settings.relayTarget = target;
        EXPECT_EQ(agentOptions(settings, {}).endpoints, nullptr) << target;
    }
}

} // namespace
} // namespace kestrova
