// ChildProcess on Windows, with a test child (test_child_windows.cpp) beside this suite's program.
#include "platform/child_process.hpp"

#include "platform/wide_text_windows.hpp"
#include "tests/platform/standard_handle_kind_windows.hpp"
#include "tests/support/scoped_variable.hpp"

#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>

namespace kestrova::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string testChild()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fromWide((fs::path(self).parent_path() / L"test_child.exe").wstring());
}

fs::path freshPath(const std::string& name)
{
    auto path = fs::temp_directory_path() / (name + "-" + std::to_string(GetCurrentProcessId()));
    fs::remove(path);
    return path;
}

bool processGone(DWORD pid)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process)
        return true;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

bool waitForFile(const fs::path& path)
{
    for (int i = 0; i < 300 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(100ms);
    return fs::exists(path);
}

TEST(RunChild, CapturesStandardOutputAndExitStatus)
{
    const auto result = runChild(testChild(), {"out:line one\nline two", "err:hidden", "exit:3"});
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.output, "line one\nline two");
    EXPECT_FALSE(result.succeeded());
}

TEST(RunChild, TheReasonSaysHowItEnded)
{
    EXPECT_EQ(runChild(testChild(), {"err:docker: Error response from daemon: pull access denied.\r\nmore", "exit:125"})
                  .reason(),
        "exit status 125: docker: Error response from daemon: pull access denied.");
    EXPECT_EQ(runChild(testChild(), {"out:output only", "exit:3"}).reason(), "exit status 3");
    EXPECT_EQ(runChild("C:\\nonexistent\\docker.exe", {}).reason(), "could not be started");
}

TEST(RunChild, ArgumentsReachTheProgramUnchangedWithoutAShell)
{
    const std::vector<std::string> arguments = {"plain", "", "a b", "\t", "\"", "\\", "\\\\", "a\\\"b", "end\\",
        "end\\\\", "\"quoted\"", "x\ny", "a&b|c>d <e ^f", "%PATH%", "$(echo x)", "é ü 😀"};
    std::vector<std::string> steps{"args"};
    steps.insert(steps.end(), arguments.begin(), arguments.end());
    const auto result = runChild(testChild(), steps);
    ASSERT_TRUE(result.succeeded()) << result.output;
    EXPECT_EQ(nlohmann::json::parse(result.output), nlohmann::json(arguments));
}

TEST(RunChild, StandardInputIsEmpty)
{
    const auto result = runChild(testChild(), {"stdin"});
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.output, "");
}

TEST(RunChild, AMissingProgramDoesNotStart)
{
    for (const char* program : {"kestrova-no-such-program", "C:\\nonexistent\\tool.exe", "cmd /c exit"}) {
        const auto result = runChild(program, {"--version"});
        EXPECT_FALSE(result.started) << program;
        const auto child = ChildProcess::start({.program = program});
        ASSERT_FALSE(child) << program;
        EXPECT_EQ(child.error().message, "could not be started") << program;
    }
}

