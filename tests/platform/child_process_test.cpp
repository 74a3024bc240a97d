#include "agent/child_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include <unistd.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, CapturesStandardOutputAndExitStatus)
{
    const auto result = runChild("/bin/sh", {"-c", "printf 'line one\\nline two'; echo hidden >&2; exit 3"});
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.output, "line one\nline two");
    EXPECT_FALSE(result.succeeded());
}

TEST(ChildProcess, ArgumentsReachTheProgramUnchangedWithoutAShell)
{
    const std::filesystem::path marker
        = std::filesystem::temp_directory_path() / ("kestrova-child-marker-" + std::to_string(::getpid()));
    std::filesystem::remove(marker);
    const std::string hostile = "a; touch " + marker.string() + " $(touch " + marker.string() + ") 'b' \"c\" *";
    const auto result = runChild("/usr/bin/printf", {"%s|%s", hostile, ""});
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.output, hostile + "|");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ChildProcess, StandardInputIsEmpty)
{
    // cat copies standard input to its output: empty only when input is the null device.
    const auto result = runChild("/bin/cat", {});
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.output, "");
}

TEST(ChildProcess, AMissingProgramDoesNotStart)
{
    for (const char* program : {"kestrova-no-such-program", "/nonexistent/tool"}) {
        const auto result = runChild(program, {"--version"});
        EXPECT_FALSE(result.started) << program;
        EXPECT_FALSE(result.succeeded()) << program;
    }
}

TEST(ChildProcess, AChildKilledBySignalHasNoExitStatus)
{
    const auto result = runChild("/bin/sh", {"-c", "echo partial; kill -9 $$"});
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.exitStatus);
    EXPECT_EQ(result.output, "partial\n");
}

TEST(ChildProcess, StopKillsTheChildAndWhatItStarted)
{
    std::stop_source stop;
    // The inner sleep holds standard output too; the call can only end once it is gone.
    auto run = std::async(std::launch::async, [&] {
        return runChild("/bin/sh", {"-c", "echo began; /bin/sleep 60; echo ended"}, stop.get_token());
    });
    EXPECT_EQ(run.wait_for(500ms), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
    const auto result = run.get();
    EXPECT_EQ(result.output, "began\n");
    EXPECT_FALSE(result.exitStatus);
}

TEST(ChildProcess, ManyAtOnceEachGetTheirOwnOutput)
{
    std::vector<std::future<ChildResult>> runs;
    for (int i = 0; i < 16; ++i)
        runs.push_back(std::async(std::launch::async, [i] { return runChild("/bin/echo", {std::to_string(i)}); }));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(runs[i].get().output, std::to_string(i) + "\n");
}

} // namespace
} // namespace kestrova
