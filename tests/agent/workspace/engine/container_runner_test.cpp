// The container runner's whole life against the real engine: what it prints, how it fails, what
// its `wait`, `stop` and `rm` really do, and the leftover of a program that was killed.
#include "tests/agent/workspace/engine/engine_fixture.hpp"

#include "agent/clock.hpp"
#include "agent/workspace/spare_workspace.hpp"
#include "agent/workspace/workspace_probe.hpp"
#include "platform/environment.hpp"
#include "platform/http_transfer.hpp"
#include "tests/support/eventually.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

// Every process command line on this machine that holds `text`.
std::vector<std::string> commandLinesWith(const std::string& text)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    }
    return found;
}

TEST_F(EngineSuite, ARentalsWorkspaceFromStartToRemoval)
{
    startWorkspace();
    EXPECT_EQ(activity.texts(), std::vector<std::string>{}) << "the image is here: nothing fetched, nothing to say";

    const auto workspace = inspectWorkspace();
    ASSERT_TRUE(workspace.is_object());
    // The token is in the container's environment and on no command line of this machine.
    const auto environment = workspace["Config"]["Env"];
    EXPECT_NE(std::find(environment.begin(), environment.end(), "JUPYTER_TOKEN=" + token), environment.end());
    EXPECT_EQ(commandLinesWith(token), std::vector<std::string>{});
    EXPECT_EQ(workspace["Config"]["Labels"].value(workspaceLabel, "<none>"), "") << "our label marks it";
    // Published on the host's loopback only.
    const auto bindings = workspace["HostConfig"]["PortBindings"];
    ASSERT_EQ(bindings.size(), 1u) << bindings.dump();
    for (const auto& binding : bindings.begin().value())
        EXPECT_EQ(binding.value("HostIp", ""), "127.0.0.1") << bindings.dump();
    EXPECT_TRUE(workspace["Mounts"].empty()) << "a host folder is mounted: " << workspace["Mounts"].dump();
    EXPECT_NE(workspace["HostConfig"].value("NetworkMode", ""), "host");
    EXPECT_FALSE(workspaceAnswers(workspaceOrigin, "another-token", {})) << "the notebook lets another token in";
    // New -> Terminal: the page's terminal library is the working one, not Debian's stub, and the
    // server opens the renter's shell.
    const auto xterm = platform::transfer({.url = std::string(workspaceOrigin) + "/static/components/xterm.js/index.js",
        .timeout = 10s,
        .bypassProxy = true});
    EXPECT_EQ(xterm.status, 200);
    EXPECT_GT(xterm.body.size(), 100'000u) << "the stub is served";
    EXPECT_NE(xterm.body.find("applyAddon"), std::string::npos);
    const auto terminal = platform::transfer({.method = "POST",
        .url = std::string(workspaceOrigin) + "/api/terminals",
        .authorization = "token " + token,
        .timeout = 10s,
        .bypassProxy = true});
    EXPECT_EQ(terminal.status, 200) << terminal.body;

    // A stop leaves nothing: the name is free at once for the next rental.
    std::promise<bool> ended;
    std::jthread watcher([&] { ended.set_value(runner->waitUntilEnded({})); });
    runner->stop({});
    EXPECT_FALSE(workspaceExists());
    auto seen = ended.get_future();
    ASSERT_EQ(seen.wait_for(30s), std::future_status::ready) << "wait did not see the stop";
    EXPECT_TRUE(seen.get());
    ASSERT_TRUE(runner->start(token, {}));
    EXPECT_TRUE(workspaceExists());
}

TEST_F(EngineSuite, WaitSeesTheContainerDie)
{
    startWorkspace();
    std::promise<bool> ended;
    std::jthread watcher([&] { ended.set_value(runner->waitUntilEnded({})); });
    auto seen = ended.get_future();
    EXPECT_EQ(seen.wait_for(2s), std::future_status::timeout) << "wait returned while the container runs";
    ASSERT_TRUE(engine({"kill", "gpu_workspace"}).succeeded());
    ASSERT_EQ(seen.wait_for(30s), std::future_status::ready) << "wait did not see the container die";
    EXPECT_TRUE(seen.get());
    // With no container at all, the wait returns at once; a stop request ends a wait that blocks.
    EXPECT_TRUE(eventually([&] { return !workspaceExists(); }, 30s));
    EXPECT_TRUE(runner->waitUntilEnded({}));
}

TEST_F(EngineSuite, TheLeftoverOfAKilledProgramIsRemovedAndOnlyOurs)
{
    // What a program killed with SIGKILL leaves: its container, started as the runner starts it, running on.
    const auto launch = containerStart(options(), token, platform::processEnvironment());
    ASSERT_TRUE(platform::runChild(launch).succeeded());
    ASSERT_TRUE(workspaceExists());
    runner = makeContainerRunner(options());
    runner->hostingStarted(activity);
    ASSERT_TRUE(runner->waitUntilPrepared({}));
    EXPECT_EQ(activity.texts(), std::vector<std::string>{"Removed the workspace container an earlier run left behind"});
    EXPECT_FALSE(workspaceExists());
    runner->hostingStopped();

    // A container of that name without our label belongs to someone else: it stays, and the start
    // says why it cannot run.
    ASSERT_TRUE(engine({"run", "-d", "--name", "gpu_workspace", "--cap-drop", "ALL",
                           "--ulimit", "nofile=1024:1024", "--ulimit", "nproc=1024:1024",
                           workspaceImage(presentNamespace()), "sleep", "300"})
                    .succeeded());
    RecordedActivity later;
    runner->hostingStarted(later);
    ASSERT_TRUE(runner->waitUntilPrepared({}));
    EXPECT_EQ(later.texts(), std::vector<std::string>{});
    EXPECT_TRUE(workspaceExists());
    const auto started = runner->start(token, {});
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().message.find("gpu_workspace"), std::string::npos) << started.error().message;
}

