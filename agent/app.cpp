#include "agent/app.hpp"

#include "agent/activity/activity_log.hpp"
#include "agent/gpu/gpu_probe.hpp"
#include "agent/gpu/gpu_use.hpp"
#include "agent/activity/notebook_activity_reporter.hpp"
#include "agent/workspace/rental_token.hpp"
#include "agent/workspace/spare_workspace.hpp"
#include "agent/workspace/workspace_container.hpp"

#include "backend/marketplace_client.hpp"
#include "backend/registration_body.hpp"
#include "platform/stop_wait.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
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
} // namespace

class App::Impl {
public:
    Impl(App& self, std::string serverURL, std::string ngrokToken, AgentOptions options)
        : self_(self),
          ngrokToken_(std::move(ngrokToken)),
          client_(std::move(serverURL), backend::defaultIdleLimit, std::move(options.backendCAFile)),
          workspace_(options.workspace ? std::move(options.workspace)
                                       : makeContainerRunner(std::move(options.imageNamespace))),
          warmWorkspace_(options.warmWorkspace),
          pollInterval_(options.pollInterval),
          endpoints_(std::move(options.endpoints)),
          notebookOrigin_(std::move(options.notebookOrigin)),
          activityInterval_(options.activityInterval),
          spareAnswerLimit_(options.spareAnswerLimit),
          activity_({.folder = std::move(options.activityFolder)}),
          ownerPauseLimits_(options.ownerPause),
          gpuCheckInterval_(options.gpuCheckInterval),
          gpuQueryLimit_(options.gpuQueryLimit),
          pauseForOwner_(options.pauseForOwner)
    {
    }

    ~Impl()
    {
        std::vector<std::unique_ptr<Watcher>> watchers;
        std::unique_ptr<WorkspaceEndpoint> tunnel;
        std::unique_ptr<NotebookActivityReporter> reporter;
        {
            std::lock_guard lock(mutex_);
            watchers.swap(watchers_);
        }
        for (auto& watcher : watchers) {
            watcher->thread.request_stop();
            watcher->ownerThread.request_stop();
        }
        watchers.clear(); // joins
        closeSpare();
        {
            std::lock_guard lock(mutex_);
            tunnel = std::move(activeTunnel_);
            reporter = std::move(activityReporter_);
        }
        reporter.reset(); // joins
        if (tunnel)
            tunnel->close();
    }

    std::string checkHostState()
    {
        std::lock_guard lock(mutex_);
        return isHosting_ ? currentPrice_ : notHostingState;
    }

    bool isRented()
    {
        std::lock_guard lock(mutex_);
        return isRented_;
    }

    std::string startHosting(std::string hostId, std::string price)
    {
        {
            std::lock_guard lock(mutex_);
            // An overlapping call that is still registering counts as hosting: one registration.
            if (isHosting_ || registering_)
                return alreadyHostingText;
            if (!backend::isPlainPrice(price))
                return invalidPriceText;
            registering_ = true;
        }
        const GpuInfo gpu = probeGpu();
        const backend::RegistrationReply reply = client_.registerMachine({.hostId = std::move(hostId),
            .gpuName = gpu.name,
            .vramGb = gpu.vramGb,
            .hourlyRate = price,
            .driverVersion = gpu.versions.driver,
            .cudaVersion = gpu.versions.cuda});

        if (!reply.reached || !reply.machineID) {
            {
                std::lock_guard lock(mutex_);
                registering_ = false;
            }
            activity_.record(ActivityKind::registration,
                (reply.reached ? "Registration refused: " : "Could not reach the marketplace: ") + reply.reason);
            return reply.reached ? registrationFailedText : networkErrorText;
        }
        // Before the watcher exists, so that its events come after this one.
        activity_.record(ActivityKind::hosting, "Hosting started: " + gpu.name + " at ₹" + price + "/hr");
        workspace_->hostingStarted();
        // Before the watcher too: a rental it sees takes the spare instead of running beside one.
        auto spare = warmWorkspace_ ? std::make_shared<SpareWorkspace>(*workspace_, activity_,
                                          SpareOptions{.notebookOrigin = notebookOrigin_, .answerLimit = spareAnswerLimit_})
                                    : nullptr;
        std::vector<std::unique_ptr<Watcher>> finished; // joined after the lock is released
        {
            std::lock_guard lock(mutex_);
            registering_ = false;
            machineID_ = *reply.machineID;
            machineToken_ = reply.machineToken;
            isHosting_ = true;
            currentPrice_ = std::move(price);
            spare_ = std::move(spare);
            cancelFunc_ = std::stop_source();
            finished = startWatcher(cancelFunc_->get_token());
        }
        return startedText + gpu.name;
    }

