#include "tests/agent/app_fixture.hpp"

#ifdef _WIN32
// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <tlhelp32.h>
#endif

#include <future>
#include <sstream>
#include <thread>

namespace kestrova {
namespace {

TEST_F(AppTest, RegistrationRepliesAndTheirResults)
{
    const struct {
        const char* name;
        ScriptedReply reply;
        std::string result;
        std::string state;
    } cases[] = {
        {"machine id", {.body = R"({"machine_id":"m-1"})"}, startedOnTestGPU, "49.5"},
        {"machine id with status 500", {.status = 500, .body = R"({"machine_id":"m-1"})"}, startedOnTestGPU, "49.5"},
        {"not json", {.body = "<html>oops</html>"}, registrationFailed, "not_hosting"},
        {"json null", {.body = "null"}, registrationFailed, "not_hosting"},
        {"no machine id", {.body = R"({"error":"bad"})"}, registrationFailed, "not_hosting"},
        {"machine id null", {.body = R"({"machine_id":null})"}, registrationFailed, "not_hosting"},
        {"machine id not a string", {.body = R"({"machine_id":7})"}, registrationFailed, "not_hosting"},
        {"array", {.body = R"(["machine_id"])"}, registrationFailed, "not_hosting"},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            registerReply = c.reply;
        }
        auto app = makeApp();
        EXPECT_EQ(app->StartHosting("uid-1", "49.5"), c.result) << c.name;
        EXPECT_EQ(app->CheckHostState(), c.state) << c.name;
        EXPECT_FALSE(app->IsRented()) << c.name;
    }
}

TEST_F(AppTest, UnreachableBackendIsANetworkError)
{
    App app(test::unreachableURL(), "authtoken-secret");
    EXPECT_EQ(app.StartHosting("uid-1", "50"), networkError);
    EXPECT_EQ(app.CheckHostState(), "not_hosting");
}

TEST_F(AppTest, RegistrationCarriesTheProbedGPU)
{
    programs.setFile("gpu-memory", "12288\n");
    programs.setFile("gpu-versions", "Driver Version : 535.104.05\nCUDA Version : 12.2\n");
    auto app = makeApp();
    EXPECT_EQ(app->StartHosting("uid-1", "50"), startedOnTestGPU);
    EXPECT_EQ(app->CheckHostState(), "50");
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/machines/register");
    EXPECT_EQ(requests[0].contentType, "application/json");
    EXPECT_EQ(requests[0].body,
        R"({"host_id":"uid-1","gpu_name":"RTX Test","vram_gb":12,"hourly_rate":50,)"
        R"("driver_version":"535.104.05","cuda_version":"12.2"})");
}

// No GPU is made up: the registration names none, and only a development marketplace lists the
// machine; a production one refuses it, and the host reads why.
TEST_F(AppTest, WithoutAGPUTheRegistrationNamesNone)
{
    programs.uninstall("nvidia-smi");
    {
        auto app = makeApp();
        EXPECT_EQ(app->StartHosting("uid-1", "50"), "✅ Hosting Started! Hardware: No GPU detected (development)");
        EXPECT_EQ(server.requests().at(0).body, R"({"host_id":"uid-1","vram_gb":0,"hourly_rate":50})");
        app->shutdown();
    }
    registerReply = {.status = 409, .body = R"({"error":"No GPU was found on this machine"})"};
    auto app = makeApp();
    EXPECT_EQ(app->StartHosting("uid-1", "50"), "❌ Registration failed!");
    EXPECT_EQ(app->CheckHostState(), "not_hosting");
    const auto events = activityOf(*app);
    const std::pair<std::string, std::string> refusal{
        "registration", "Registration refused: HTTP 409: No GPU was found on this machine"};
    EXPECT_NE(std::find(events.begin(), events.end(), refusal), events.end());
}

TEST_F(AppTest, AlreadyHostingProbesAndSendsNothing)
{
    auto app = makeApp();
    ASSERT_EQ(app->StartHosting("uid-1", "50"), startedOnTestGPU);
    const size_t probes = programs.callsOf("nvidia-smi").size();
    EXPECT_EQ(app->StartHosting("uid-1", "60"), alreadyHosting);
    EXPECT_EQ(programs.callsOf("nvidia-smi").size(), probes);
    EXPECT_EQ(server.count("POST", "/api/machines/register"), 1u);
    EXPECT_EQ(app->CheckHostState(), "50");
}

TEST_F(AppTest, OverlappingStartsRegisterOnce)
{
    {
        std::lock_guard lock(mutex);
        registerReply.delay = 1s;
    }
    auto app = makeApp();
    auto first = std::async(std::launch::async, [&] { return app->StartHosting("uid-1", "50"); });
    ASSERT_TRUE(server.waitFor([](const auto& requests) { return !requests.empty(); }));
    EXPECT_EQ(app->StartHosting("uid-1", "50"), alreadyHosting);
    EXPECT_EQ(first.get(), startedOnTestGPU);
    EXPECT_EQ(server.count("POST", "/api/machines/register"), 1u);
}

TEST_F(AppTest, PricesThatAreNotPlainNumbersAreRefusedBeforeAnything)
{
    auto app = makeApp();
    for (const char* price : {"", "abc", "-5", " 50", "50 ", "50,5", "₹50", "0x10", "NaN", "1e", "05",
             "50,\"vram_gb\":999", "50}", "\"50\""}) {
        const std::string result = app->StartHosting("uid-1", price);
        EXPECT_EQ(result.rfind("❌", 0), 0u) << price;
        EXPECT_NE(result.find("50"), std::string::npos) << "the text shows what to type: " << result;
        EXPECT_NE(result, registrationFailed) << price;
        EXPECT_EQ(app->CheckHostState(), "not_hosting") << price;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(programs.calls().empty());
    // A refusal leaves nothing behind: a good price afterwards registers.
    EXPECT_EQ(app->StartHosting("uid-1", "1e2"), startedOnTestGPU);
    EXPECT_EQ(app->CheckHostState(), "1e2");
}

TEST_F(AppTest, UnansweredRegistrationStoresNothingMeanwhile)
{
    auto silent = std::make_unique<test::ScriptedHttpServer>(
        [](const RecordedRequest&) { return ScriptedReply{.never = true}; });
    auto app = std::make_unique<App>(silent->baseURL(), "authtoken-secret");
    auto start = std::async(std::launch::async, [&] { return app->StartHosting("uid-1", "50"); });
    ASSERT_TRUE(silent->waitFor([](const auto& requests) { return !requests.empty(); }));
    EXPECT_EQ(start.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(app->CheckHostState(), "not_hosting");
    EXPECT_FALSE(app->IsRented());
    EXPECT_EQ(app->StopHosting(), notHosting);
    silent.reset(); // closes the held connection: a transport failure
    EXPECT_EQ(start.get(), networkError);
    EXPECT_EQ(app->CheckHostState(), "not_hosting");
}

TEST_F(AppTest, StopWhenNotHostingSendsNothing)
{
    auto app = makeApp();
    EXPECT_EQ(app->StopHosting(), notHosting);
    app->shutdown();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AppTest, StopRemovesTheMachineAndEndsTheWatcher)
{
    auto app = makeApp();
    ASSERT_EQ(app->StartHosting("uid-1", "50"), startedOnTestGPU);
    waitForPolls(2);
    EXPECT_EQ(app->StopHosting(), stopped);
    EXPECT_EQ(server.count("DELETE", "/api/machines/m-1"), 1u);
    EXPECT_EQ(app->CheckHostState(), "not_hosting");
    EXPECT_FALSE(app->IsRented());
    const size_t pollsAtStop = server.requests().size();
    EXPECT_TRUE(watchersEnd()) << "the watcher goes on after the stop";
    EXPECT_LE(server.requests().size(), pollsAtStop + 1);
    EXPECT_EQ(dockerCount("stop"), 0u) << "nothing was rented";
}

// Each hosting period owns its rental: one that ended leaves nothing to the next, and its
// watcher, finishing after the stop, never acts on the next.
TEST_F(AppTest, HostingAgainAfterAStopStartsAFreshPeriod)
{
    auto app = makeApp();
    rent(*app);
    EXPECT_EQ(app->StopHosting(), stopped);
    ASSERT_EQ(app->StartHosting("uid-1", "60"), startedOnTestGPU);
    EXPECT_EQ(app->CheckHostState(), "60");
    EXPECT_FALSE(app->IsRented()) << "the first period's rental carried over";

    ASSERT_TRUE(stepUntil([&] { return app->IsRented(); })) << "the status is still rented";
    waitForPolls(5);
    const auto tokens = endpointTokens();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_NE(tokens[0], tokens[1]);
    EXPECT_EQ(dockerCount("run"), 2u) << "one workspace per rental";
    EXPECT_EQ(server.count("POST", "/api/machines/register"), 2u);

    setStatus(R"({"status":"available"})");
    ASSERT_TRUE(stepUntil([&] { return !app->IsRented(); }));
    EXPECT_EQ(dockerCount("stop"), 2u);
    EXPECT_EQ(endpointCloses(), 2);
    EXPECT_EQ(app->StopHosting(), stopped);
    EXPECT_EQ(server.count("DELETE", "/api/machines/m-1"), 2u);
}

TEST_F(AppTest, ShutdownStopsHosting)
{
    auto app = makeApp();
    ASSERT_EQ(app->StartHosting("uid-1", "50"), startedOnTestGPU);
    app->shutdown();
    EXPECT_EQ(server.count("DELETE", "/api/machines/m-1"), 1u);
    EXPECT_EQ(app->CheckHostState(), "not_hosting");
}

TEST_F(AppTest, StopReturnsWhenTheBackendNeverAnswersTheRemoval)
{
    {
        std::lock_guard lock(mutex);
        removeReply = {.never = true};
    }
    auto app = makeApp();
    ASSERT_EQ(app->StartHosting("uid-1", "50"), startedOnTestGPU);
    const auto began = std::chrono::steady_clock::now();
    auto stop = std::async(std::launch::async, [&] { return app->StopHosting(); });
    ASSERT_EQ(stop.wait_for(30s), std::future_status::ready) << "the removal has no time limit";
    EXPECT_GE(std::chrono::steady_clock::now() - began, 4s) << "the removal gave up too early";
    EXPECT_EQ(stop.get(), stopped);
    EXPECT_EQ(app->CheckHostState(), "not_hosting");
}

TEST_F(AppTest, WatcherActsOnTheEdgesOfARental)
{
    auto app = makeApp();
    rent(*app);
    const auto tokens = endpointTokens();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_TRUE(std::regex_match(tokens[0], std::regex("[0-9a-f]{64}"))) << tokens[0];
    const Calls expectedStart
        = {{"docker", "run", "-d", "--rm", "--name", "gpu_workspace", "--label", "org.kestrova.workspace", "--gpus",
            "all", "--cap-drop", "ALL", "--security-opt", "no-new-privileges", "--pids-limit", "4096", "--shm-size",
            "2147483648b", "--network", "bridge", "-p", "127.0.0.1:8888:8888", "-e", "JUPYTER_TOKEN",
            "acme/gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04", "start-notebook.sh", "--NotebookApp.quit_button=False"}};
    EXPECT_EQ(dockerCalls(), expectedStart);
    {
        std::lock_guard lock(endpoints->mutex);
        EXPECT_EQ(endpoints->machineIDs, std::vector<std::string>{"m-1"});
    }

    waitForPolls(5); // "rented" again while rented changes nothing
    EXPECT_EQ(dockerCalls().size(), 1u);
    EXPECT_EQ(endpointTokens().size(), 1u);

    setStatus(R"({"status":"available"})");
    ASSERT_TRUE(stepUntil([&] { return !app->IsRented(); }));
    const auto ending = dockerCalls();
    ASSERT_EQ(ending.size(), 3u);
    EXPECT_EQ(ending[1], (std::vector<std::string>{"docker", "stop", "gpu_workspace"}));
    EXPECT_EQ(ending[2], (std::vector<std::string>{"docker", "rm", "-f", "gpu_workspace"})) << "without the removal the name stays taken";
    EXPECT_EQ(endpointCloses(), 1);
    EXPECT_EQ(app->CheckHostState(), "49.5") << "a rental's end keeps the listing";

    waitForPolls(5); // "available" while not rented changes nothing
    EXPECT_EQ(dockerCount("stop"), 1u);
    EXPECT_EQ(endpointCloses(), 1);

    setStatus(R"({"status":"rented"})");
    ASSERT_TRUE(stepUntil([&] { return app->IsRented(); }));
    const auto second = endpointTokens();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NE(second[0], second[1]) << "each rental gets a fresh token";
}

// While rented, the notebook is asked for its use with the rental's token, and the marketplace
// hears it with the machine token; before and after the rental, neither.
TEST_F(AppTest, TheNotebooksActivityIsReportedWhileRentedOnly)
{
    test::ScriptedHttpServer notebook([](const RecordedRequest& request) {
        if (request.target == "/api/status")
            return ScriptedReply{.body = R"({"last_activity": "2027-01-15T08:00:00.000001Z", "kernels": 0})"};
        return ScriptedReply{.body = "[]"};
    });
    registerReply = {.body = R"({"machine_id":"m-1","machine_token":"machine-secret"})"};
    const auto reports = [&] { return server.count("POST", "/api/machines/activity"); };
    auto app = makeApp("acme", "authtoken-secret", notebook.baseURL());
    ASSERT_EQ(app->StartHosting("uid-1", "49.5"), startedOnTestGPU);
    waitForPolls(10);
    EXPECT_EQ(reports(), 0u) << "reports before a rental";
    EXPECT_EQ(notebook.requests().size(), 0u);

    setStatus(R"({"status":"rented"})");
    ASSERT_TRUE(stepUntil([&] { return app->IsRented(); }));
    ASSERT_TRUE(stepUntil([&] { return reports() >= 2; }, 10s));
    const std::string rentalToken = endpointTokens().at(0);
    for (const auto& request : notebook.requests())
        EXPECT_NE(request.headers.find("Authorization: token " + rentalToken + "\n"), std::string::npos) << request.target;
    for (const auto& request : server.requests()) {
        if (request.target != "/api/machines/activity")
            continue;
        EXPECT_NE(request.headers.find("Authorization: Bearer machine-secret\n"), std::string::npos);
        EXPECT_EQ(request.body, R"({"machine_id":"m-1","last_activity":"2027-01-15T08:00:00.000001Z"})");
    }

    setStatus(R"({"status":"available"})");
    ASSERT_TRUE(stepUntil([&] { return !app->IsRented(); }));
    const auto afterRelease = reports();
    waitForPolls(10);
    EXPECT_EQ(reports(), afterRelease) << "reports after the rental's release";
}

TEST_F(AppTest, OnlyExactStatusesCount)
{
    const char* others[] = {R"({"status":"Rented"})", R"({"status":"RENTED"})", R"({"status":" rented"})",
        R"({"status":"rented "})", R"({"status":"Available"})", R"({"status":"busy"})", R"({"status":null})",
        R"({"status":1})", R"({"status":["rented"]})", R"({})", "null", "rented"};
    auto app = makeApp();
    ASSERT_EQ(app->StartHosting("uid-1", "49.5"), startedOnTestGPU);
    for (const char* body : others) {
        setStatus(body);
        waitForPolls(3);
        EXPECT_FALSE(app->IsRented()) << body;
    }
    EXPECT_TRUE(dockerCalls().empty());

    setStatus(R"({"status":"rented"})");
    ASSERT_TRUE(stepUntil([&] { return app->IsRented(); }));
    for (const char* body : others) {
        setStatus(body);
        waitForPolls(3);
        EXPECT_TRUE(app->IsRented()) << body;
    }
    EXPECT_EQ(dockerCount("stop"), 0u);
    EXPECT_EQ(endpointCloses(), 0);
}

TEST_F(AppTest, DockerFailuresDoNotStopTheRental)
{
    programs.setFile("docker.exit", "125");
    auto app = makeApp();
    rent(*app);
    EXPECT_EQ(endpointTokens().size(), 1u);
    setStatus(R"({"status":"available"})");
    EXPECT_TRUE(stepUntil([&] { return !app->IsRented(); }));
}

TEST_F(AppTest, StopDuringARentalReleasesInOrder)
{
    auto app = makeApp();
    rent(*app);
    bool checked = false;
    {
        std::lock_guard lock(endpoints->mutex);
        endpoints->onClose = [&] {
            // Removal sent and container stopped before the endpoint closes; flags still set.
            EXPECT_EQ(server.count("DELETE", "/api/machines/m-1"), 1u);
            EXPECT_EQ(dockerCount("stop"), 1u);
            EXPECT_TRUE(app->IsRented());
            EXPECT_EQ(app->CheckHostState(), "49.5");
            checked = true;
        };
    }
    EXPECT_EQ(app->StopHosting(), stopped);
    EXPECT_TRUE(checked) << "the endpoint was not closed";
    EXPECT_FALSE(app->IsRented());
    EXPECT_EQ(app->CheckHostState(), "not_hosting");
    const size_t pollsAtStop = polls();
    EXPECT_TRUE(watchersEnd()) << "the watcher was not cancelled";
    EXPECT_LE(polls(), pollsAtStop + 1);
    EXPECT_EQ(dockerCount("run"), 1u);
    EXPECT_EQ(dockerCount("stop"), 1u);
}

TEST_F(AppTest, AStatusAnsweredAfterStopStartsNoWorkspace)
{
    {
        std::lock_guard lock(mutex);
        statusReply = {.body = R"({"status":"rented"})", .trickle = 10ms}; // about 0.2 s in flight
    }
    auto app = makeApp();
    ASSERT_EQ(app->StartHosting("uid-1", "49.5"), startedOnTestGPU);
    ASSERT_TRUE(stepUntil([&] { return polls() >= 1; }));
    EXPECT_EQ(app->StopHosting(), stopped);
    std::this_thread::sleep_for(1s); // the reply in flight arrives meanwhile
    EXPECT_EQ(dockerCount("run"), 0u) << "a workspace started for a hosting period that had ended";
    EXPECT_FALSE(app->IsRented());
}

TEST_F(AppTest, BridgeCallsAnswerWhileDockerStarts)
{
    auto app = makeApp();
    rentWhileDockerRuns(*app, "60");

    auto calls = std::async(std::launch::async, [&] {
        std::vector<std::string> results;
        results.push_back(app->CheckHostState());
        results.push_back(app->IsRented() ? "rented" : "not rented");
        results.push_back(app->StopHosting());
        results.push_back(app->CheckHostState());
        return results;
    });
    ASSERT_EQ(calls.wait_for(15s), std::future_status::ready) << "a bridge call waited for Docker";
    EXPECT_EQ(calls.get(), (std::vector<std::string>{"49.5", "not rented", stopped, "not_hosting"}));

    // Closing the program does not wait for Docker either.
    auto closing = std::async(std::launch::async, [&] { app.reset(); });
    EXPECT_EQ(closing.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(endpointCloses(), int(endpointTokens().size())) << "an endpoint outlived the agent";
}

// The endpoint reads the agent as long as it runs, also while the agent's end closes it.
TEST_F(AppTest, AnEndpointClosedAtTheAgentsEndStillReadsTheMachine)
{
    auto app = makeApp();
    rent(*app);
    const AgentView& view = *app;
    std::string seen = "not closed";
    {
        std::lock_guard lock(endpoints->mutex);
        endpoints->onClose = [&] { seen = view.machine().id; };
    }
    app.reset();
    EXPECT_EQ(seen, "m-1");
}

// The backend ends the rental of a host it stops hearing from: a long container start (an image
// download) must not silence the polls.
TEST_F(AppTest, PollsGoOnWhileTheWorkspaceStarts)
{
    auto app = makeApp();
    rentWhileDockerRuns(*app, "3");
    waitForPolls(10);
    EXPECT_FALSE(app->IsRented()) << "the start took less time than the polls";
    EXPECT_EQ(dockerCount("run"), 1u) << "a poll during the start started another workspace";
    EXPECT_EQ(endpointTokens().size(), 1u) << "the endpoint waited for the container start";
    ASSERT_TRUE(stepUntil([&] { return app->IsRented(); }));
    EXPECT_EQ(dockerCount("run"), 1u);
    EXPECT_EQ(endpointTokens().size(), 1u);

    setStatus(R"({"status":"available"})");
    EXPECT_TRUE(stepUntil([&] { return !app->IsRented(); }));
    EXPECT_EQ(app->StopHosting(), stopped);
}

TEST_F(AppTest, StopDuringTheContainerStartLeavesNoWorkspaceBehind)
{
    auto app = makeApp();
    rentWhileDockerRuns(*app, "2");
    EXPECT_EQ(app->StopHosting(), stopped);
    EXPECT_TRUE(stepUntil([&] { return dockerCount("stop") == 1; })) << "the container outlived hosting";
    EXPECT_TRUE(stepUntil([&] { return endpointCloses() == int(endpointTokens().size()); }))
        << "an endpoint outlived hosting";
    EXPECT_TRUE(watchersEnd());
    EXPECT_FALSE(app->IsRented());
    EXPECT_EQ(dockerCount("stop"), 1u);
}

TEST_F(AppTest, AStatusRequestThatNeverReturnsHoldsOnlyTheWatcher)
{
    {
        std::lock_guard lock(mutex);
        statusReply = {.never = true};
    }
    auto app = makeApp();
    ASSERT_EQ(app->StartHosting("uid-1", "49.5"), startedOnTestGPU);
    ASSERT_TRUE(stepUntil([&] { return polls() == 1; }));
    // The owner-pause watcher's looks move time on by many poll intervals.
    ASSERT_TRUE(test::stepWaits(*clock, 3));
    EXPECT_EQ(polls(), 1u) << "no further polls while one is pending";
    auto stop = std::async(std::launch::async, [&] { return app->StopHosting(); });
    ASSERT_EQ(stop.wait_for(15s), std::future_status::ready);
    EXPECT_EQ(stop.get(), stopped);
    auto closing = std::async(std::launch::async, [&] { app.reset(); });
    EXPECT_EQ(closing.wait_for(20s), std::future_status::ready);
}

// Each poll names what the watcher holds, so a backend that waits answers when that is no longer so.
TEST_F(AppTest, PollsTellTheBackendWhatTheWatcherHolds)
{
    auto app = makeApp();
    rent(*app);
    waitForPolls(2);
    std::vector<std::string> targets;
    for (const auto& request : server.requests())
        if (isStatusPoll(request.target))
            targets.push_back(request.target);
    ASSERT_GE(targets.size(), 3u);
    EXPECT_EQ(targets.front(), statusTarget + "?wait=20&known=available");
    EXPECT_EQ(targets.back(), statusTarget + "?wait=20&known=rented");
}

// A backend that ignores the wait answers at once with what the agent knows: the watcher then asks
// once a poll interval, as it did before backends waited, never in a busy loop.
TEST_F(AppTest, ABackendThatAnswersAtOnceIsPolledAtTheOldRhythm)
{
    // When each of the watcher's own asks arrived; those that keep the host heard from while a
    // workspace starts wait for nothing.
    std::vector<Clock::TimePoint> asked;
    server.setScript([&](const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        if (request.target.starts_with(statusTarget + "?wait="))
            asked.push_back(clock->now());
        if (request.target == "/api/machines/register")
            return registerReply;
        return isStatusPoll(request.target) ? statusReply : ScriptedReply{.body = R"({"success":true})"};
    });
    auto app = makeApp();
    ASSERT_EQ(app->StartHosting("uid-1", "49.5"), startedOnTestGPU);
    waitForPolls(4);
    setStatus(R"({"status":"rented"})");
    ASSERT_TRUE(stepUntil([&] { return app->IsRented(); }));
    waitForPolls(3);
    std::lock_guard lock(mutex);
    ASSERT_GE(asked.size(), 6u);
    // The time is read on arrival while the test moves the clock, so one ask sent just before a step
    // may land beside the next; without the pause the asks would come in a burst.
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const auto close = std::count_if(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(i),
            [&](Clock::TimePoint earlier) { return asked[i] - earlier < 20ms; });
        EXPECT_LE(close, 1) << "poll " << i << " came without the pause";
    }
}

TEST_F(AppTest, TheAuthtokenAppearsNowhere)
{
    const std::string ngrokToken = "2aXkSeCrEtAuThToKeN_9f8e7d";
    programs.setFile("gpu-memory", "24564\n");
    auto app = makeApp("acme", ngrokToken);
    std::vector<std::string> results;
    results.push_back(app->CheckHostState());
    results.push_back(app->StartHosting("uid-1", "49.5"));
    setStatus(R"({"status":"rented"})");
    ASSERT_TRUE(stepUntil([&] { return app->IsRented(); }));
    results.push_back(app->CheckHostState());
    setStatus(R"({"status":"available"})");
    ASSERT_TRUE(stepUntil([&] { return !app->IsRented(); }));
    results.push_back(app->StopHosting());
    results.push_back(app->StopHosting());

    for (const auto& result : results)
        EXPECT_EQ(result.find(ngrokToken), std::string::npos) << result;
    ASSERT_FALSE(programs.calls().empty());
    for (const auto& call : programs.calls())
        for (const auto& argument : call)
            EXPECT_EQ(argument.find(ngrokToken), std::string::npos) << argument;
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.target.find(ngrokToken), std::string::npos);
        EXPECT_EQ(request.headers.find(ngrokToken), std::string::npos);
        EXPECT_EQ(request.body.find(ngrokToken), std::string::npos);
    }
    // It reaches the endpoint, which opens the tunnel session with it.
    std::lock_guard lock(endpoints->mutex);
    EXPECT_EQ(endpoints->ngrokTokens, std::vector<std::string>{ngrokToken});
}

// Processes of ours running the stand-in docker's pull.
#ifdef _WIN32
// By image name: the pull is the only docker command while hosting without a rental. (Under Wine,
// /proc is the Linux machine's, where our processes have other names.)
size_t runningPulls(const test::StandInPrograms&)
{
    size_t n = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{.dwSize = sizeof(PROCESSENTRY32W)};
    for (bool more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        n += _wcsicmp(entry.szExeFile, L"docker.exe") == 0;
    CloseHandle(snapshot);
    return n;
}
#else
size_t runningPulls(const test::StandInPrograms& programs)
{
    size_t n = 0;
    const std::string docker = (programs.folder() / "docker").string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // A process that ends meanwhile reads as empty.
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        std::string line = text.str();
        std::replace(line.begin(), line.end(), '\0', ' ');
        n += line.find(docker + " pull ") != std::string::npos;
    }
    return n;
}
#endif

TEST_F(AppTest, HostingPullsTheImageSoTheFirstRentalDoesNotDownload)
{
    // Without a pull that works, the first rental's container start pays the download.
    const struct {
        const char* name;
        bool pullFails;
        std::string downloadedBy;
    } cases[] = {{"pull works", false, "pull\n"}, {"pull fails", true, "run\n"}};
    for (const auto& c : cases) {
        std::filesystem::remove(programs.folder() / "image-present");
        std::filesystem::remove(programs.folder() / "calls.log");
        std::filesystem::remove(programs.folder() / "docker-pull.started");
        programs.setFile("docker-pull.sleep", "2");
        if (c.pullFails)
            programs.setFile("docker-pull.exit", "1");
        setStatus(R"({"status":"available"})");
        auto app = makeApp();
        ASSERT_EQ(app->StartHosting("uid-1", "49.5"), startedOnTestGPU) << c.name;
        EXPECT_FALSE(programs.hasFile("image-present")) << c.name << ": StartHosting waited for the pull";
        ASSERT_TRUE(stepUntil([&] { return programs.hasFile("docker-pull.started"); })) << c.name;
        if (!c.pullFails) {
            ASSERT_TRUE(stepUntil([&] { return programs.hasFile("image-present"); })) << c.name;
        }
        setStatus(R"({"status":"rented"})");
        ASSERT_TRUE(stepUntil([&] { return app->IsRented(); })) << c.name;
        std::ifstream present(programs.folder() / "image-present");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(present), {}), c.downloadedBy) << c.name;
        EXPECT_EQ(withoutLookUps(programs.callsOf("docker")).front(),
            (std::vector<std::string>{"docker", "pull", "acme/gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04"}))
            << c.name;
        EXPECT_EQ(app->StopHosting(), stopped) << c.name;
    }
}