TEST_F(EngineSuite, AnImageThatCannotBeFetchedIsToldAndNoWorkspaceStarts)
{
    runner = makeContainerRunner(options(absentNamespace()));
    runner->hostingStarted(activity);
    ASSERT_TRUE(runner->waitUntilPrepared({}));
    const auto texts = activity.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].starts_with("Workspace image " + workspaceImage(absentNamespace()) + " not fetched (exit status"))
        << texts[0];
    EXPECT_TRUE(texts[0].ends_with("): no workspace can start until it is")) << texts[0];
    const auto started = runner->start(token, {});
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().message.starts_with("podman run: exit status") || started.error().message.starts_with("docker run: exit status"))
        << started.error().message;
    EXPECT_FALSE(workspaceExists());
}

// A runtime that refuses the container's limits (more open files than this machine grants)
// fails the start with the engine's reason, and leaves nothing running.
TEST_F(EngineSuite, AContainerTheRuntimeRefusesIsNotLeftBehind)
{
    auto refused = options();
    refused.limits.openFiles = platform::hardLimits().openFiles + 1;
    if (platform::hardLimits().openFiles == 0)
        GTEST_SKIP() << "no hard limit on open files here";
    runner = makeContainerRunner(refused);
    runner->hostingStarted(activity);
    ASSERT_TRUE(runner->waitUntilPrepared({}));
    const auto started = runner->start(token, {});
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().message.find("exit status"), std::string::npos) << started.error().message;
    SteadyClock clock;
    EXPECT_FALSE(waitUntilWorkspaceAnswers(workspaceOrigin, token, {}, clock, 2s));
    runner->stop({});
    EXPECT_FALSE(workspaceExists());
}

// A container that dies at once (its notebook killed by a memory limit it cannot start within)
// is never taken for a waiting spare; the spare is tried again, each time after a longer pause.
TEST_F(EngineSuite, ASpareThatDiesAtOnceIsReplacedWithBackOff)
{
    auto starved = options();
    starved.limits.memoryBytes = 8u << 20;
    runner = makeContainerRunner(starved);
    runner->hostingStarted(activity);
    SteadyClock clock;
    const auto ended = [this] {
        const auto texts = activity.texts();
        return std::count(texts.begin(), texts.end(), "Spare workspace ended; starting another");
    };
    {
        SpareWorkspace spare(*runner, activity, clock, {.notebookOrigin = workspaceOrigin, .answerLimit = 60s});
        EXPECT_TRUE(eventually([&] { return ended() >= 3; }, 120s))
            << "the dead spare was not replaced: " << testing::PrintToString(activity.texts());
        // Pauses of 0.5, 1, 2, 4 s ... between tries: a handful in 8 s, not one after another.
        const auto before = ended();
        std::this_thread::sleep_for(8s);
        EXPECT_LE(ended() - before, 3);
    }
    const auto texts = activity.texts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const auto& text) { return text.starts_with("Spare workspace ready"); }), 0);
    EXPECT_FALSE(workspaceExists()) << "the spare outlived its keeper";
}

} // namespace
} // namespace kestrova::test