    std::string stopHosting()
    {
        backend::MachineCredentials machine;
        std::optional<std::stop_source> cancel;
        {
            std::lock_guard lock(mutex_);
            if (!isHosting_)
                return notHostingText;
            machine = {machineID_, machineToken_};
            cancel = cancelFunc_;
        }
        if (!machine.id.empty())
            client_.removeMachine(machine);
        if (cancel)
            cancel->request_stop();
        workspace_->hostingStopped();
        if (isRented())
            releaseWorkspace({});
        closeSpare();
        activity_.record(ActivityKind::hosting, "Hosting stopped");
        std::lock_guard lock(mutex_);
        isHosting_ = false;
        isRented_ = false;
        isPaused_ = false;
        machineID_.clear();
        machineToken_.clear();
        currentPrice_.clear();
        return stoppedText;
    }

    void shutdown()
    {
        bool hosting = false;
        {
            std::lock_guard lock(mutex_);
            hosting = isHosting_;
        }
        if (hosting)
            stopHosting();
    }

    std::string hostActivity() const { return activity_.json(); }

    bool isPaused()
    {
        std::lock_guard lock(mutex_);
        return isPaused_;
    }
    bool pauseForOwner()
    {
        std::lock_guard lock(mutex_);
        return pauseForOwner_;
    }
    bool setPauseForOwner(bool on)
    {
        std::lock_guard lock(mutex_);
        return pauseForOwner_ = on;
    }
    void recordActivity(ActivityKind kind, std::string text) { activity_.record(kind, std::move(text)); }

    std::string ngrokToken() const { return ngrokToken_; }
    backend::MarketplaceClient marketplace() const { return client_; }
    backend::MachineCredentials machine() const
    {
        std::lock_guard lock(mutex_);
        return {machineID_, machineToken_};
    }

private:
    // The threads of one hosting period: the rental watcher and the look at the owner's GPU use.
    struct Watcher {
        std::atomic<int> running{2};
        std::jthread thread;
        std::jthread ownerThread;
    };

    // Called with mutex_ held. Returns the threads of earlier hosting periods that have ended,
    // for the caller to join once the lock is released.
    std::vector<std::unique_ptr<Watcher>> startWatcher(std::stop_token cancel)
    {
        std::vector<std::unique_ptr<Watcher>> finished;
        for (auto& watcher : watchers_)
            if (watcher->running.load() == 0)
                finished.push_back(std::move(watcher));
        std::erase(watchers_, nullptr);
        auto watcher = std::make_unique<Watcher>();
        watcher->thread = std::jthread([this, cancel, running = &watcher->running](std::stop_token abort) {
            pollRentalStatus(cancel, abort);
            running->fetch_sub(1);
        });
        watcher->ownerThread = std::jthread([this, cancel, running = &watcher->running](std::stop_token abort) {
            watchOwnerUse(cancel, abort);
            running->fetch_sub(1);
        });
        watchers_.push_back(std::move(watcher));
        return finished;
    }

    // `cancel` ends the hosting period; `abort` (the thread's own token) ends the process's use
    // of the agent and cuts short everything the watcher is blocked in.
    void pollRentalStatus(std::stop_token cancel, std::stop_token abort)
    {
        while (!cancel.stop_requested()) {
            // The fixed pause between polls; only destruction cuts it short.
            if (!platform::sleepFor(pollInterval_, abort))
                return;
            const auto status = client_.machineStatus(machine(), abort);
            if (abort.stop_requested())
                return;
            // A reply that arrives after hosting stopped belongs to a period that is over.
            if (!status || cancel.stop_requested())
                continue;
            if (*status == "rented" && !isRented())
                beginRental(cancel, abort);
            else if (*status == "available" && isRented())
                endRental(abort);
        }
    }