TEST_F(AppTest, StoppingHostingOrTheProgramCancelsThePull)
{
    programs.setFile("docker-pull.sleep", "60");
    for (const bool byStop : {true, false}) {
        std::filesystem::remove(programs.folder() / "docker-pull.started");
        auto app = makeApp();
        ASSERT_EQ(app->StartHosting("uid-1", "49.5"), startedOnTestGPU);
        ASSERT_TRUE(stepUntil([&] { return programs.hasFile("docker-pull.started"); }));
        auto stop = std::async(std::launch::async, [&] {
            if (byStop) {
                EXPECT_EQ(app->StopHosting(), stopped);
            }
            app.reset();
        });
        ASSERT_EQ(stop.wait_for(15s), std::future_status::ready)
            << "the pull held up the " << (byStop ? "stop" : "exit");
        EXPECT_EQ(runningPulls(programs), 0u) << (byStop ? "stop" : "exit");
        EXPECT_FALSE(programs.hasFile("image-present"));
    }
}

// The token goes as a bearer on the machine's own requests and nowhere else; a backend that
// gives none gets requests without credentials, and hosting works the same.
TEST_F(AppTest, TheMachineTokenGoesOnlyWithTheMachinesRequests)
{
    const std::string machineToken = "mt-5eCr3t-b6f1a9";
    const struct {
        const char* name;
        std::string registration;
        std::string authorization; // expected on DELETE, status; empty: no such header
    } cases[] = {
        {"token given", R"({"machine_id":"m-1","machine_token":")" + machineToken + R"("})",
            "Authorization: Bearer " + machineToken + "\n"},
        {"no token", R"({"machine_id":"m-1"})", ""},
        {"token not a string", R"({"machine_id":"m-1","machine_token":42})", ""},
    };
    for (const auto& c : cases) {
        const std::string kept = c.authorization.empty() ? "" : machineToken;
        test::ScriptedHttpServer backend([&](const RecordedRequest& request) {
            if (request.target == "/api/machines/register")
                return ScriptedReply{.body = c.registration};
            return ScriptedReply{.body = R"({"status":"rented"})"};
        });
        auto endpointLog = std::make_shared<EndpointLog>();
        App app(backend.baseURL(), "authtoken",
            AgentOptions{.endpoints = std::make_unique<RecordingFactory>(endpointLog),
                .warmWorkspace = false,
                .pollInterval = 20ms});
        std::vector<std::string> results{app.StartHosting("uid-1", "49.5")};
        ASSERT_EQ(results[0], startedOnTestGPU) << c.name;
        ASSERT_TRUE(stepUntil([&] { return app.IsRented(); })) << c.name;
        EXPECT_EQ(app.machine().token, kept) << c.name;
        results.push_back(app.CheckHostState());
        results.push_back(app.StopHosting());
        EXPECT_EQ(app.machine().id, "") << c.name;
        EXPECT_EQ(app.machine().token, "") << "the token outlived hosting: " << c.name;

        for (const auto& request : backend.requests()) {
            const bool machines = request.method == "DELETE" || isStatusPoll(request.target);
            if (machines && !c.authorization.empty())
                EXPECT_NE(request.headers.find(c.authorization), std::string::npos) << c.name << request.target;
            else
                EXPECT_EQ(request.headers.find("Authorization"), std::string::npos) << c.name << request.target;
            EXPECT_EQ(request.target.find(machineToken), std::string::npos) << c.name;
            EXPECT_EQ(request.body.find(machineToken), std::string::npos) << c.name;
        }
        EXPECT_EQ(backend.count("DELETE", "/api/machines/m-1"), 1u) << c.name;
        for (const auto& result : results)
            EXPECT_EQ(result.find(machineToken), std::string::npos) << result;
        for (const auto& call : programs.calls())
            for (const auto& argument : call)
                EXPECT_EQ(argument.find(machineToken), std::string::npos) << argument;
        std::lock_guard lock(endpointLog->mutex);
        // The endpoint task reads it for the address report.
        EXPECT_EQ(endpointLog->machineTokens, std::vector<std::string>{kept}) << c.name;
    }
}

