#include "agent/workspace_container.hpp"

#include "platform/child_process.hpp"

namespace kestrova {

namespace {
constexpr const char* containerName = "gpu_workspace";
constexpr const char* imageName = "gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04";
} // namespace

std::string workspaceImage(const std::string& imageNamespace)
{
    return imageNamespace.empty() ? std::string(imageName) : imageNamespace + "/" + imageName;
}

std::vector<std::string> containerStartArguments(const std::string& imageNamespace, const std::string& rentalToken)
{
    return {"run", "-d", "--rm", "--gpus", "all", "--name", containerName, "-p", "127.0.0.1:8888:8888",
        workspaceImage(imageNamespace), "start-notebook.sh", "--NotebookApp.token=" + rentalToken};
}

std::vector<std::string> containerStopArguments() { return {"stop", containerName}; }

void startContainer(const std::string& imageNamespace, const std::string& rentalToken, std::stop_token stop)
{
    platform::runChild("docker", containerStartArguments(imageNamespace, rentalToken), std::move(stop));
}

void stopContainer(std::stop_token stop) { platform::runChild("docker", containerStopArguments(), std::move(stop)); }

} // namespace kestrova
