#pragma once
// The host agent driven as the page drives it: a scripted marketplace, the docker and nvidia-smi
// stand-ins, an endpoint factory that records what the agent starts, and a clock the test steps.

#include "agent/app.hpp"

#include "tests/agent/manual_clock.hpp"
#include "tests/support/scripted_http_server.hpp"
#include "tests/support/stand_in_programs.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>

namespace kestrova {

using namespace std::chrono_literals;
using test::RecordedRequest;
using test::ScriptedReply;
using Calls = std::vector<std::vector<std::string>>;

const std::string alreadyHosting = "⚠️ You are already hosting!";
const std::string networkError = "❌ Network Error: Could not reach server.";
const std::string registrationFailed = "❌ Registration failed!";
const std::string startedOnTestGPU = "✅ Hosting Started! Hardware: RTX Test";
const std::string notHosting = "⚠️ Not currently hosting.";
const std::string stopped = "🛑 Hosting stopped successfully. Machine removed from marketplace.";
const std::string statusTarget = "/api/machines/m-1/status";

inline std::string fileText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Endpoint stand-in: records starts and closes; a test may look at the agent while one closes.
struct EndpointLog {
    std::mutex mutex;
    std::vector<std::string> tokens;
    std::vector<std::string> machineIDs; // what the agent said at each start
    std::vector<std::string> machineTokens;
    std::vector<std::string> ngrokTokens;
    int closes = 0;
    std::function<void()> onClose;
};

class RecordingEndpoint : public WorkspaceEndpoint {
public:
    explicit RecordingEndpoint(std::shared_ptr<EndpointLog> log) : log_(std::move(log)) { }
    void close() override
    {
        std::function<void()> onClose;
        {
            std::lock_guard lock(log_->mutex);
            ++log_->closes;
            onClose = log_->onClose;
        }
        if (onClose)
            onClose();
    }

private:
    std::shared_ptr<EndpointLog> log_;
};

class RecordingFactory : public WorkspaceEndpointFactory {
public:
    explicit RecordingFactory(std::shared_ptr<EndpointLog> log) : log_(std::move(log)) { }
    std::unique_ptr<WorkspaceEndpoint> start(const AgentView& agent, std::string rentalToken) override
    {
        // Reading the agent here also shows start() is not called with the field lock held.
        const auto machine = agent.machine();
        const std::string ngrokToken = agent.ngrokToken();
        std::lock_guard lock(log_->mutex);
        log_->tokens.push_back(std::move(rentalToken));
        log_->machineIDs.push_back(machine.id);
        log_->machineTokens.push_back(machine.token);
        log_->ngrokTokens.push_back(ngrokToken);
        return std::make_unique<RecordingEndpoint>(log_);
    }

private:
    std::shared_ptr<EndpointLog> log_;
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        programs.setFile("gpu-name", "RTX Test\n");
        server.setScript([this](const RecordedRequest& request) { return reply(request); });
    }

    std::unique_ptr<App> makeApp(
        std::string imageNamespace = "acme", std::string ngrokToken = "authtoken-secret", std::string notebookOrigin = "")
    {
        return std::make_unique<App>(server.baseURL(), std::move(ngrokToken),
            AgentOptions{.container = {.imageNamespace = std::move(imageNamespace)},
                .endpoints = std::make_unique<RecordingFactory>(endpoints),
                .warmWorkspace = warmWorkspace,
                .pollInterval = 20ms,
                .activityFolder = activityFolder(),
                .notebookOrigin = std::move(notebookOrigin),
                .activityInterval = 50ms,
                .spareAnswerLimit = 2s,
                .clock = clock});
    }

    std::filesystem::path activityFolder() const { return programs.folder() / "instance"; }

    // Looks at the GPU every 20 ms; the owner is done with it after 300 ms of idle.
    std::unique_ptr<App> makeOwnerAwareApp(bool pauseForOwner = true)
    {
        return std::make_unique<App>(server.baseURL(), "authtoken-secret",
            AgentOptions{.endpoints = std::make_unique<RecordingFactory>(endpoints),
                .warmWorkspace = warmWorkspace,
                .pollInterval = 20ms,
                .activityFolder = activityFolder(),
                .pauseForOwner = pauseForOwner,
                .ownerPause = {.idleFor = 300ms},
                .gpuCheckInterval = 20ms,
                .clock = clock});
    }

    // The bodies of the pause requests sent so far.
    std::vector<std::string> pauseBodies() const
    {
        std::vector<std::string> bodies;
        for (const auto& request : server.requests())
            if (request.method == "POST" && request.target == "/api/machines/pause")
                bodies.push_back(request.body);
        return bodies;
    }

    size_t gpuLooks() const
    {
        size_t looks = 0;
        for (const auto& call : programs.callsOf("nvidia-smi"))
            looks += call.size() > 1 && call[1] == "--query-gpu=utilization.gpu";
        return looks;
    }