TEST_F(AppTest, TheActivityTellsTheHostHowARentalWent)
{
    using Events = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* name;
        const char* dockerExit;
        const char* dockerErrors;
        std::string workspace;
    } cases[] = {
        {"docker starts it", nullptr, nullptr, "Workspace started"},
        {"docker refuses the image", "125",
            "docker: Error response from daemon: pull access denied.\nSee 'docker run --help'.\n",
            "Workspace failed to start: docker run: exit status 125: docker: Error response from daemon: pull access "
            "denied."},
    };
    for (const auto& c : cases) {
        test::StandInPrograms tools({"nvidia-smi", "docker"});
        tools.setFile("gpu-name", "RTX Test\n");
        tools.setFile("image-present", "test"); // here, so the hosting start fetches nothing
        if (c.dockerExit)
            tools.setFile("docker.exit", c.dockerExit);
        if (c.dockerErrors)
            tools.setFile("docker.stderr", c.dockerErrors);
        setStatus(R"({"status":"available"})");
        auto app = makeApp();
        rent(*app);
        ASSERT_TRUE(stepUntil([&] { return activityOf(*app).size() >= 3; })) << c.name;
        setStatus(R"({"status":"available"})");
        ASSERT_TRUE(stepUntil([&] { return !app->IsRented(); })) << c.name;
        app->StopHosting();
        const Events expected = {{"hosting", "Hosting started: RTX Test at ₹49.5/hr"},
            {"rental", "Rented: starting the workspace"}, {"workspace", c.workspace}, {"rental", "Rental ended"},
            {"workspace", "Workspace released"}, {"hosting", "Hosting stopped"}};
        EXPECT_EQ(activityOf(*app), expected) << c.name;
    }
}

