#include "agent/app.hpp"

#include "agent/activity/activity_log.hpp"
#include "agent/gpu/gpu_probe.hpp"
#include "agent/hosting_session.hpp"
#include "agent/machine_identity.hpp"
#include "agent/workspace/workspace_container.hpp"

#include "backend/marketplace_client.hpp"
#include "backend/registration_body.hpp"

#include <atomic>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

namespace kestrova {

namespace {
constexpr const char* alreadyHostingText = "⚠️ You are already hosting!";
constexpr const char* invalidPriceText = "❌ Invalid price: type the hourly rate as a plain number, such as 50 or 49.5.";
constexpr const char* networkErrorText = "❌ Network Error: Could not reach server.";
constexpr const char* registrationFailedText = "❌ Registration failed!";
constexpr const char* startedText = "✅ Hosting Started! Hardware: ";
constexpr const char* notHostingText = "⚠️ Not currently hosting.";
constexpr const char* stoppedText = "🛑 Hosting stopped successfully. Machine removed from marketplace.";
constexpr const char* notHostingState = "not_hosting";
constexpr const char* noGPUText = "No GPU detected (development)";
} // namespace

class App::Impl {
public:
    Impl(App& self, std::string serverURL, std::string ngrokToken, AgentOptions options)
        : ngrokToken_(std::move(ngrokToken)),
          client_(std::move(serverURL), backend::defaultIdleLimit, std::move(options.backendCAFile)),
          workspace_(
              options.workspace ? std::move(options.workspace) : makeContainerRunner(std::move(options.container))),
          endpoints_(std::move(options.endpoints)),
          clock_(std::move(options.clock)),
          activity_({.folder = std::move(options.activityFolder)}),
          pauseForOwner_(options.pauseForOwner),
          machineFile_(std::move(options.machineFile)),
          hostKey_(std::move(options.hostKey)),
          settings_{.warmWorkspace = options.warmWorkspace,
              .pollInterval = options.pollInterval,
              .statusWait = options.statusWait,
              .spare = {.notebookOrigin = options.notebookOrigin, .answerLimit = options.spareAnswerLimit},
              .notebookOrigin = std::move(options.notebookOrigin),
              .activityInterval = options.activityInterval,
              .ownerPause = {.limits = options.ownerPause,
                  .checkInterval = options.gpuCheckInterval,
                  .queryLimit = options.gpuQueryLimit}},
          services_{.client = client_,
              .runner = *workspace_,
              .endpoints = endpoints_.get(),
              .agent = self,
              .activity = activity_,
              .clock = *clock_,
              .pauseForOwner = pauseForOwner_,
              .settings = settings_}
    {
    }

    // The sessions end first, each joining its threads, while everything they use is still here
    // and the agent still answers what they ask.
    ~Impl()
    {
        std::vector<std::shared_ptr<HostingSession>> sessions;
        {
            std::lock_guard lock(mutex_);
            sessions = ended_;
            if (const auto* hosting = std::get_if<Hosting>(&state_))
                sessions.push_back(hosting->session);
        }
        for (const auto& session : sessions)
            session->end();
    }

    std::string checkHostState()
    {
        const auto session = hosting();
        return session ? session->price() : notHostingState;
    }

    bool isRented()
    {
        const auto session = hosting();
        return session && session->isRented();
    }

    std::string startHosting(std::string hostID, std::string price)
    {
        {
            std::lock_guard lock(mutex_);
            // An overlapping call that is still registering counts as hosting: one registration.
            if (!std::holds_alternative<Idle>(state_))
                return alreadyHostingText;
            if (!backend::isPlainPrice(price))
                return invalidPriceText;
            state_ = Registering{};
        }
        const GPUInfo gpu = probeGPU();
        const auto kept = machineFile_.empty() ? std::nullopt : readMachineIdentity(machineFile_);
        const auto registered = client_.registerMachine({.hostID = std::move(hostID),
            .gpuName = gpu.name,
            .vramGb = gpu.vramGB,
            .hourlyRate = price,
            .driverVersion = gpu.versions.driver,
            .cudaVersion = gpu.versions.cuda,
            .kept = kept,
            .hostKey = hostKey_});

        if (!registered) {
            {
                std::lock_guard lock(mutex_);
                state_ = Idle{};
            }
            const bool reached = registered.error().kind != ErrorKind::unavailable;
            activity_.record(ActivityKind::registration,
                (reached ? "Registration refused: " : "Could not reach the marketplace: ")
                    + registered.error().message);
            return reached ? registrationFailedText : networkErrorText;
        }
        // Only a development marketplace lists a machine without a GPU.
        const std::string hardware = gpu.name.empty() ? noGPUText : gpu.name;
        // Before the session's watchers exist, so that their events come after this one.
        activity_.record(ActivityKind::hosting, "Hosting started: " + hardware + " at ₹" + price + "/hr");
        keepIdentity(kept, *registered);
        auto session = std::make_shared<HostingSession>(services_, *registered, std::move(price));
        std::vector<std::shared_ptr<HostingSession>> finished; // joined after the lock is released
        {
            std::lock_guard lock(mutex_);
            // Under the lock: what the watchers ask of the agent finds this period.
            session->startWatching();
            state_ = Hosting{std::move(session)};
            // Earlier periods whose threads have returned.
            for (auto& ended : ended_)
                if (ended->finished())
                    finished.push_back(std::move(ended));
            std::erase(ended_, nullptr);
        }
        return startedText + hardware;
    }