TEST(RunChild, StopEndsTheChildAndWhatItStarted)
{
    const auto started = freshPath("kestrova-grandchild-started");
    std::stop_source stop;
    // The grandchild holds standard output too; the call can only end once it is gone.
    auto run = std::async(std::launch::async, [&] {
        return runChild(testChild(), {"line:began", "spawn", "touch:" + started.string(), "sleep:60000", "line:ended"},
            stop.get_token());
    });
    ASSERT_TRUE(waitForFile(started));
    EXPECT_EQ(run.wait_for(300ms), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    const auto result = run.get();
    EXPECT_EQ(result.output, "began\n");
    EXPECT_FALSE(result.exitStatus) << "ended by the stop, not by itself";
    fs::remove(started);
}

TEST(RunChild, ManyAtOnceEachGetTheirOwnOutput)
{
    std::vector<std::future<ChildResult>> runs;
    for (int i = 0; i < 8; ++i)
        runs.push_back(
            std::async(std::launch::async, [i] { return runChild(testChild(), {"line:" + std::to_string(i)}); }));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(runs[i].get().output, std::to_string(i) + "\n");
}

TEST(ChildProcess, ReadLineGivesWhatCameWhenTheLimitPassesOrTheOutputEnds)
{
    auto silent
        = ChildProcess::start({.program = testChild(), .arguments = {"line:ready", "out:partial", "sleep:60000"}});
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->readLine(30s), "ready");
    EXPECT_EQ(silent->readLine(1s), "partial");
    EXPECT_TRUE(silent->running());
    auto child = ChildProcess::start({.program = testChild(), .arguments = {"out:one\ntwo"}});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->readLine(30s), "one");
    EXPECT_EQ(child->readLine(30s), "two");
    EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, StopEndsItAtOnceAndTheStatusIsKept)
{
    auto child = ChildProcess::start({.program = testChild(), .arguments = {"pid", "sleep:60000"}});
    ASSERT_TRUE(child);
    const auto pid = static_cast<DWORD>(std::stoul(child->readLine(30s)));
    EXPECT_EQ(child->stop(10s), std::nullopt);
    EXPECT_TRUE(processGone(pid));
    EXPECT_FALSE(child->running());
    EXPECT_EQ(child->wait(), std::nullopt);
    EXPECT_EQ(child->readAll(), "");
}

TEST(ChildProcess, TheHandleStopsItsChildWhenItGoes)
{
    DWORD first = 0;
    DWORD second = 0;
    {
        auto child = *ChildProcess::start({.program = testChild(), .arguments = {"pid", "sleep:60000"}});
        first = static_cast<DWORD>(std::stoul(child.readLine(30s)));
        auto replacement = *ChildProcess::start({.program = testChild(), .arguments = {"pid", "sleep:60000"}});
        second = static_cast<DWORD>(std::stoul(replacement.readLine(30s)));
        child = std::move(replacement); // the first child goes with its handle
        EXPECT_TRUE(processGone(first));
        EXPECT_TRUE(child.running());
    }
    EXPECT_TRUE(processGone(second));
}

TEST(ChildProcess, GetsTheGivenEnvironmentOnly)
{
    const test::ScopedVariable ours("KESTROVA_PARENT_ONLY", "1");
    auto child = ChildProcess::start(
        {.program = testChild(), .arguments = {"env"}, .environment = Environment{{"ONLY", "a=b c"}}});
    ASSERT_TRUE(child);
    const auto output = child->readAll();
    EXPECT_NE(output.find("ONLY=a=b c\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("KESTROVA_PARENT_ONLY"), std::string::npos) << output;
    EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, StandardStreamsGoWhereTheLaunchSays)
{
    const std::string ourErrors = test::standardHandleKind(STD_ERROR_HANDLE);
    const struct {
        bool captureOutput;
        bool showErrors;
        std::string kinds; // standard input, output, error; NUL is a character device
    } cases[] = {
        {true, false, "char,pipe,char"},
        {false, false, "char,char,char"},
        {false, true, std::string("char,char,") + ourErrors},
    };
    for (const auto& c : cases) {
        auto child = ChildProcess::start({.program = testChild(),
            .arguments = {"streams:" + c.kinds},
            .captureOutput = c.captureOutput,
            .showErrors = c.showErrors});
        ASSERT_TRUE(child);
        EXPECT_EQ(child->wait(), 0) << c.kinds;
    }
}

TEST(ChildProcess, InheritsNoHandlesBeyondTheStandardOnes)
{
    // Inheritable, as a socket or file made without care would be: the child must still not get it.
    const auto marker = freshPath("kestrova-handle-marker");
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inheritable,
        CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const auto result = runChild(testChild(), {"handle:" + std::to_string(reinterpret_cast<std::uintptr_t>(file))});
    CloseHandle(file);
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(result.output.find(marker.filename().string()), std::string::npos) << result.output;
}

} // namespace
} // namespace kestrova::platform