TEST_F(AppTest, TheActivitySaysWhyRegistrationFailed)
{
    registerReply = {.status = 500, .body = R"({"error":"Storage error"})"};
    auto app = makeApp();
    ASSERT_EQ(app->StartHosting("uid-1", "49.5"), registrationFailed);
    using Events = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(activityOf(*app), (Events{{"registration", "Registration refused: HTTP 500: Storage error"}}));

    App unreachable(test::unreachableURL(), "authtoken-secret");
    ASSERT_EQ(unreachable.StartHosting("uid-1", "49.5"), networkError);
    const auto events = activityOf(unreachable);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "registration");
    EXPECT_TRUE(events[0].second.starts_with("Could not reach the marketplace: ")) << events[0].second;
    EXPECT_GT(events[0].second.size(), std::string("Could not reach the marketplace: ").size());
}

// Any local user can read a command line; the rental token reaches the container through docker's
// environment only, and no token of any kind is ever an argument of a child, nor in the activity
// the page reads or the log file.
TEST_F(AppTest, NoTokenOnAnyCommandLineNorInTheActivity)
{
    const std::string machineToken = "mt-5eCr3t-b6f1a9";
    const std::string ngrokToken = "2aXkSeCrEtAuThToKeN_9f8e7d";
    registerReply = {.body = R"({"machine_id":"m-1","machine_token":")" + machineToken + R"("})"};
    programs.setFile("gpu-memory", "24564\n");
    auto app = makeApp("acme", ngrokToken);
    rent(*app);
    ASSERT_EQ(endpointTokens().size(), 1u);
    EXPECT_EQ(fileText(programs.folder() / "docker-run.token"), endpointTokens()[0]);
    setStatus(R"({"status":"available"})");
    ASSERT_TRUE(stepUntil([&] { return !app->IsRented(); }));
    setStatus(R"({"status":"rented"})");
    ASSERT_TRUE(stepUntil([&] { return app->IsRented(); }));
    ASSERT_EQ(endpointTokens().size(), 2u);
    EXPECT_EQ(fileText(programs.folder() / "docker-run.token"), endpointTokens()[1]);
    app->StopHosting();

    std::vector<std::string> tokens = endpointTokens();
    tokens.push_back(machineToken);
    tokens.push_back(ngrokToken);
    ASSERT_GE(dockerCount("run"), 2u);
    ASSERT_FALSE(programs.callsOf("nvidia-smi").empty());
    for (const auto& call : programs.calls())
        for (const auto& argument : call)
            for (const auto& token : tokens)
                EXPECT_EQ(argument.find(token), std::string::npos) << argument;
    const std::string activity = app->HostActivity();
    const std::string logFile = fileText(activityFolder() / "activity.log");
    ASSERT_NE(logFile.find("Workspace released"), std::string::npos) << logFile;
    for (const auto& token : tokens) {
        EXPECT_EQ(activity.find(token), std::string::npos) << activity;
        EXPECT_EQ(logFile.find(token), std::string::npos) << logFile;
    }
}

