#pragma once
// The Docker container that serves one rental's notebook: "gpu_workspace", port 8888.

#include <stop_token>
#include <string>
#include <vector>

namespace kestrova {

// "<namespace>/gpu-jupyter:<tag>", or just "gpu-jupyter:<tag>" when the namespace is empty.
std::string workspaceImage(const std::string& imageNamespace);

// Arguments after "docker" for the start and the stop command.
std::vector<std::string> containerStartArguments(const std::string& imageNamespace, const std::string& rentalToken);
std::vector<std::string> containerStopArguments();

// Run the command and wait for it; the outcome is ignored by design (the rental state follows
// the backend, not Docker). A stop request kills the docker client.
void startContainer(const std::string& imageNamespace, const std::string& rentalToken, std::stop_token stop = {});
void stopContainer(std::stop_token stop = {});

} // namespace kestrova
