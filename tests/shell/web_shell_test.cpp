// The engine-independent half of WebShell, driven through a fake engine: the order of a run,
// the endings, window commands, bridge calls, the page-origin check and the bounded end. No display
// needed.

#include "shell/engine.hpp"
#include "shell/web_shell.hpp"
#include "tests/support/failure_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace kestrova::shell;
using namespace std::chrono_literals;
using nlohmann::json;
using Calls = std::vector<std::string>;

namespace {

// The fake engine's page origin: neither the GTK engine's nor WebView2's, so the shared half can
// only have it from the engine.
constexpr std::string_view fakeOrigin = "https://page.fake-engine.test";
const std::string page = std::string(fakeOrigin) + "/index.html";

// Its loop runs dispatched tasks on the test's thread until stopLoop(); it records the hooks
// the shell calls, in order (UI thread only, like the hooks themselves).
class FakeEngine final : public Engine {
public:
    explicit FakeEngine(EngineEvents& events) : events(events) { }

    EngineEvents& events;
    std::string openError;
    std::function<void()> atStart; // runs first inside the loop, as the page would once loaded
    Calls calls;

    std::string_view pageOrigin() const override { return fakeOrigin; }
    kestrova::Result<> open() override
    {
        record("open");
        if (!openError.empty())
            return kestrova::failure(openError);
        return {};
    }
    void runLoop() override
    {
        record("runLoop");
        if (atStart)
            atStart();
        while (!stopped_)
            if (!runNext(5s)) {
                ADD_FAILURE() << "the loop got no task and no stop within 5 s";
                return;
            }
    }
    void stopLoop() override
    {
        record("stopLoop");
        stopped_ = true;
    }
    void close() override { record("close"); }
    void dispatch(std::function<void()> task) override
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        changed_.notify_all();
    }
    void minimize() override { record("minimize"); }
    void toggleMaximize() override { record("toggleMaximize"); }
    void beginDrag() override { record("beginDrag"); }
    void endWorkspace() override { record("endWorkspace"); }
    void reloadPage() override { record("reloadPage"); }

    // Runs what is still queued, as a later turn of the loop would.
    void runQueued()
    {
        while (runNext(0ms)) { }
    }
    void record(std::string call) { calls.push_back(std::move(call)); }

private:
    bool runNext(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [this] { return !tasks_.empty(); }))
            return false;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        return true;
    }

    bool stopped_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
};

FakeEngine* engine = nullptr; // the one the shell under test made

ShellOptions optionsWith(Bridge bridge = {})
{
    ShellOptions options;
    options.bridge = std::move(bridge);
    options.shutdownHook = [] { engine->record("hook"); };
    return options;
}

const Calls wholeRun{"open", "runLoop", "stopLoop", "close", "hook"};

} // namespace

namespace kestrova::shell {
std::unique_ptr<Engine> makeEngine(const ShellOptions&, EngineEvents& events)
{
    auto made = std::make_unique<FakeEngine>(events);
    engine = made.get();
    return made;
}
} // namespace kestrova::shell

TEST(WebShell, EveryEndingClosesTheWindowBeforeTheHook)
{
    const std::string interruptLine = "\nCtrl+C detected. Shutting down...\n";
    struct Case {
        const char* ending;
        std::function<void(WebShell&)> end;
        std::string stderrText;
    } cases[] = {
        {"the page's quit", [](WebShell&) { engine->events.windowCommand(page, "quit"); }, ""},
        {"a closed window", [](WebShell&) { engine->events.closeRequested(); }, ""},
        {"WebShell::quit", [](WebShell& shell) { shell.quit(); }, ""},
        {"an interrupt", [](WebShell&) { engine->events.interrupted(); }, interruptLine},
        {"an interrupt while closing",
            [](WebShell&) {
                engine->events.closeRequested();
                engine->events.interrupted();
            },
            interruptLine},
    };
    for (const auto& c : cases) {
        WebShell shell(optionsWith());
        engine->atStart = [&] { c.end(shell); };
        testing::internal::CaptureStderr();
        EXPECT_EQ(kestrova::test::failureText(shell.run()), "") << c.ending;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText) << c.ending;
        EXPECT_EQ(engine->calls, wholeRun) << c.ending; // one stopLoop, however many endings
    }
}

TEST(WebShell, NoWindowMeansAnErrorAtOnceAndNoHook)
{
    WebShell shell(optionsWith());
    engine->openError = "cannot open the display";
    EXPECT_EQ(kestrova::test::failureText(shell.run()), "cannot open the display");
    EXPECT_EQ(engine->calls, Calls{"open"});
}

TEST(WebShell, RoutesThePagesWindowCommands)
{
    const std::map<std::string, Calls> cases{
        {"minimize", {"minimize"}},
        {"toggleMaximize", {"toggleMaximize"}},
        {"drag", {"beginDrag"}},
        {"workspaceEnded", {"endWorkspace"}},
        {"Minimize", {}},
        {"maximize", {}},
        {"", {}},
        {"quit ", {}},
    };
    for (const auto& [command, expected] : cases) {
        WebShell shell(optionsWith());
        engine->atStart = [&, command = command] {
            engine->events.windowCommand(page, command);
            engine->record("sent");
            shell.quit();
        };
        ASSERT_EQ(kestrova::test::failureText(shell.run()), "");
        Calls wanted{"open", "runLoop"};
        wanted.insert(wanted.end(), expected.begin(), expected.end());
        wanted.insert(wanted.end(), {"sent", "stopLoop", "close", "hook"});
        EXPECT_EQ(engine->calls, wanted) << '"' << command << '"';
    }
}