TEST_F(AppTest, TheOwnersOwnUseOfTheGPUPausesTheMachineAndItsEndResumesIt)
{
    const std::string machineToken = "mt-5eCr3t-b6f1a9";
    registerReply = {.body = R"({"machine_id":"m-1","machine_token":")" + machineToken + R"("})"};
    auto app = makeOwnerAwareApp();
    ASSERT_EQ(app->StartHosting("uid-1", "49.5"), startedOnTestGPU);
    waitForGPULooks(3);
    EXPECT_FALSE(app->IsPaused()) << "an idle GPU leaves the machine listed";
    EXPECT_TRUE(pauseBodies().empty());

    programs.setFile("gpu-apps", "31337\n");
    ASSERT_TRUE(stepUntil([&] { return app->IsPaused(); }));
    EXPECT_EQ(pauseBodies(), std::vector<std::string>{R"({"machine_id":"m-1","paused":true})"});
    for (const auto& request : server.requests())
        if (request.target == "/api/machines/pause") {
            EXPECT_NE(request.headers.find("Authorization: Bearer " + machineToken + "\n"), std::string::npos);
        }
    waitForGPULooks(3);
    EXPECT_EQ(pauseBodies().size(), 1u) << "one request per change";

    programs.setFile("gpu-apps", "");
    ASSERT_TRUE(stepUntil([&] { return !app->IsPaused(); }));
    EXPECT_EQ(pauseBodies(),
        (std::vector<std::string>{R"({"machine_id":"m-1","paused":true})", R"({"machine_id":"m-1","paused":false})"}));
    EXPECT_EQ(app->CheckHostState(), "49.5") << "hosting went on throughout";
    app->StopHosting();

    using Events = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(activityOf(*app),
        (Events{{"hosting", "Hosting started: RTX Test at ₹49.5/hr"},
            {"pause", "Paused while you use your GPU: renters cannot take this machine"},
            {"pause", "Resumed: your GPU is free again, renters can take this machine"},
            {"hosting", "Hosting stopped"}}));
    EXPECT_EQ(fileText(activityFolder() / "activity.log").find(machineToken), std::string::npos);
}

