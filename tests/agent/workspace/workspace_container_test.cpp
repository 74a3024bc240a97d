#include "agent/workspace/workspace_container.hpp"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// The notebook is published on loopback only: the relay is its one way in, not the LAN. The token
// travels in docker's environment; the command line, which any local user can read, only names it.
TEST(WorkspaceContainer, StartKeepsTheTokenOffTheCommandLine)
{
    const auto launch = containerStart("acme", "t0k3n", {{"PATH", "/usr/bin"}, {"JUPYTER_TOKEN", "stale"}});
    EXPECT_EQ(launch.program, "docker");
    const std::vector<std::string> expected
        = {"run", "-d", "--rm", "--gpus", "all", "--name", "gpu_workspace", "-p", "127.0.0.1:8888:8888", "-e",
            "JUPYTER_TOKEN", "acme/gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04", "start-notebook.sh", "--NotebookApp.quit_button=False"};
    EXPECT_EQ(launch.arguments, expected);
    ASSERT_TRUE(launch.environment);
    EXPECT_EQ(*launch.environment, (platform::Environment{{"PATH", "/usr/bin"}, {"JUPYTER_TOKEN", "t0k3n"}}));
}

TEST(WorkspaceContainer, ImageWithAndWithoutNamespace)
{
    EXPECT_EQ(workspaceImage("acme"), "acme/gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04");
    EXPECT_EQ(workspaceImage("registry.example:5000/team"),
        "registry.example:5000/team/gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04");
    EXPECT_EQ(workspaceImage(""), "gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04");
}

TEST(WorkspaceContainer, StopAndPullArguments)
{
    EXPECT_EQ(containerStopArguments(), (std::vector<std::string>{"stop", "gpu_workspace"}));
    EXPECT_EQ(
        imagePullArguments("acme"), (std::vector<std::string>{"pull", "acme/gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04"}));
}

} // namespace
} // namespace kestrova