    // While listed, looks at the GPU every check interval and pauses or resumes the machine at the
    // marketplace as the owner's use of it says; a request the marketplace does not take is sent
    // again at the next look. A rental in progress (starting, running or ending) is the
    // workspace's own use.
    void watchOwnerUse(std::stop_token cancel, std::stop_token abort)
    {
        OwnerPause decision(ownerPauseLimits_);
        bool marketplacePaused = false;
        std::string lastRefusal;
        while (!cancel.stop_requested()) {
            if (!platform::sleepFor(gpuCheckInterval_, abort))
                return;
            bool wanted = false;
            if (pauseForOwner()) {
                // A rental that began or ended while nvidia-smi looked may own what it saw.
                const bool rentedBefore = rentalInProgress();
                const auto use = probeGpuUse(gpuQueryLimit_, abort);
                const bool rented = rentedBefore || rentalInProgress();
                wanted = decision.update(use, rented, OwnerPause::Clock::now());
            } else {
                decision = OwnerPause(ownerPauseLimits_);
            }
            if (abort.stop_requested())
                return;
            const auto listed = machine();
            if (wanted == marketplacePaused || cancel.stop_requested() || listed.id.empty())
                continue;
            const auto refusal = client_.pauseMachine(listed, wanted, abort);
            if (abort.stop_requested())
                return;
            if (refusal) {
                if (*refusal != lastRefusal)
                    activity_.record(ActivityKind::pause,
                        (wanted ? "Pause not taken by the marketplace: " : "Resume not taken by the marketplace: ")
                            + *refusal);
                lastRefusal = *refusal;
                continue;
            }
            lastRefusal.clear();
            marketplacePaused = wanted;
            {
                std::lock_guard lock(mutex_);
                // A stop in the meantime has cleared the flag for good.
                if (!cancel.stop_requested())
                    isPaused_ = wanted;
            }
            activity_.record(ActivityKind::pause,
                wanted ? "Paused while you use your GPU: renters cannot take this machine"
                       : "Resumed: your GPU is free again, renters can take this machine");
        }
    }

    bool rentalInProgress()
    {
        std::lock_guard lock(mutex_);
        return isRented_ || rentalStarting_;
    }

    void beginRental(const std::stop_token& cancel, const std::stop_token& abort)
    {
        {
            std::lock_guard lock(mutex_);
            rentalStarting_ = true;
        }
        struct Started {
            Impl& impl;
            ~Started()
            {
                std::lock_guard lock(impl.mutex_);
                impl.rentalStarting_ = false;
            }
        } started{*this};
        auto rentalToken = takeSpare(cancel, abort);
        if (abort.stop_requested())
            return;
        const bool spareTaken = rentalToken.has_value();
        activity_.record(ActivityKind::rental,
            spareTaken ? "Rented: the waiting spare workspace serves it" : "Rented: starting the workspace");
        if (!spareTaken)
            rentalToken = newRentalToken();
        if (!rentalToken) {
            activity_.record(ActivityKind::workspace, "Workspace not started: no random source for its token");
            return;
        }
        // The endpoint opens while the workspace starts: its address is reported only once the
        // notebook answers through it.
        std::unique_ptr<WorkspaceEndpoint> endpoint = endpoints_ ? endpoints_->start(self_, *rentalToken) : nullptr;
        if (!spareTaken) {
            const auto failure = [&] {
                const auto beating = heartbeat(cancel);
                return workspace_->start(*rentalToken, abort);
            }();
            if (abort.stop_requested()) {
                if (endpoint)
                    endpoint->close();
                return;
            }
            activity_.record(
                ActivityKind::workspace, failure ? "Workspace failed to start: " + *failure : "Workspace started");
        }
        // Hosting stopped while the workspace started: StopHosting saw no rental, so nothing
        // else would ever stop it.
        if (cancel.stop_requested()) {
            workspace_->stop(abort);
            if (endpoint)
                endpoint->close();
            return;
        }
        auto reporter = notebookOrigin_.empty()
            ? nullptr
            : std::make_unique<NotebookActivityReporter>(self_, notebookOrigin_, *rentalToken, activityInterval_);
        std::unique_ptr<WorkspaceEndpoint> replaced;
        bool stored = false;
        {
            std::lock_guard lock(mutex_);
            // Checked under the lock: either StopHosting (which fires the token before it looks
            // at isRented) sees this rental, or this check sees its token.
            if (!cancel.stop_requested()) {
                replaced = std::exchange(activeTunnel_, std::move(endpoint));
                std::swap(activityReporter_, reporter);
                isRented_ = true;
                stored = true;
            }
        }
        reporter.reset(); // an earlier rental's, or this one's when it was not stored
        if (replaced)
            replaced->close();
        if (!stored) {
            workspace_->stop(abort);
            if (endpoint)
                endpoint->close();
        }
    }