TEST_F(AppTest, ARentalIsNeverInterruptedForTheOwner)
{
    programs.setFile("gpu-utilization", "97\n");
    auto app = makeOwnerAwareApp();
    rent(*app);
    programs.setFile("gpu-apps", "31337\n4242\n");
    waitForGPULooks(5);
    EXPECT_TRUE(app->IsRented());
    EXPECT_FALSE(app->IsPaused());
    EXPECT_TRUE(pauseBodies().empty()) << "the workspace's use is not the owner's";

    // Once the rental is over, the owner's program still on the GPU pauses the machine.
    setStatus(R"({"status":"available"})");
    ASSERT_TRUE(stepUntil([&] { return app->IsPaused(); }));
    EXPECT_FALSE(app->IsRented());
}

TEST_F(AppTest, APauseTheMarketplaceRefusesIsToldOnceAndSentAgain)
{
    pauseReply = {.status = 500, .body = R"({"error":"Storage error"})"};
    programs.setFile("gpu-apps", "31337\n");
    auto app = makeOwnerAwareApp();
    ASSERT_EQ(app->StartHosting("uid-1", "49.5"), startedOnTestGPU);
    ASSERT_TRUE(stepUntil([&] { return pauseBodies().size() >= 3; }));
    EXPECT_FALSE(app->IsPaused()) << "not paused until the marketplace says so";
    {
        std::lock_guard lock(mutex);
        pauseReply = {.body = R"({"success":true})"};
    }
    ASSERT_TRUE(stepUntil([&] { return app->IsPaused(); }));
    const auto events = activityOf(*app);
    EXPECT_EQ(std::count(events.begin(), events.end(),
                  std::pair<std::string, std::string>{
                      "pause", "Pause not taken by the marketplace: HTTP 500: Storage error"}),
        1);
    EXPECT_EQ(events.back(),
        (std::pair<std::string, std::string>{"pause", "Paused while you use your GPU: renters cannot take this machine"}));
}

