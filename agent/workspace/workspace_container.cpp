#include "agent/workspace/workspace_container.hpp"

#include "platform/child_process.hpp"
#include "platform/environment.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

namespace kestrova {

namespace {
constexpr const char* containerName = "gpu_workspace";
constexpr const char* imageName = "gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04";
constexpr std::uint64_t gibibyte = std::uint64_t{1} << 30;
// More open files than a notebook ever needs; engines default to this or to more than a machine allows.
constexpr std::uint64_t openFilesWanted = 1048576;

// The Debian package that brings the engine, which the host is told to install when it is missing.
const char* enginePackage(ContainerEngine engine) { return engine == ContainerEngine::podman ? "podman" : "docker.io"; }

std::vector<std::string> gpuArguments(const ContainerOptions& options)
{
    if (options.gpus == ContainerGPUs::none)
        return {};
    // Podman reaches the GPUs through the CDI specification the NVIDIA toolkit writes.
    if (options.engine == ContainerEngine::podman)
        return {"--device", "nvidia.com/gpu=all"};
    return {"--gpus", "all"};
}

std::vector<std::string> limitArguments(const ContainerLimits& limits)
{
    std::vector<std::string> arguments{// Nothing the notebook does needs a capability or a setuid program.
        "--cap-drop", "ALL", "--security-opt", "no-new-privileges", "--pids-limit", std::to_string(limits.processes)};
    if (limits.memoryBytes) {
        const auto bytes = std::to_string(limits.memoryBytes) + "b";
        arguments.insert(arguments.end(), {"--memory", bytes, "--memory-swap", bytes});
    }
    if (!limits.cpus.empty())
        arguments.insert(arguments.end(), {"--cpus", limits.cpus});
    if (limits.sharedMemoryBytes)
        arguments.insert(arguments.end(), {"--shm-size", std::to_string(limits.sharedMemoryBytes) + "b"});
    // Asking for more than the hard limit makes the runtime refuse to start the container.
    if (limits.openFiles) {
        const auto n = std::to_string(limits.openFiles);
        arguments.insert(arguments.end(), {"--ulimit", "nofile=" + n + ":" + n});
    }
    if (limits.userProcesses) {
        const auto n = std::to_string(limits.userProcesses);
        arguments.insert(arguments.end(), {"--ulimit", "nproc=" + n + ":" + n});
    }
    return arguments;
}

class ContainerRunner final : public WorkspaceRunner {
public:
    explicit ContainerRunner(ContainerOptions options)
        : options_(std::move(options)), engine_(engineProgram(options_.engine))
    {
    }

    void hostingStarted(ActivitySink& activity) override
    {
        {
            std::lock_guard lock(mutex_);
            ++preparing_;
            ++removing_;
        }
        std::jthread preparation([this, &activity](std::stop_token stop) {
            const bool engineAnswers = removeLeftover(activity, stop);
            finish(removing_);
            if (engineAnswers)
                fetchImage(activity, stop);
            finish(preparing_);
        });
        std::lock_guard lock(mutex_);
        // An earlier preparation still running is cancelled and joined when `preparation` goes, after the lock.
        std::swap(preparation_, preparation);
    }

    void hostingStopped() override
    {
        std::jthread preparation;
        {
            std::lock_guard lock(mutex_);
            std::swap(preparation_, preparation);
        }
        // Leaving scope requests the stop, which kills the engine's client, and joins.
    }

    Result<> start(const std::string& rentalToken, std::stop_token stop) override
    {
        {
            // A leftover still being removed would hold the container's name.
            std::unique_lock lock(mutex_);
            if (!prepared_.wait(lock, stop, [this] { return removing_ == 0; }))
                return Error{ErrorKind::stopped, "stopped"};
        }
        const auto run
            = platform::runChild(containerStart(options_, rentalToken, platform::processEnvironment()), stop);
        if (run.succeeded())
            return {};
        return failure(engine_ + " run: " + run.reason());
    }

    void stop(std::stop_token stop) override
    {
        platform::runChild(engine_, {"stop", containerName}, stop);
        // Started with --rm, a stopped container is removed by the engine in the background; removed
        // here and now, its name is free for the next start.
        platform::runChild(engine_, {"rm", "-f", containerName}, std::move(stop));
    }

    bool waitUntilPrepared(std::stop_token stop) override
    {
        std::unique_lock lock(mutex_);
        return prepared_.wait(lock, stop, [this] { return preparing_ == 0; });
    }

    bool waitUntilEnded(std::stop_token stop) override
    {
        // `wait` returns once the container has stopped, at once when there is none.
        platform::runChild(engine_, {"wait", containerName}, stop);
        return !stop.stop_requested();
    }

private:
    void finish(int& running)
    {
        {
            std::lock_guard lock(mutex_);
            --running;
        }
        prepared_.notify_all();
    }

