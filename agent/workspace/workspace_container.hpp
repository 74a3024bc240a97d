#pragma once
// The Docker container that serves one rental's notebook: "gpu_workspace", port 8888.

#include "agent/workspace/workspace_runner.hpp"
#include "platform/child_process.hpp"

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace kestrova {

// "<namespace>/gpu-jupyter:<tag>", or just "gpu-jupyter:<tag>" when the namespace is empty.
std::string workspaceImage(const std::string& imageNamespace);

// The container start: `docker run` with `environment` plus the rental token, which reaches the
// notebook server through the environment, never the command line.
platform::ChildLaunch containerStart(
    const std::string& imageNamespace, const std::string& rentalToken, platform::Environment environment);
// Arguments after "docker" for the stop and the image pull commands.
std::vector<std::string> containerStopArguments();
std::vector<std::string> imagePullArguments(const std::string& imageNamespace);

// The docker runner: `docker run` and `docker stop`, waited for (a stop request kills the docker
// client). While hosting, the image is pulled in the background, so that the first rental does
// not wait for the download; the end of hosting, or of the runner, cancels the pull.
// waitUntilPrepared waits for the pulls under way.
std::unique_ptr<WorkspaceRunner> makeContainerRunner(std::string imageNamespace);

} // namespace kestrova