    std::optional<std::string> takeSpare(const std::stop_token& cancel, const std::stop_token& abort)
    {
        std::shared_ptr<SpareWorkspace> spare;
        {
            std::lock_guard lock(mutex_);
            spare = spare_;
        }
        if (!spare)
            return std::nullopt;
        const auto beating = heartbeat(cancel);
        return spare->take(abort);
    }

    // Hosting ends: no spare outlives it.
    void closeSpare()
    {
        std::shared_ptr<SpareWorkspace> spare;
        {
            std::lock_guard lock(mutex_);
            spare = std::move(spare_);
        }
        if (spare)
            spare->close();
    }

    // The backend hears from this host only through its polls, and ends the rental of a host that
    // falls silent: a container start that downloads the image for minutes, or a spare's launch
    // that a rental waits for, must not look like one. The polls go on beside it until the
    // returned thread goes; their answers are for the polls after it.
    std::jthread heartbeat(const std::stop_token& cancel)
    {
        return std::jthread([this, cancel, machine = machine()](std::stop_token started) {
            while (platform::sleepFor(pollInterval_, started) && !cancel.stop_requested())
                client_.machineStatus(machine, started);
        });
    }

    void endRental(const std::stop_token& abort)
    {
        activity_.record(ActivityKind::rental, "Rental ended");
        releaseWorkspace(abort);
        std::shared_ptr<SpareWorkspace> spare;
        {
            std::lock_guard lock(mutex_);
            isRented_ = false;
            spare = spare_;
        }
        if (spare)
            spare->resume();
    }

    // The activity reports stop first, then the workspace, then the endpoint, so renters never
    // reach a stale address.
    void releaseWorkspace(std::stop_token stop)
    {
        std::unique_ptr<NotebookActivityReporter> reporter;
        {
            std::lock_guard lock(mutex_);
            reporter = std::move(activityReporter_);
        }
        reporter.reset(); // joins
        workspace_->stop(std::move(stop));
        std::unique_ptr<WorkspaceEndpoint> tunnel;
        {
            std::lock_guard lock(mutex_);
            tunnel = std::move(activeTunnel_);
        }
        if (tunnel)
            tunnel->close();
        activity_.record(ActivityKind::workspace, "Workspace released");
    }

    App& self_;
    const std::string ngrokToken_;
    const backend::MarketplaceClient client_;
    const std::unique_ptr<WorkspaceRunner> workspace_;
    const bool warmWorkspace_;
    const std::chrono::milliseconds pollInterval_;
    const std::unique_ptr<WorkspaceEndpointFactory> endpoints_;
    const std::string notebookOrigin_;
    const std::chrono::milliseconds activityInterval_;
    const std::chrono::milliseconds spareAnswerLimit_;
    ActivityLog activity_; // thread-safe on its own
    const OwnerPauseLimits ownerPauseLimits_;
    const std::chrono::milliseconds gpuCheckInterval_;
    const std::chrono::milliseconds gpuQueryLimit_;

    mutable std::mutex mutex_; // guards everything below; never held across I/O or a wait
    std::string machineID_;
    std::string machineToken_; // proves this agent registered machineID_; never logged or shown
    bool isHosting_ = false;
    bool isRented_ = false;
    bool rentalStarting_ = false; // the watcher is starting a rental's workspace
    bool isPaused_ = false; // the marketplace took this machine's pause for its owner
    bool pauseForOwner_;
    std::string currentPrice_;
    std::unique_ptr<WorkspaceEndpoint> activeTunnel_;
    std::unique_ptr<NotebookActivityReporter> activityReporter_; // while rented, when notebookOrigin_ is set
    std::shared_ptr<SpareWorkspace> spare_; // while hosting, when warmWorkspace_ is set
    std::optional<std::stop_source> cancelFunc_;
    bool registering_ = false;
    std::vector<std::unique_ptr<Watcher>> watchers_;
};

App::App(std::string serverURL, std::string ngrokToken, AgentOptions options)
    : impl_(std::make_unique<Impl>(*this, std::move(serverURL), std::move(ngrokToken), std::move(options)))
{
}

App::~App() = default;

std::string App::CheckHostState() { return impl_->checkHostState(); }
bool App::IsRented() { return impl_->isRented(); }
std::string App::StartHosting(std::string hostId, std::string price)
{
    return impl_->startHosting(std::move(hostId), std::move(price));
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
