// The spare workspace through the agent, with the docker stand-in: its container ("container" in
// the stand-in's state) holds the token it was started with, so each step shows which workspace
// runs and for whom.
#include "tests/agent/app_fixture.hpp"

namespace kestrova {
namespace {

class SpareWorkspaceTest : public AppTest {
protected:
    SpareWorkspaceTest() { warmWorkspace = true; }

    // The token of the container running now; empty when none runs.
    std::string container() const
    {
        return programs.hasFile("container") ? fileText(programs.folder() / "container") : std::string();
    }

    size_t activityCount(App& app, const std::string& text)
    {
        const auto events = activityOf(app);
        return std::count_if(events.begin(), events.end(), [&](const auto& event) { return event.second == text; });
    }
};

TEST_F(SpareWorkspaceTest, TheSparesLife)
{
    enum class Act { host, rent, release, spareDies, stop };
    const struct {
        const char* name;
        Act act;
        bool rented;
        bool spareWaits; // a container runs that no rental has
        size_t runs; // docker runs so far
        bool servedBySpare; // the rental took the spare that waited before the step
    } steps[] = {
        {"hosting starts: a spare, after the image pull", Act::host, false, true, 1, false},
        {"a rental takes the spare: no start, the endpoint opens with its token", Act::rent, true, false, 1, true},
        {"the rental ends: its workspace goes, a fresh spare comes", Act::release, false, true, 2, false},
        {"the spare dies: another replaces it", Act::spareDies, false, true, 3, false},
        {"the next rental takes the new spare", Act::rent, true, false, 3, true},
        {"the second rental ends: a fresh spare again", Act::release, false, true, 4, false},
        {"hosting stops: nothing is left", Act::stop, false, false, 4, false},
    };
    programs.setFile("docker-pull.sleep", "0.5");
    auto app = makeApp();
    std::vector<std::string> spares; // every spare's token, in turn
    size_t rentals = 0;
    for (const auto& step : steps) {
        const std::string waiting = container();
        switch (step.act) {
        case Act::host:
            ASSERT_EQ(app->StartHosting("uid-1", "49.5"), startedOnTestGPU);
            break;
        case Act::rent:
            setStatus(R"({"status":"rented"})");
            ++rentals;
            break;
        case Act::release:
            setStatus(R"({"status":"available"})");
            break;
        case Act::spareDies:
            std::filesystem::remove(programs.folder() / "container");
            break;
        case Act::stop:
            ASSERT_EQ(app->StopHosting(), stopped);
            break;
        }
        const bool runs = step.rented || step.spareWaits;
        ASSERT_TRUE(stepUntil([&] {
            return app->IsRented() == step.rented && dockerCount("run") >= step.runs && !container().empty() == runs
                && (!step.spareWaits || container() != waiting);
        })) << step.name;
        if (step.act != Act::stop)
            waitForPolls(5); // time for a spare too many
        EXPECT_EQ(dockerCount("run"), step.runs) << step.name;
        EXPECT_EQ(endpointTokens().size(), rentals) << step.name << ": an endpoint without a rental";
        if (step.spareWaits) {
            EXPECT_TRUE(std::regex_match(container(), std::regex("[0-9a-f]{64}"))) << step.name;
            EXPECT_EQ(std::count(spares.begin(), spares.end(), container()), 0) << step.name << ": a token used twice";
            spares.push_back(container());
        }
        if (step.servedBySpare) {
            EXPECT_EQ(endpointTokens().back(), waiting) << step.name;
            EXPECT_EQ(container(), waiting) << step.name;
        }
    }
    EXPECT_TRUE(fileText(programs.folder() / "image-present").starts_with("pull")) << "a spare's run fetched the image";
    EXPECT_EQ(activityCount(*app, "Rented: the waiting spare workspace serves it"), 2u);
    EXPECT_EQ(activityCount(*app, "Rented: starting the workspace"), 0u);
    EXPECT_EQ(activityCount(*app, "Spare workspace ended; starting another"), 1u);
    for (const auto& call : programs.calls())
        for (const auto& argument : call)
            for (const auto& token : spares)
                EXPECT_EQ(argument.find(token), std::string::npos) << argument;
}

// A spare is not started beside a download: the pull comes first, whatever its outcome.
TEST_F(SpareWorkspaceTest, TheSpareWaitsForTheImagePull)
{
    for (const bool pullWorks : {true, false}) {
        test::StandInPrograms tools({"nvidia-smi", "docker"});
        tools.setFile("gpu-name", "RTX Test\n");
        tools.setFile("docker-pull.sleep", "1");
        if (!pullWorks)
            tools.setFile("docker-pull.exit", "1");
        auto app = makeApp();
        ASSERT_EQ(app->StartHosting("uid-1", "49.5"), startedOnTestGPU);
        ASSERT_TRUE(stepUntil([&] { return tools.hasFile("container"); })) << pullWorks;
        const auto calls = withoutLookUps(tools.callsOf("docker"));
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0].at(1), "pull");
        EXPECT_EQ(calls[1].at(1), "run");
        // Which of them fetched the image.
        EXPECT_TRUE(fileText(tools.folder() / "image-present").starts_with(pullWorks ? "pull" : "run")) << pullWorks;
        app->StopHosting();
    }
}