    // Waits until the agent has looked at the GPU `n` more times than now.
    void waitForGPULooks(size_t n)
    {
        const size_t target = gpuLooks() + n;
        ASSERT_TRUE(stepUntil([&] { return gpuLooks() >= target; })) << "the agent stopped looking at the GPU";
    }

    // HostActivity as (kind, text) pairs, oldest first; every time a UTC time of the ISO form.
    static std::vector<std::pair<std::string, std::string>> activityOf(App& app)
    {
        const auto list = nlohmann::json::parse(app.HostActivity());
        std::vector<std::pair<std::string, std::string>> events;
        for (const auto& entry : list) {
            EXPECT_TRUE(
                std::regex_match(entry.at("time").get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
                << entry;
            events.emplace(events.begin(), entry.at("kind"), entry.at("text"));
        }
        return events;
    }

    // Moves the agent's time on, from one deadline it waits for to the next, until `done` holds.
    bool stepUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s)
    {
        return test::stepUntil(*clock, done, timeout);
    }

    // Steps time until no thread of the agent waits on it any more: every watcher has returned.
    bool watchersEnd() { return stepUntil([&] { return clock->waiting() == 0; }, 10s); }

    void setStatus(std::string body)
    {
        std::lock_guard lock(mutex);
        statusReply = {.body = std::move(body)};
    }

    // Status polls, waiting or not.
    size_t polls() const
    {
        size_t n = 0;
        for (const auto& request : server.requests())
            n += request.method == "GET" && isStatusPoll(request.target);
        return n;
    }
    static bool isStatusPoll(const std::string& target)
    {
        return target == statusTarget || target.starts_with(statusTarget + "?");
    }

    // Waits until the watcher has handled `n` more polls than now.
    void waitForPolls(size_t n)
    {
        const size_t target = polls() + n;
        ASSERT_TRUE(stepUntil([&] { return polls() >= target; }, 10s)) << "the watcher stopped polling";
    }

    // Without the hosting start's look-ups: for a leftover container and for the image.
    static Calls withoutLookUps(Calls calls)
    {
        std::erase_if(calls, [](const auto& call) { return call.size() > 1 && (call[1] == "ps" || call[1] == "image"); });
        return calls;
    }

    // The container commands, without the hosting start's preparation that runs beside them.
    Calls dockerCalls() const
    {
        Calls calls = withoutLookUps(programs.callsOf("docker"));
        std::erase_if(calls, [](const auto& call) { return call.size() > 1 && call[1] == "pull"; });
        return calls;
    }
    size_t dockerCount(const std::string& subcommand) const
    {
        size_t n = 0;
        for (const auto& call : dockerCalls())
            n += call.size() > 1 && call[1] == subcommand;
        return n;
    }

    std::vector<std::string> endpointTokens()
    {
        std::lock_guard lock(endpoints->mutex);
        return endpoints->tokens;
    }
    int endpointCloses()
    {
        std::lock_guard lock(endpoints->mutex);
        return endpoints->closes;
    }

    // Hosting with status "rented" until `docker run`, which takes `seconds`, has begun.
    void rentWhileDockerRuns(App& app, const char* seconds)
    {
        programs.setFile("docker-run.sleep", seconds);
        ASSERT_EQ(app.StartHosting("uid-1", "49.5"), startedOnTestGPU);
        setStatus(R"({"status":"rented"})");
        ASSERT_TRUE(stepUntil([&] { return programs.hasFile("docker-run.started"); }));
    }

    // Hosting with status "rented" until the rental has begun.
    void rent(App& app)
    {
        ASSERT_EQ(app.StartHosting("uid-1", "49.5"), startedOnTestGPU);
        setStatus(R"({"status":"rented"})");
        ASSERT_TRUE(stepUntil([&] { return app.IsRented(); }));
    }

    // Most suites follow a rental that starts its own workspace; the spare's suite turns this on.
    bool warmWorkspace = false;
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    test::StandInPrograms programs{{"nvidia-smi", "docker"}};
    std::shared_ptr<EndpointLog> endpoints = std::make_shared<EndpointLog>();
    std::mutex mutex; // guards the replies below, read on the server's thread
    ScriptedReply registerReply{.body = R"({"machine_id":"m-1"})"};
    ScriptedReply statusReply{.body = R"({"status":"available"})"};
    ScriptedReply removeReply{.body = "{}"};
    ScriptedReply pauseReply{.body = R"({"success":true})"};
    ScriptedReply activityReply{.body = R"({"success":true,"recorded":true})"};
    test::ScriptedHttpServer server;

private:
    ScriptedReply reply(const RecordedRequest& request)
    {
        std::lock_guard lock(mutex);
        if (request.method == "POST" && request.target == "/api/machines/register")
            return registerReply;
        if (request.method == "GET" && isStatusPoll(request.target))
            return statusReply;
        if (request.method == "DELETE")
            return removeReply;
        if (request.method == "POST" && request.target == "/api/machines/pause")
            return pauseReply;
        if (request.method == "POST" && request.target == "/api/machines/activity")
            return activityReply;
        return {.status = 404, .body = "{}"};
    }
};

} // namespace kestrova