    std::string stopHosting()
    {
        const auto session = hosting();
        if (!session)
            return notHostingText;
        session->stop();
        std::lock_guard lock(mutex_);
        if (const auto* current = std::get_if<Hosting>(&state_); current && current->session == session) {
            // Its watchers may still be finishing a request or a docker command.
            ended_.push_back(session);
            state_ = Idle{};
        }
        return stoppedText;
    }

    void shutdown()
    {
        if (hosting())
            stopHosting();
    }

    std::string hostActivity() const { return activity_.json(); }

    bool isPaused()
    {
        const auto session = hosting();
        return session && session->isPaused();
    }
    bool pauseForOwner() const { return pauseForOwner_.load(); }
    bool setPauseForOwner(bool on)
    {
        pauseForOwner_.store(on);
        return on;
    }
    void recordActivity(ActivityKind kind, std::string text) { activity_.record(kind, std::move(text)); }

    std::string ngrokToken() const { return ngrokToken_; }
    backend::MarketplaceClient marketplace() const { return client_; }
    backend::MachineCredentials machine() const
    {
        const auto session = hosting();
        return session ? session->machine() : backend::MachineCredentials{};
    }

private:
    struct Idle { };

    // A new machine's identity replaces the one kept; hosting goes on when it cannot be kept.
    void keepIdentity(
        const std::optional<backend::MachineCredentials>& kept, const backend::MachineCredentials& machine)
    {
        if (machineFile_.empty() || (kept && kept->id == machine.id && kept->token == machine.token))
            return;
        if (auto written = keepMachineIdentity(machineFile_, machine); !written)
            activity_.record(
                ActivityKind::hosting, "The machine's identity could not be kept: " + written.error().message);
    }

    struct Registering { }; // a StartHosting waits for the marketplace's answer
    struct Hosting {
        std::shared_ptr<HostingSession> session;
    };

    std::shared_ptr<HostingSession> hosting() const
    {
        std::lock_guard lock(mutex_);
        const auto* current = std::get_if<Hosting>(&state_);
        return current ? current->session : nullptr;
    }

    const std::string ngrokToken_;
    const backend::MarketplaceClient client_;
    const std::unique_ptr<WorkspaceRunner> workspace_;
    const std::unique_ptr<WorkspaceEndpointFactory> endpoints_;
    const std::shared_ptr<const Clock> clock_;
    ActivityLog activity_; // thread-safe on its own
    std::atomic<bool> pauseForOwner_;
    const std::filesystem::path machineFile_;
    const std::string hostKey_; // a secret: never logged
    const HostingSettings settings_;
    const HostingServices services_;

    mutable std::mutex mutex_; // guards what follows; never held across I/O or a wait
    std::variant<Idle, Registering, Hosting> state_;
    std::vector<std::shared_ptr<HostingSession>> ended_; // stopped periods whose threads may still run
};

App::App(std::string serverURL, std::string ngrokToken, AgentOptions options)
    : impl_(std::make_unique<Impl>(*this, std::move(serverURL), std::move(ngrokToken), std::move(options)))
{
}

App::~App() = default;

std::string App::CheckHostState() { return impl_->checkHostState(); }
bool App::IsRented() { return impl_->isRented(); }
std::string App::StartHosting(std::string hostID, std::string price)
{
    return impl_->startHosting(std::move(hostID), std::move(price));
}
std::string App::StopHosting() { return impl_->stopHosting(); }
std::string App::HostActivity() { return impl_->hostActivity(); }
bool App::IsPaused() { return impl_->isPaused(); }
bool App::PauseForOwner() { return impl_->pauseForOwner(); }
bool App::SetPauseForOwner(bool on) { return impl_->setPauseForOwner(on); }
void App::shutdown() { impl_->shutdown(); }
std::string App::ngrokToken() const { return impl_->ngrokToken(); }
backend::MarketplaceClient App::marketplace() const { return impl_->marketplace(); }
backend::MachineCredentials App::machine() const { return impl_->machine(); }
void App::recordActivity(ActivityKind kind, std::string text) const { impl_->recordActivity(kind, std::move(text)); }

} // namespace kestrova