// A rental that arrives while the spare is being launched waits for that launch rather than race
// its own start against it, and the marketplace goes on hearing from the host meanwhile.
TEST_F(SpareWorkspaceTest, ARentalDuringTheSparesLaunchTakesItWithPollsGoingOn)
{
    programs.setFile("docker-run.sleep", "2");
    auto app = makeApp();
    ASSERT_EQ(app->StartHosting("uid-1", "49.5"), startedOnTestGPU);
    ASSERT_TRUE(stepUntil([&] { return programs.hasFile("docker-run.started"); }));
    setStatus(R"({"status":"rented"})");
    waitForPolls(10);
    EXPECT_FALSE(app->IsRented()) << "the launch took less time than the polls";
    ASSERT_TRUE(stepUntil([&] { return app->IsRented(); }));
    EXPECT_EQ(dockerCount("run"), 1u) << "the rental started a workspace beside the spare's";
    EXPECT_EQ(endpointTokens(), std::vector<std::string>{container()});
}

// However hosting ends, no spare outlives it.
TEST_F(SpareWorkspaceTest, NoSpareOutlivesHosting)
{
    const struct {
        const char* name;
        std::function<void(std::unique_ptr<App>&)> end;
    } endings[] = {
        {"Stop Hosting", [](auto& app) { app->StopHosting(); }},
        {"the program's shutdown", [](auto& app) { app->shutdown(); }},
        {"the agent's end", [](auto& app) { app.reset(); }},
    };
    for (const auto& ending : endings) {
        auto app = makeApp();
        ASSERT_EQ(app->StartHosting("uid-1", "49.5"), startedOnTestGPU);
        ASSERT_TRUE(stepUntil([&] { return !container().empty(); })) << ending.name;
        ending.end(app);
        EXPECT_EQ(container(), "") << ending.name;
        const size_t runs = dockerCount("run");
        EXPECT_TRUE(watchersEnd()) << ending.name << ": a thread of hosting outlived it";
        EXPECT_EQ(dockerCount("run"), runs) << ending.name << ": a spare started after the end";
    }
}

// A spare that cannot start is tried again with growing pauses, told once, and never holds up a
// rental, which starts its own workspace.
TEST_F(SpareWorkspaceTest, ASpareThatCannotStartNeverHoldsUpARental)
{
    programs.setFile("docker.exit", "125");
    programs.setFile("docker.stderr", "docker: Error response from daemon: no GPU.\n");
    auto app = makeApp();
    ASSERT_EQ(app->StartHosting("uid-1", "49.5"), startedOnTestGPU);
    ASSERT_TRUE(stepUntil([&] { return dockerCount("run") >= 3; }, 10s));
    EXPECT_EQ(activityCount(*app,
                  "Spare workspace not started: docker run: exit status 125: docker: Error response from daemon: no "
                  "GPU.; trying again"),
        1u);

    setStatus(R"({"status":"rented"})");
    ASSERT_TRUE(stepUntil([&] { return app->IsRented(); }));
    EXPECT_EQ(activityCount(*app, "Rented: starting the workspace"), 1u);
    ASSERT_EQ(endpointTokens().size(), 1u);
    EXPECT_EQ(fileText(programs.folder() / "docker-run.token"), endpointTokens()[0]) << "not the rental's own start";
    const size_t runs = dockerCount("run");
    waitForPolls(10);
    EXPECT_EQ(dockerCount("run"), runs) << "a spare was tried while rented";
}

// With the notebook's origin known, a spare is ready once it answers with its token, and one that
// never answers is replaced.
TEST_F(SpareWorkspaceTest, ASpareIsReadyWhenItAnswersAndReplacedWhenItNeverDoes)
{
    for (const bool answers : {true, false}) {
        test::ScriptedHttpServer notebook([&](const RecordedRequest& request) {
            const bool spares = request.headers.find("Authorization: token " + container() + "\n") != std::string::npos;
            return ScriptedReply{.status = answers && spares ? 200u : 403u, .body = "{}"};
        });
        const size_t runsBefore = dockerCount("run");
        auto app = makeApp("acme", "authtoken-secret", notebook.baseURL());
        ASSERT_EQ(app->StartHosting("uid-1", "49.5"), startedOnTestGPU);
        if (answers) {
            ASSERT_TRUE(stepUntil(
                [&] { return activityCount(*app, "Spare workspace ready: the next rental starts at once") == 1; }));
            clock->advance(2500ms); // beyond the fixture's 2 s limit for an answer
            waitForPolls(5);
            EXPECT_EQ(dockerCount("run"), runsBefore + 1) << "a ready spare was replaced";
        } else {
            ASSERT_TRUE(stepUntil([&] { return dockerCount("run") >= runsBefore + 2; }, 10s)) << "a silent spare was kept";
            EXPECT_EQ(activityCount(*app, "Spare workspace did not answer in time; starting another"), 1u);
            EXPECT_EQ(activityCount(*app, "Spare workspace ready: the next rental starts at once"), 0u);
        }
        app->StopHosting();
        EXPECT_EQ(container(), "");
    }
}

TEST_F(SpareWorkspaceTest, SwitchedOffNoWorkspaceRunsBeforeARental)
{
    warmWorkspace = false;
    auto app = makeApp();
    ASSERT_EQ(app->StartHosting("uid-1", "49.5"), startedOnTestGPU);
    waitForPolls(10);
    EXPECT_EQ(dockerCount("run"), 0u);
    setStatus(R"({"status":"rented"})");
    ASSERT_TRUE(stepUntil([&] { return app->IsRented(); }));
    EXPECT_EQ(endpointTokens(), std::vector<std::string>{container()});
}

TEST(SpareWorkspaceDefaults, OnUnlessSwitchedOff) { EXPECT_TRUE(AgentOptions{}.warmWorkspace); }

} // namespace
} // namespace kestrova
