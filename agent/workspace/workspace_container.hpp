#pragma once
// The container that serves one rental's notebook: "gpu_workspace", port 8888, run by Docker or
// Podman (their command lines agree on everything used here but the GPU request). The renter's
// code runs on the owner's machine, so every container is fenced in: no capabilities, no new
// privileges, limits on processes, memory and CPU, its own network, no host folder.

#include "agent/workspace/workspace_runner.hpp"
#include "platform/child_process.hpp"

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace kestrova {

enum class ContainerEngine { docker, podman };
enum class ContainerGPUs { all, none };

// Zero (or empty): the engine's own default for that limit.
struct ContainerLimits {
    std::uint64_t memoryBytes = 0; // swap included: the container gets no swap beyond it
    std::uint64_t processes = 4096;
    std::uint64_t sharedMemoryBytes = std::uint64_t{2} << 30; // /dev/shm; data loaders need far more than 64 MB
    std::string cpus; // a CPU count such as "4" or "1.5"
    std::uint64_t openFiles = 0; // per process; at most this machine's hard limit
    std::uint64_t userProcesses = 0; // per user; at most this machine's hard limit
};

struct ContainerOptions {
    ContainerEngine engine = ContainerEngine::docker;
    std::string imageNamespace; // registry namespace of the image; empty: none
    ContainerGPUs gpus = ContainerGPUs::all;
    ContainerLimits limits;
};

// The defaults for a machine with `memoryBytes` of memory (0: unknown) and these hard limits:
// 90 % of memory, the smaller of 2 GiB and a quarter of memory for /dev/shm, 4096 processes.
ContainerLimits defaultContainerLimits(std::uint64_t memoryBytes, std::uint64_t hardOpenFiles, std::uint64_t hardProcesses);

// The label every workspace container carries: a leftover is removed only when it has it.
inline constexpr const char* workspaceLabel = "org.kestrova.workspace";

std::string engineProgram(ContainerEngine engine);

// "<namespace>/gpu-jupyter:<tag>", or just "gpu-jupyter:<tag>" when the namespace is empty.
std::string workspaceImage(const std::string& imageNamespace);

// The container start: `<engine> run` with `environment` plus the rental token, which reaches the
// notebook server through the environment, never the command line.
platform::ChildLaunch containerStart(
    const ContainerOptions& options, const std::string& rentalToken, platform::Environment environment);

// The engine runner. At each hosting start it removes a workspace container a killed program
// left behind, then fetches the image in the background when this machine lacks it, so that the
// first rental does not wait for the download; the end of hosting, or of the runner, cancels the
// fetch. Problems with the engine or the fetch are told to the host in one line each.
// waitUntilPrepared waits for that preparation.
std::unique_ptr<WorkspaceRunner> makeContainerRunner(ContainerOptions options);

} // namespace kestrova