TEST_F(AppTest, TheOwnerPauseCanBeSwitchedOff)
{
    EXPECT_FALSE(makeOwnerAwareApp(false)->PauseForOwner());
    programs.setFile("gpu-apps", "31337\n");
    auto app = makeOwnerAwareApp();
    EXPECT_TRUE(app->PauseForOwner());
    ASSERT_EQ(app->StartHosting("uid-1", "49.5"), startedOnTestGPU);
    ASSERT_TRUE(stepUntil([&] { return app->IsPaused(); }));

    EXPECT_FALSE(app->SetPauseForOwner(false));
    EXPECT_FALSE(app->PauseForOwner());
    ASSERT_TRUE(stepUntil([&] { return !app->IsPaused(); })) << "switched off while paused: resumed";
    EXPECT_EQ(pauseBodies().back(), R"({"machine_id":"m-1","paused":false})");
    const size_t looks = gpuLooks();
    const size_t requests = pauseBodies().size();
    waitForPolls(5);
    EXPECT_EQ(gpuLooks(), looks) << "off: the GPU is not looked at";
    EXPECT_EQ(pauseBodies().size(), requests);

    EXPECT_TRUE(app->SetPauseForOwner(true));
    ASSERT_TRUE(stepUntil([&] { return app->IsPaused(); }));
    app->StopHosting();
    EXPECT_FALSE(app->IsPaused()) << "a stop ends the pause with the listing";
}

TEST_F(AppTest, ImageWithoutNamespace)
{
    auto app = makeApp("");
    rent(*app);
    const auto run = dockerCalls().at(0);
    EXPECT_NE(std::find(run.begin(), run.end(), "gpu-jupyter:v1.6_cuda-12.0_ubuntu-22.04"), run.end());
}

TEST(AppDefaults, PollsEveryThreeSeconds) { EXPECT_EQ(AgentOptions{}.pollInterval, std::chrono::seconds(3)); }

} // namespace
} // namespace kestrova
