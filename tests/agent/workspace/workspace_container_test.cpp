// The container runner's command lines, and its hosting start against the docker stand-in: the
// leftover of a killed program, the engine's failures and the image fetch. What only a real engine
// shows is in tests/engine.
#include "agent/workspace/workspace_container.hpp"
#include "tests/agent/workspace/recorded_activity.hpp"
#include "tests/support/stand_in_programs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrova {
namespace {

using Arguments = std::vector<std::string>;

// `needle` as consecutive arguments of `haystack`.
bool holds(const Arguments& haystack, const Arguments& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The notebook is published on loopback only: the relay is its one way in, not the LAN. The token
// travels in the engine's environment; the command line, which any local user can read, only names it.
TEST(WorkspaceContainer, StartKeepsTheTokenOffTheCommandLine)
{
    const auto launch = containerStart({.imageNamespace = "acme", .gpus = ContainerGPUs::none, .limits = {.processes = 100, .sharedMemoryBytes = 0}},
        "t0k3n", {{"PATH", "/usr/bin"}, {"JUPYTER_TOKEN", "stale"}});
    EXPECT_EQ(launch.program, "docker");
    const Arguments expected = {"run", "-d", "--rm", "--name", "gpu_workspace", "--label", "org.kestrova.workspace",
        "--cap-drop", "ALL", "--security-opt", "no-new-privileges", "--pids-limit", "100", "--network", "bridge", "-p",
        "127.0.0.1:8888:8888", "-e", "JUPYTER_TOKEN", "acme/gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04",
        "start-notebook.sh", "--NotebookApp.quit_button=False"};
    EXPECT_EQ(launch.arguments, expected);
    ASSERT_TRUE(launch.environment);
    EXPECT_EQ(*launch.environment, (platform::Environment{{"PATH", "/usr/bin"}, {"JUPYTER_TOKEN", "t0k3n"}}));
}

TEST(WorkspaceContainer, EngineGPUsAndLimitsOnTheCommandLine)
{
    const ContainerLimits limits{.memoryBytes = 1000, .processes = 300, .sharedMemoryBytes = 2000, .cpus = "1.5",
        .openFiles = 20000, .userProcesses = 9000};
    const struct {
        const char* name;
        ContainerOptions options;
        const char* program;
        std::vector<Arguments> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"docker asks for the GPUs by its own flag", {.engine = ContainerEngine::docker, .gpus = ContainerGPUs::all},
            "docker", {{"--gpus", "all"}}, {"--device"}},
        {"podman asks for the CDI device", {.engine = ContainerEngine::podman, .gpus = ContainerGPUs::all}, "podman",
            {{"--device", "nvidia.com/gpu=all"}}, {"--gpus"}},
        {"no GPU: neither", {.engine = ContainerEngine::podman, .gpus = ContainerGPUs::none}, "podman", {},
            {"--gpus", "--device"}},
        {"every limit set, swap none beyond memory", {.gpus = ContainerGPUs::none, .limits = limits}, "docker",
            {{"--memory", "1000b", "--memory-swap", "1000b"}, {"--pids-limit", "300"}, {"--shm-size", "2000b"},
                {"--cpus", "1.5"}, {"--ulimit", "nofile=20000:20000"}, {"--ulimit", "nproc=9000:9000"}},
            {}},
        {"unknown limits leave the engine's", {.gpus = ContainerGPUs::none, .limits = {.sharedMemoryBytes = 0}},
            "docker", {{"--pids-limit", "4096"}}, {"--memory", "--memory-swap", "--cpus", "--shm-size", "--ulimit"}},
    };
    for (const auto& c : cases) {
        const auto launch = containerStart(c.options, "t", {});
        EXPECT_EQ(launch.program, c.program) << c.name;
        for (const auto& wanted : c.present)
            EXPECT_TRUE(holds(launch.arguments, wanted)) << c.name << ": lacks " << wanted.front();
        for (const auto& unwanted : c.absent)
            EXPECT_FALSE(holds(launch.arguments, {unwanted})) << c.name << ": has " << unwanted;
        // Whatever else is asked, the fence and the loopback publish stay.
        EXPECT_TRUE(holds(launch.arguments, {"--cap-drop", "ALL"})) << c.name;
        EXPECT_TRUE(holds(launch.arguments, {"--security-opt", "no-new-privileges"})) << c.name;
        EXPECT_TRUE(holds(launch.arguments, {"-p", "127.0.0.1:8888:8888"})) << c.name;
        EXPECT_FALSE(holds(launch.arguments, {"-v"}) || holds(launch.arguments, {"--volume"})
            || holds(launch.arguments, {"--mount"}) || holds(launch.arguments, {"--privileged"}))
            << c.name;
    }
}

TEST(WorkspaceContainer, DefaultLimitsFollowTheMachine)
{
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    const struct {
        const char* name;
        std::uint64_t memory, hardFiles, hardProcesses;
        ContainerLimits expected;
    } cases[] = {
        {"a big machine: 90 %, shm 2 GiB, files capped at a million", 64 * gib, 4'000'000, 500'000,
            {.memoryBytes = 64 * gib / 10 * 9, .processes = 4096, .sharedMemoryBytes = 2 * gib, .openFiles = 1048576,
                .userProcesses = 500'000}},
        {"a small machine: shm a quarter of memory, files at the hard limit", 4 * gib, 20000, 96332,
            {.memoryBytes = 4 * gib / 10 * 9, .processes = 4096, .sharedMemoryBytes = gib, .openFiles = 20000,
                .userProcesses = 96332}},
        {"nothing known (another system): shm 2 GiB, the rest the engine's", 0, 0, 0,
            {.memoryBytes = 0, .processes = 4096, .sharedMemoryBytes = 2 * gib, .openFiles = 0, .userProcesses = 0}},
    };
    for (const auto& c : cases) {
        const auto limits = defaultContainerLimits(c.memory, c.hardFiles, c.hardProcesses);
        EXPECT_EQ(limits.memoryBytes, c.expected.memoryBytes) << c.name;
        EXPECT_EQ(limits.processes, c.expected.processes) << c.name;
        EXPECT_EQ(limits.sharedMemoryBytes, c.expected.sharedMemoryBytes) << c.name;
        EXPECT_EQ(limits.openFiles, c.expected.openFiles) << c.name;
        EXPECT_EQ(limits.userProcesses, c.expected.userProcesses) << c.name;
        EXPECT_TRUE(limits.cpus.empty()) << c.name;
    }
}

TEST(WorkspaceContainer, ImageWithAndWithoutNamespace)
{
    EXPECT_EQ(workspaceImage("acme"), "acme/gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04");
    EXPECT_EQ(workspaceImage("registry.example:5000/team"),
        "registry.example:5000/team/gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04");
    EXPECT_EQ(workspaceImage(""), "gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04");
}

// The hosting start's preparation: what it runs and what the host is told, one line at most.
TEST(WorkspaceContainer, HostingStartRemovesLeftoversAndFetchesTheImageOnlyWhenMissing)
{
    const Arguments list = {"docker", "ps", "--all", "--filter", "label=org.kestrova.workspace", "--format", "{{.Names}}"};
    const Arguments remove = {"docker", "rm", "-f", "gpu_workspace"};
    const Arguments inspect
        = {"docker", "image", "inspect", "--format", "{{.Id}}", "acme/gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04"};
    const Arguments pull = {"docker", "pull", "acme/gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04"};
    const struct {
        const char* name;
        bool installed;
        const char* listed; // docker-ps.names
        const char* listingFails; // docker-ps.exit
        bool imagePresent;
        bool pullFails;
        std::vector<Arguments> calls;
        std::vector<std::string> activity;
    } cases[] = {
        {"clean machine with the image: nothing removed, nothing fetched", true, nullptr, nullptr, true, false,
            {list, inspect}, {}},
        {"our leftover is removed", true, "other\ngpu_workspace\n", nullptr, true, false, {list, remove, inspect},
            {"Removed the workspace container an earlier run left behind"}},
        {"a similar name is not ours", true, "gpu_workspace_2\nmy-gpu_workspace\n", nullptr, true, false,
            {list, inspect}, {}},
        {"the image is missing: fetched", true, nullptr, nullptr, false, false, {list, inspect, pull}, {}},
        {"the registry cannot be reached: the host hears why", true, nullptr, nullptr, false, true,
            {list, inspect, pull},
            {"Workspace image acme/gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04 not fetched (exit status 1): no "
             "workspace can start until it is"}},
        {"the engine is not running", true, nullptr, "1", true, false, {list},
            {"Container engine \"docker\" not answering (exit status 1: Cannot connect to the daemon): no workspace "
             "can start until it runs"}},
        {"no engine at all", false, nullptr, nullptr, true, false, {},
            {"Container engine \"docker\" not found: no workspace can start until it is installed (apt-get install "
             "docker.io)"}},
    };
    for (const auto& c : cases) {
        test::StandInPrograms programs({"docker"});
        if (!c.installed)
            programs.uninstall("docker");
        if (c.listed)
            programs.setFile("docker-ps.names", c.listed);
        if (c.listingFails) {
            programs.setFile("docker-ps.exit", c.listingFails);
            programs.setFile("docker.stderr", "Cannot connect to the daemon\n");
        }
        if (c.imagePresent)
            programs.setFile("image-present", "test");
        if (c.pullFails)
            programs.setFile("docker-pull.exit", "1");
        test::RecordedActivity activity;
        auto runner = makeContainerRunner({.imageNamespace = "acme"});
        runner->hostingStarted(activity);
        ASSERT_TRUE(runner->waitUntilPrepared({})) << c.name;
        EXPECT_EQ(programs.callsOf("docker"), c.calls) << c.name;
        EXPECT_EQ(activity.texts(), c.activity) << c.name;
        runner->hostingStopped();
    }
}

// The install hint follows the chosen engine, not the default one.
TEST(WorkspaceContainer, AMissingPodmanNamesItsOwnPackage)
{
    const test::StandInPrograms nothingInstalled({});
    test::RecordedActivity activity;
    auto runner = makeContainerRunner({.engine = ContainerEngine::podman, .imageNamespace = "acme"});
    runner->hostingStarted(activity);
    ASSERT_TRUE(runner->waitUntilPrepared({}));
    EXPECT_EQ(activity.texts(),
        std::vector<std::string>{
            "Container engine \"podman\" not found: no workspace can start until it is installed (apt-get install "
            "podman)"});
    runner->hostingStopped();
}

// A rental arriving during the hosting start waits for the leftover's removal, or its start would
// fail on the name the leftover holds.
TEST(WorkspaceContainer, AStartWaitsForTheLeftoversRemoval)
{
    test::StandInPrograms programs({"docker"});
    programs.setFile("docker-ps.names", "gpu_workspace\n");
    programs.setFile("image-present", "test");
    programs.setFile("container", "left-behind");
    test::RecordedActivity activity;
    auto runner = makeContainerRunner({.imageNamespace = "acme"});
    runner->hostingStarted(activity);
    ASSERT_TRUE(runner->start("t0k3n", {}));
    const auto calls = programs.callsOf("docker");
    const auto removal = std::find(calls.begin(), calls.end(), Arguments{"docker", "rm", "-f", "gpu_workspace"});
    const auto start = std::find_if(calls.begin(), calls.end(), [](const auto& call) { return call[1] == "run"; });
    ASSERT_NE(removal, calls.end());
    ASSERT_NE(start, calls.end());
    EXPECT_LT(removal, start);
    runner->stop({});
    runner->hostingStopped();
}

} // namespace
} // namespace kestrova
