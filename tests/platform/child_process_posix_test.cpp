#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrova::platform {
namespace {

using namespace std::chrono_literals;

TEST(RunChild, CapturesStandardOutputAndExitStatus)
{
    const auto result = runChild("/bin/sh", {"-c", "printf 'line one\\nline two'; echo hidden >&2; exit 3"});
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.output, "line one\nline two");
    EXPECT_FALSE(result.succeeded());
}

TEST(RunChild, TheReasonSaysHowItEnded)
{
    const std::string longLine(300, 'x');
    const struct {
        const char* program;
        std::string script;
        std::string reason;
    } cases[] = {
        {"/bin/sh", "echo 'docker: Error response from daemon: pull access denied.' >&2; echo more >&2; exit 125",
            "exit status 125: docker: Error response from daemon: pull access denied."},
        {"/bin/sh", "printf 'carriage\\r\\n' >&2; exit 1", "exit status 1: carriage"},
        {"/bin/sh", "echo " + longLine + " >&2; exit 2", "exit status 2: " + longLine.substr(0, 200)},
        {"/bin/sh", "echo output only; exit 3", "exit status 3"},
        {"/bin/sh", "echo dying >&2; kill -9 $$", "ended by a signal"},
        {"/nonexistent/docker", "", "could not be started"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runChild(c.program, {"-c", c.script}).reason(), c.reason) << c.script;
}

TEST(RunChild, ArgumentsReachTheProgramUnchangedWithoutAShell)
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

TEST(RunChild, StandardInputIsEmpty)
{
    // cat copies standard input to its output: empty only when input is the null device.
    const auto result = runChild("/bin/cat", {});
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.output, "");
}

TEST(RunChild, AMissingProgramDoesNotStart)
{
    for (const char* program : {"kestrova-no-such-program", "/nonexistent/tool"}) {
        const auto result = runChild(program, {"--version"});
        EXPECT_FALSE(result.started) << program;
        EXPECT_FALSE(result.succeeded()) << program;
        const auto child = ChildProcess::start({.program = program});
        ASSERT_FALSE(child) << program;
        EXPECT_EQ(child.error().message, "could not be started") << program;
    }
}

TEST(RunChild, AChildKilledBySignalHasNoExitStatus)
{
    const auto result = runChild("/bin/sh", {"-c", "echo partial; kill -9 $$"});
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.exitStatus);
    EXPECT_EQ(result.output, "partial\n");
}

TEST(RunChild, StopKillsTheChildAndWhatItStarted)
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

TEST(RunChild, ManyAtOnceEachGetTheirOwnOutput)
{
    std::vector<std::future<ChildResult>> runs;
    for (int i = 0; i < 16; ++i)
        runs.push_back(std::async(std::launch::async, [i] { return runChild("/bin/echo", {std::to_string(i)}); }));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(runs[i].get().output, std::to_string(i) + "\n");
}

bool processGone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A child that sleeps (in a grandchild holding its output) until stopped, and prints its pid once
// the sleep runs: a signal that came before the sleep started would miss it, and a trapped one
// would wait for it. The shell waits, so its traps run as soon as a signal comes.
ChildProcess sleeper(const std::string& beforeSleep = "")
{
    auto child = ChildProcess::start(
        {.program = "/bin/sh", .arguments = {"-c", beforeSleep + "/bin/sleep 60 & echo $$; wait; exit 0"}});
    if (!child)
        throw std::runtime_error("cannot start /bin/sh");
    return std::move(*child);
}

TEST(ChildProcess, ReadsALineWhileTheChildRunsThenStopsItGently)
{
    // The child ends by itself on SIGTERM with a status of its own: stop asked before it killed.
    auto child = sleeper("trap 'exit 7' TERM; ");
    const int pid = std::stoi(child.readLine(std::chrono::seconds(10)));
    EXPECT_TRUE(child.running());
    // The trap runs once the sleep in the foreground ends, which SIGTERM to the group does.
    EXPECT_EQ(child.stop(std::chrono::seconds(10)), 7);
    EXPECT_FALSE(child.running());
    EXPECT_TRUE(processGone(pid));
    EXPECT_EQ(child.wait(), 7) << "the status is kept once reaped";
}

TEST(ChildProcess, StopKillsAGroupThatIgnoresTheRequest)
{
    auto child = sleeper("trap '' TERM; ");
    const int pid = std::stoi(child.readLine(std::chrono::seconds(10)));
    EXPECT_EQ(child.stop(std::chrono::milliseconds(300)), std::nullopt);
    EXPECT_TRUE(processGone(pid));
    // The output ends only once the sleeping grandchild, which holds it too, is gone.
    EXPECT_EQ(child.readAll(), "");
}

TEST(ChildProcess, ReadLineGivesWhatCameWhenTheLimitPassesOrTheOutputEnds)
{
    auto silent = ChildProcess::start({.program = "/bin/sh", .arguments = {"-c", "printf partial; /bin/sleep 60"}});
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->readLine(std::chrono::milliseconds(300)), "partial");
    auto child = ChildProcess::start({.program = "/bin/sh", .arguments = {"-c", "printf 'one\ntwo'"}});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->readLine(std::chrono::seconds(10)), "one");
    EXPECT_EQ(child->readLine(std::chrono::seconds(10)), "two");
    EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, WhatFollowsALineIsKeptForTheNextRead)
{
    // A megabyte in one write: the lines arrive together, far more than one read takes.
    auto child = ChildProcess::start({.program = "/bin/sh",
        .arguments = {"-c", "printf 'first\n'; head -c 1048576 /dev/zero | tr '\\0' x; printf '\nlast\ntail'"}});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->readLine(std::chrono::seconds(10)), "first");
    EXPECT_EQ(child->readLine(std::chrono::seconds(10)), std::string(1048576, 'x'));
    EXPECT_EQ(child->readAll(), "last\ntail");
}

