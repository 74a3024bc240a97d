#pragma once
// The host agent: this machine's state as a marketplace host. One per process.
// Every public operation is thread-safe and returns promptly: the field mutex is held only
// while fields are read or written, never across a request, a child process or a wait.

#include "agent/clock.hpp"
#include "agent/endpoint/workspace_endpoint.hpp"
#include "agent/gpu/gpu_use.hpp"
#include "agent/gpu/owner_pause.hpp"
#include "agent/workspace/workspace_container.hpp"
#include "agent/workspace/workspace_runner.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace kestrova {

struct AgentOptions {
    ContainerOptions container; // the engine's workspace container
    std::unique_ptr<WorkspaceRunner> workspace; // null: the container of `container`
    std::unique_ptr<WorkspaceEndpointFactory> endpoints; // null: no public endpoint per rental
    // While listed and not rented, keep a spare workspace started and waiting, for the next rental.
    bool warmWorkspace = true;
    std::chrono::milliseconds pollInterval{std::chrono::seconds(3)}; // pause between status polls
    // How long a status poll asks the backend to hold it until a rental starts or ends; zero: no wait.
    std::chrono::seconds statusWait{20};
    std::filesystem::path activityFolder; // where the activity log file goes; empty: memory only
    // Where the machine's identity is kept, so that each hosting period lists the same machine;
    // empty: every period registers a new one.
    std::filesystem::path machineFile;
    // A linked server's key, sent with each registration; empty: the host id given to StartHosting
    // names the host. A secret.
    std::string hostKey;
    bool pauseForOwner = true; // step aside while the owner uses the GPU; the page may change it
    OwnerPauseLimits ownerPause; // when the owner counts as using the GPU, and as done with it
    std::chrono::milliseconds gpuCheckInterval{std::chrono::seconds(5)}; // between looks at the GPU while listed
    std::chrono::milliseconds gpuQueryLimit{gpuUseQueryLimit}; // a hung nvidia-smi is given up after this
    std::string backendCAFile; // authorities for an https backend instead of the system's; see MarketplaceClient
    // The rental's notebook server as this machine reaches it (a loopback http origin), asked for its
    // activity every activityInterval while rented, and whether a spare answers; empty: no activity
    // is reported, and a spare counts as waiting once launched.
    std::string notebookOrigin;
    std::chrono::milliseconds activityInterval{std::chrono::minutes(1)};
    std::chrono::milliseconds spareAnswerLimit{std::chrono::minutes(2)}; // a spare silent this long is replaced
    std::shared_ptr<const Clock> clock = std::make_shared<SteadyClock>(); // what the agent's waits and times follow
};

class App final : public AgentView {
public:
    App(std::string serverURL, std::string ngrokToken, AgentOptions options = {});
    // Ends every hosting session: aborts its watchers' requests, waits and child processes, joins
    // them and closes an endpoint still open; sends nothing to the backend (that is shutdown's job).
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Operations the page can call.
    std::string CheckHostState();
    bool IsRented();
    std::string StartHosting(std::string hostID, std::string price);
    std::string StopHosting();
    // The recent events of hosting, newest first, as a JSON array of {time, kind, text}.
    std::string HostActivity();
    // The machine is off the market while its owner uses the GPU.
    bool IsPaused();
    // Whether hosting steps aside for the owner's own use of the GPU; setting it gives the new value.
    // Turned off while paused, the machine is resumed at the next look at the GPU.
    bool PauseForOwner();
    bool SetPauseForOwner(bool on);

    // The shell's shut-down hook: stops hosting when it is active.
    void shutdown();

    // AgentView
    std::string ngrokToken() const override;
    backend::MarketplaceClient marketplace() const override;
    backend::MachineCredentials machine() const override;
    void recordActivity(ActivityKind kind, std::string text) const override;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kestrova
