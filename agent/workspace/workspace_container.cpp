#include "agent/workspace/workspace_container.hpp"

#include "platform/child_process.hpp"
#include "platform/environment.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace kestrova {

namespace {
constexpr const char* containerName = "gpu_workspace";
constexpr const char* imageName = "gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04";

class ContainerRunner final : public WorkspaceRunner {
public:
    explicit ContainerRunner(std::string imageNamespace) : imageNamespace_(std::move(imageNamespace)) { }

    void hostingStarted() override
    {
        {
            std::lock_guard lock(mutex_);
            ++pullsRunning_;
        }
        std::jthread pull([this, arguments = imagePullArguments(imageNamespace_)](std::stop_token stop) {
            platform::runChild("docker", arguments, std::move(stop));
            {
                std::lock_guard lock(mutex_);
                --pullsRunning_;
            }
            pullEnded_.notify_all();
        });
        std::lock_guard lock(mutex_);
        // An earlier pull still running is cancelled and joined when `pull` goes, after the lock.
        std::swap(pull_, pull);
    }

    void hostingStopped() override
    {
        std::jthread pull;
        {
            std::lock_guard lock(mutex_);
            std::swap(pull_, pull);
        }
        // Leaving scope requests the stop, which kills the docker client, and joins.
    }

    Result<> start(const std::string& rentalToken, std::stop_token stop) override
    {
        const auto run
            = platform::runChild(containerStart(imageNamespace_, rentalToken, platform::processEnvironment()), stop);
        if (run.succeeded())
            return {};
        return failure("docker run: " + run.reason());
    }

    void stop(std::stop_token stop) override
    {
        platform::runChild("docker", containerStopArguments(), std::move(stop));
    }

    bool waitUntilPrepared(std::stop_token stop) override
    {
        std::unique_lock lock(mutex_);
        return pullEnded_.wait(lock, stop, [this] { return pullsRunning_ == 0; });
    }

    bool waitUntilEnded(std::stop_token stop) override
    {
        // `docker wait` returns once the container has stopped, at once when there is none.
        platform::runChild("docker", {"wait", containerName}, stop);
        return !stop.stop_requested();
    }

private:
    const std::string imageNamespace_;
    std::mutex mutex_; // guards pull_ and pullsRunning_; never held while a thread is joined
    std::condition_variable_any pullEnded_;
    int pullsRunning_ = 0;
    std::jthread pull_;
};

} // namespace

std::string workspaceImage(const std::string& imageNamespace)
{
    return imageNamespace.empty() ? std::string(imageName) : imageNamespace + "/" + imageName;
}

platform::ChildLaunch containerStart(
    const std::string& imageNamespace, const std::string& rentalToken, platform::Environment environment)
{
    // The notebook server reads its token from JUPYTER_TOKEN; naming the variable without a value
    // makes docker copy it from its own environment, where no other local user can read it.
    environment["JUPYTER_TOKEN"] = rentalToken;
    return {.program = "docker",
        .arguments = {"run", "-d", "--rm", "--gpus", "all", "--name", containerName, "-p", "127.0.0.1:8888:8888", "-e",
            "JUPYTER_TOKEN", workspaceImage(imageNamespace), "start-notebook.sh",
            // Its Quit button would end the workspace for good while the rental still runs.
            "--NotebookApp.quit_button=False"},
        .environment = std::move(environment)};
}

std::vector<std::string> containerStopArguments() { return {"stop", containerName}; }

std::vector<std::string> imagePullArguments(const std::string& imageNamespace)
{
    return {"pull", workspaceImage(imageNamespace)};
}

std::unique_ptr<WorkspaceRunner> makeContainerRunner(std::string imageNamespace)
{
    return std::make_unique<ContainerRunner>(std::move(imageNamespace));
}

} // namespace kestrova