TEST(ChildProcess, TheHandleStopsItsChildWhenItGoes)
{
    int first = 0;
    int second = 0;
    {
        auto child = sleeper();
        first = std::stoi(child.readLine(std::chrono::seconds(10)));
        auto replacement = sleeper();
        second = std::stoi(replacement.readLine(std::chrono::seconds(10)));
        child = std::move(replacement); // the first child goes with its handle
        EXPECT_TRUE(processGone(first));
        EXPECT_TRUE(child.running());
    }
    EXPECT_TRUE(processGone(second));
}

TEST(ChildProcess, GetsTheGivenEnvironmentOnly)
{
    auto child = ChildProcess::start({.program = "/usr/bin/env", .environment = Environment{{"ONLY", "a=b c"}}});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->readAll(), "ONLY=a=b c\n");
    EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, StartsInTheGivenWorkingFolder)
{
    const auto here = std::filesystem::current_path();
    const struct {
        const char* name;
        std::filesystem::path folder;
        bool starts;
        std::string printed;
    } cases[] = {
        {"unset: ours", {}, true, here.string() + "\n"},
        {"given", "/tmp", true, "/tmp\n"},
        {"missing", "/nonexistent/folder", false, ""},
    };
    for (const auto& c : cases) {
        auto child = ChildProcess::start({.program = "/bin/pwd", .arguments = {"-P"}, .workingFolder = c.folder});
        ASSERT_EQ(bool(child), c.starts) << c.name;
        if (child) {
            EXPECT_EQ(child->readAll(), c.printed) << c.name;
        }
    }
    EXPECT_EQ(std::filesystem::current_path(), here) << "the start moved our own working folder";
}

TEST(ChildProcess, StandardStreamsGoWhereTheLaunchSays)
{
    const auto ours = std::filesystem::read_symlink("/proc/self/fd/2").string();
    const struct {
        bool captureOutput;
        bool showErrors;
        std::string out;
        std::string err;
    } cases[] = {
        {true, false, "pipe:", "/dev/null"},
        {false, false, "/dev/null", "/dev/null"},
        {false, true, "/dev/null", ours},
    };
    for (const auto& c : cases) {
        // Exits 0 when standard output and error lead where the case expects.
        const std::string check = "case $(readlink /proc/$$/fd/1) in \"$0\"*) ;; *) exit 1 ;; esac; "
                                  "[ \"$(readlink /proc/$$/fd/2)\" = \"$1\" ] || exit 2; "
                                  "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] || exit 3";
        auto child = ChildProcess::start({.program = "/bin/sh",
            .arguments = {"-c", check, c.out, c.err},
            .captureOutput = c.captureOutput,
            .showErrors = c.showErrors});
        ASSERT_TRUE(child);
        EXPECT_EQ(child->wait(), 0) << c.out << " " << c.err;
    }
}

TEST(ChildProcess, InheritsNoDescriptorsBeyondTheStandardThree)
{
    // Opened without close-on-exec, like a socket made without the flag: the child must still not get it.
    const auto marker
        = std::filesystem::temp_directory_path() / ("kestrova-descriptor-marker-" + std::to_string(::getpid()));
    const int fd = ::open(marker.c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const auto result = runChild("/bin/sh", {"-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done"});
    ::close(fd);
    std::filesystem::remove(marker);
    ASSERT_NE(result.output.find("/dev/null"), std::string::npos)
        << "its standard input is not listed: " << result.output;
    EXPECT_EQ(result.output.find(marker.filename().string()), std::string::npos) << result.output;
}

// Gone, or a zombie nobody has reaped yet (inside containers the first process may never reap it).
bool endedOrZombie(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    return text.empty() || text.substr(text.rfind(')') + 2, 1) == "Z";
}

// However the process ends, its children end with it: here the starter is killed outright, so no
// destructor gets to stop the child.
TEST(ChildProcess, EndsWhenTheProcessThatStartedItIsKilled)
{
    int pidPipe[2];
    ASSERT_EQ(::pipe(pidPipe), 0);
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        ::close(pidPipe[0]);
        auto child = ChildProcess::start({.program = "/bin/sh", .arguments = {"-c", "echo $$; exec /bin/sleep 60"}});
        if (child) {
            const auto line = child->readLine(10s) + "\n";
            if (::write(pidPipe[1], line.data(), line.size()) < 0)
                ::_exit(1);
        }
        ::kill(::getpid(), SIGKILL);
    }
    ::close(pidPipe[1]);
    std::string line;
    char c = 0;
    while (::read(pidPipe[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(pidPipe[0]);
    int status = 0;
    ::waitpid(starter, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_FALSE(line.empty()) << "the starter could not start its child";
    const int child = std::stoi(line);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!endedOrZombie(child) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(endedOrZombie(child)) << "the child outlived the process that started it";
    if (!endedOrZombie(child))
        ::kill(child, SIGKILL);
}

TEST(ChildProcess, BrokenPipesKillTheChildEvenWhenWeIgnoreThem)
{
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    const auto result = runChild("/bin/sh", {"-c", "grep SigIgn /proc/$$/status"});
    std::signal(SIGPIPE, previous);
    ASSERT_TRUE(result.succeeded());
    const auto ignored = std::stoull(result.output.substr(result.output.find(':') + 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << result.output;
}

} // namespace
} // namespace kestrova::platform
