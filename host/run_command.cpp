#include "agent/app.hpp"
#include "agent/clock.hpp"
#include "app/agent_wiring.hpp"
#include "host/command_settings.hpp"
#include "host/host_state.hpp"
#include "platform/descriptor_limit.hpp"

#include <chrono>
#include <ctime>
#include <iostream>

namespace kestrova::host {
namespace {

using namespace std::chrono_literals;

// Listing is retried sooner at first (the marketplace restarting), then once a minute: a revoked
// key must not become a storm of refused registrations.
constexpr auto firstRetry = 5s;
constexpr auto slowestRetry = 60s;
constexpr auto statusInterval = 3s;
// How often the service asks whether the marketplace still lists the machine (an unlink removes it).
constexpr auto listingCheck = 60s;

std::string nowText()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc));
}

class Service {
public:
    Service(App& app, const CommandSettings& read, HostLinkRecord link) : app_(app), read_(read), link_(std::move(link))
    {
    }

    void run(std::stop_token stop)
    {
        auto retry = std::chrono::milliseconds(firstRetry);
        auto sinceCheck = std::chrono::milliseconds(0);
        while (!stop.stop_requested()) {
            if (app_.CheckHostState() == "not_hosting") {
                if (list()) {
                    retry = firstRetry;
                    sinceCheck = 0ms;
                } else if (!clock_.waitFor(retry, stop)) {
                    break;
                } else {
                    retry = std::min<std::chrono::milliseconds>(retry * 2, slowestRetry);
                }
                continue;
            }
            report();
            if (!clock_.waitFor(statusInterval, stop))
                break;
            sinceCheck += statusInterval;
            if (sinceCheck >= listingCheck) {
                sinceCheck = 0ms;
                checkStillListed();
            }
        }
        // Like Stop Hosting: off the market, the workspace stopped.
        if (app_.CheckHostState() != "not_hosting") {
            app_.StopHosting();
            logLine("Stopped: the machine was removed from the marketplace");
        }
        status_ = {.since = nowText()};
        (void)saveStatus(read_.state, status_);
    }

private:
    bool list()
    {
        const std::string result = app_.StartHosting(link_.ownerID, read_.settings.price);
        if (result.starts_with("✅")) {
            logLine("Listed at ₹" + read_.settings.price + "/hr as machine " + app_.machine().id);
            lastProblem_.clear();
            report();
            return true;
        }
        // One line per new refusal, however often it is retried.
        const std::string problem = "Not listed: " + result + " " + lastRegistrationLine();
        if (problem != lastProblem_)
            logLine(problem);
        lastProblem_ = problem;
        status_ = {.since = status_.listed ? nowText() : status_.since, .problem = problem};
        (void)saveStatus(read_.state, status_);
        return false;
    }

    // The agent's own account of the refusal, e.g. a key the marketplace no longer accepts.
    std::string lastRegistrationLine() const
    {
        const auto entries = nlohmann::json::parse(app_.HostActivity(), nullptr, false);
        if (entries.is_array()) {
            for (const auto& entry : entries) {
                if (entry.is_object() && entry.value("kind", "") == "registration")
                    return "(" + entry.value("text", "") + ")";
            }
        }
        return {};
    }

    void report()
    {
        ServiceStatus now{
            .listed = true, .rented = app_.IsRented(), .paused = app_.IsPaused(), .machineID = app_.machine().id};
        const bool changed = now.listed != status_.listed || now.rented != status_.rented
            || now.paused != status_.paused || now.machineID != status_.machineID;
        now.since = changed ? nowText() : status_.since;
        if (changed || !status_.problem.empty())
            (void)saveStatus(read_.state, now);
        status_ = now;
    }

    void checkStillListed()
    {
        const auto answer = app_.marketplace().machineStatus(app_.machine());
        // No answer says nothing; an answer without a status is the marketplace refusing the machine.
        if (answer || answer.error().kind == ErrorKind::unavailable)
            return;
        logLine("The marketplace no longer lists this machine (" + answer.error().message + "); stopping it");
        app_.StopHosting();
    }

    App& app_;
    const CommandSettings& read_;
    const HostLinkRecord link_;
    const SteadyClock clock_;
    ServiceStatus status_;
    std::string lastProblem_;
};

} // namespace

int runCommand(const CommandOptions& options, const platform::Environment& env, std::stop_token stop)
{
    auto read = readCommandSettings(options, env);
    if (!read)
        return 2;
    const auto missing = missingForRun(read->settings);
    for (const auto& line : missing)
        std::cerr << line << "\n";
    if (!missing.empty())
        return 2;
    auto link = loadLink(read->state);
    if (!link) {
        std::cerr << "Not linked: run kestrova-host link --marketplace URL first (no key in " << read->state.string()
                  << ")\n";
        return 1;
    }
    // Each relayed connection holds two descriptors; the relay's cap is sized from this limit.
    platform::raiseDescriptorLimit();
    const std::string marketplace = read->settings.marketplace.empty() ? link->marketplace : read->settings.marketplace;
    auto agent = agentSettings(read->settings, read->state);
    agent.serverURL = marketplace;
    AgentOptions agentOptionsValue = agentOptions(agent, env);
    agentOptionsValue.hostKey = link->hostKey;
    App app(marketplace, read->settings.ngrokToken, std::move(agentOptionsValue));
    logLine("Hosting for " + link->ownerID + " on " + marketplace);
    Service(app, *read, *std::move(link)).run(stop);
    return 0;
}

} // namespace kestrova::host