    // False when the engine cannot be used, which the host is told.
    bool removeLeftover(ActivitySink& activity, const std::stop_token& stop)
    {
        const auto listed = platform::runChild(
            engine_, {"ps", "--all", "--filter", std::string("label=") + workspaceLabel, "--format", "{{.Names}}"}, stop);
        if (stop.stop_requested())
            return false;
        if (!listed.started) {
            activity.record(ActivityKind::workspace,
                "Container engine \"" + engine_ + "\" not found: no workspace can start until it is installed "
                    + "(apt-get install " + enginePackage(options_.engine) + ")");
            return false;
        }
        if (!listed.succeeded()) {
            activity.record(ActivityKind::workspace,
                "Container engine \"" + engine_ + "\" not answering (" + listed.reason()
                    + "): no workspace can start until it runs");
            return false;
        }
        if (!listsName(listed.output, containerName))
            return true;
        const auto removed = platform::runChild(engine_, {"rm", "-f", containerName}, stop);
        if (!stop.stop_requested())
            activity.record(ActivityKind::workspace,
                removed.succeeded() ? "Removed the workspace container an earlier run left behind"
                                    : "Workspace container of an earlier run not removed: " + removed.reason());
        return true;
    }

    void fetchImage(ActivitySink& activity, const std::stop_token& stop)
    {
        // The tag names one build of the image: one already here is the one wanted, and nothing is fetched.
        const auto image = workspaceImage(options_.imageNamespace);
        if (platform::runChild(engine_, {"image", "inspect", "--format", "{{.Id}}", image}, stop).succeeded())
            return;
        const auto pulled = platform::runChild(engine_, {"pull", image}, stop);
        if (!stop.stop_requested() && !pulled.succeeded())
            activity.record(ActivityKind::workspace,
                "Workspace image " + image + " not fetched (" + pulled.reason() + "): no workspace can start until it is");
    }

    static bool listsName(const std::string& output, const std::string& name)
    {
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line == name)
                return true;
        }
        return false;
    }

    const ContainerOptions options_;
    const std::string engine_;
    std::mutex mutex_; // guards what follows; never held while a thread is joined
    std::condition_variable_any prepared_;
    int preparing_ = 0; // preparations under way
    int removing_ = 0; // of them, those still looking for a leftover
    std::jthread preparation_;
};

} // namespace

ContainerLimits defaultContainerLimits(std::uint64_t memoryBytes, std::uint64_t hardOpenFiles, std::uint64_t hardProcesses)
{
    ContainerLimits limits;
    limits.memoryBytes = memoryBytes / 10 * 9;
    if (memoryBytes)
        limits.sharedMemoryBytes = std::min(2 * gibibyte, memoryBytes / 4);
    limits.openFiles = hardOpenFiles ? std::min(hardOpenFiles, openFilesWanted) : 0;
    limits.userProcesses = hardProcesses;
    return limits;
}

std::string engineProgram(ContainerEngine engine) { return engine == ContainerEngine::podman ? "podman" : "docker"; }

std::string workspaceImage(const std::string& imageNamespace)
{
    return imageNamespace.empty() ? std::string(imageName) : imageNamespace + "/" + imageName;
}

platform::ChildLaunch containerStart(
    const ContainerOptions& options, const std::string& rentalToken, platform::Environment environment)
{
    // The notebook server reads its token from JUPYTER_TOKEN; naming the variable without a value
    // makes the engine copy it from its own environment, where no other local user can read it.
    environment["JUPYTER_TOKEN"] = rentalToken;
    std::vector<std::string> arguments{"run", "-d", "--rm", "--name", containerName, "--label", workspaceLabel};
    const auto gpus = gpuArguments(options);
    arguments.insert(arguments.end(), gpus.begin(), gpus.end());
    const auto limits = limitArguments(options.limits);
    arguments.insert(arguments.end(), limits.begin(), limits.end());
    // Its own network, reached only through the host's loopback: the relay is the one way in.
    arguments.insert(arguments.end(),
        {"--network", "bridge", "-p", "127.0.0.1:8888:8888", "-e", "JUPYTER_TOKEN", workspaceImage(options.imageNamespace),
            "start-notebook.sh",
            // Its Quit button would end the workspace for good while the rental still runs.
            "--NotebookApp.quit_button=False"});
    return {.program = engineProgram(options.engine), .arguments = std::move(arguments), .environment = std::move(environment)};
}

std::unique_ptr<WorkspaceRunner> makeContainerRunner(ContainerOptions options)
{
    return std::make_unique<ContainerRunner>(std::move(options));
}

} // namespace kestrova