TEST(WebShell, RunsCallsOnTheirOwnThreadsAndAnswersOnTheUiThread)
{
    const auto ui = std::this_thread::get_id();
    std::atomic<bool> handlerOnUi = false;
    Bridge bridge;
    bridge.add("Echo", {ArgKind::text}, [&](const BridgeArgs& args) {
        handlerOnUi = handlerOnUi || std::this_thread::get_id() == ui;
        return args[0];
    });
    bridge.add("Broken", {}, [](const BridgeArgs&) -> json { throw std::runtime_error("disk on fire"); });

    struct Case {
        json message;
        bool resolved;
        json value;
    } cases[] = {
        {{{"op", "Echo"}, {"args", {"✅ ₹75"}}}, true, "✅ ₹75"},
        {{{"op", "Broken"}, {"args", json::array()}}, false, nullptr},
        {{{"op", "Missing"}, {"args", json::array()}}, false, nullptr},
        {{{"op", "Echo"}, {"args", {true}}}, false, nullptr},
        {json::value_t::discarded, false, nullptr},
    };
    std::map<std::size_t, BridgeResult> answers;
    bool answeredOffUi = false;
    WebShell shell(optionsWith(std::move(bridge)));
    engine->atStart = [&] {
        for (std::size_t i = 0; i < std::size(cases); ++i)
            engine->events.pageCall(page, cases[i].message, [&, i](const BridgeResult& result) {
                answeredOffUi = answeredOffUi || std::this_thread::get_id() != ui;
                EXPECT_TRUE(answers.emplace(i, result).second) << "answered twice: case " << i;
                if (answers.size() == std::size(cases))
                    shell.quit();
            });
    };
    ASSERT_EQ(kestrova::test::failureText(shell.run()), "");
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& answer = answers.at(i);
        EXPECT_EQ(answer.ok(), cases[i].resolved) << "case " << i << ": " << (answer ? "" : answer.error().message);
        if (cases[i].resolved) {
            EXPECT_EQ(*answer, cases[i].value) << "case " << i;
        }
    }
    EXPECT_FALSE(handlerOnUi);
    EXPECT_FALSE(answeredOffUi);
}

TEST(WebShell, OnlyDocumentsOfTheEnginesPageOriginReachTheBridgeAndTheWindow)
{
    struct Case {
        std::string source;
        bool own;
    } cases[] = {
        {page, true},
        {std::string(fakeOrigin) + "/#pricing", true},
        {"app://localhost/", false}, // the GTK engine's origin is not this engine's
        {std::string(fakeOrigin) + ".evil/", false},
        {std::string(fakeOrigin) + ":8443/", false},
        {"http://page.fake-engine.test/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) {
        std::atomic<int> ran = 0;
        Bridge bridge;
        bridge.add("Count", {}, [&](const BridgeArgs&) { return json(++ran); });
        std::optional<BridgeResult> answer;
        WebShell shell(optionsWith(std::move(bridge)));
        engine->atStart = [&] {
            engine->events.windowCommand(c.source, "minimize");
            engine->events.pageCall(c.source, {{"op", "Count"}, {"args", json::array()}}, [&](const BridgeResult& result) {
                answer = result;
                shell.quit();
            });
        };
        ASSERT_EQ(kestrova::test::failureText(shell.run()), "") << c.source;
        ASSERT_TRUE(answer) << c.source;
        EXPECT_EQ(answer->ok(), c.own) << c.source;
        EXPECT_EQ(ran, c.own ? 1 : 0) << c.source;
        const bool minimized = std::ranges::count(engine->calls, "minimize") == 1;
        EXPECT_EQ(minimized, c.own) << c.source;
    }
}

TEST(WebShell, NothingPostedAfterTheLoopRuns)
{
    std::promise<void> release;
    auto released = release.get_future().share();
    Bridge bridge;
    bridge.add("Slow", {}, [released](const BridgeArgs&) {
        released.wait();
        return json(true);
    });
    auto options = optionsWith(std::move(bridge));
    options.shutdownHook = [&] {
        engine->record("hook");
        release.set_value(); // the call ends after the loop, within the grace
    };
    bool answered = false, posted = false;
    WebShell shell(std::move(options));
    engine->atStart = [&] {
        engine->events.pageCall(page,
            {{"op", "Slow"}, {"args", json::array()}}, [&](const BridgeResult&) { answered = true; });
        shell.quit();
    };
    EXPECT_EQ(kestrova::test::failureText(shell.run()), "");
    shell.post([&] { posted = true; });
    engine->runQueued();
    EXPECT_FALSE(answered);
    EXPECT_FALSE(posted);
    EXPECT_EQ(engine->calls, wholeRun);
}

TEST(WebShellDeathTest, ACallStuckPastTheGraceEndsTheProcessWithStatusZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto stuck = [] {
        Bridge bridge;
        bridge.add("Stuck", {}, [](const BridgeArgs&) {
            std::promise<void>().get_future().wait();
            return json(true);
        });
        auto options = optionsWith(std::move(bridge));
        options.callGrace = 100ms;
        options.shutdownHook = [] { std::cerr << "hook ran" << std::endl; };
        WebShell shell(std::move(options));
        engine->atStart = [&] {
            engine->events.pageCall(page, {{"op", "Stuck"}, {"args", json::array()}}, [](const BridgeResult&) {});
            shell.quit();
        };
        static_cast<void>(shell.run());
        std::cerr << "run returned" << std::endl;
    };
    EXPECT_EXIT(stuck(), testing::ExitedWithCode(0), "^hook ran\n$");
}
