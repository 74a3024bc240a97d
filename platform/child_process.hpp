#pragma once
// Child processes started directly (no shell in between), each in a process group of its own,
// with standard input on the null device. A ChildProcess owns its child: when the handle goes, the
// child is stopped (if still running) and reaped. A child also ends when this process ends in any
// other way, a kill included (Linux: parent-death signal, which follows the thread that started the
// child, so start long-lived children on a thread that outlives them; Windows: the job object).

#include "platform/environment.hpp"
#include "platform/result.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kestrova::platform {

struct ChildLaunch {
    std::string program; // looked up on PATH when it has no slash
    std::vector<std::string> arguments;
    std::optional<Environment> environment; // the child's whole environment; unset: ours
    std::filesystem::path workingFolder; // empty: ours; one that cannot be entered fails the start
    bool captureOutput = true; // standard output to a pipe this handle reads; else the null device
    bool showErrors = false; // standard error: ours; else the null device
    // Standard error to a temporary file of the handle's own, for firstErrorLine(); over showErrors.
    bool captureErrors = false;
};

// How a child ended: its exit status, empty when a signal ended it.
using ExitStatus = std::optional<int>;

// What a failed start says, in ChildProcess::start's error and in ChildResult::reason().
inline constexpr const char* notStartedReason = "could not be started";

// Time a child gets to end after being asked, before it is killed.
inline constexpr std::chrono::milliseconds defaultStopGrace{3000};

// A started child. One thread uses the handle; only kill() may be called from another thread
// meanwhile (as from a stop callback).
class ChildProcess {
public:
    // Fails, saying notStartedReason, when the program cannot be started.
    static Result<ChildProcess> start(const ChildLaunch& launch);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ~ChildProcess(); // stop(defaultStopGrace)

    // Captured standard output until its end, when every process holding it (the child's own
    // children included) has gone. Empty when output is not captured.
    std::string readAll();
    // Captured output up to the next newline (which is dropped); what came so far when `limit`
    // passes or the output ends first.
    std::string readLine(std::chrono::milliseconds limit);

    // The first line of what the child wrote to standard error so far, at most 200 bytes; empty
    // unless captureErrors was set.
    std::string firstErrorLine();

    bool running(); // false once the child has ended
    ExitStatus wait(); // until the child ends
    // Asks the child's group to end (SIGTERM on POSIX), waits up to `grace`, then kills the group.
    ExitStatus stop(std::chrono::milliseconds grace = defaultStopGrace);
    // Kills the child's group at once; nothing once the child has been reaped.
    void kill();

private:
    struct State;
    explicit ChildProcess(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

struct ChildResult {
    bool started = false; // false: the program could not be started
    ExitStatus exitStatus;
    std::string output; // standard output
    std::string errorLine; // the first line of its standard error

    bool succeeded() const { return started && exitStatus == 0; }
    // Why it failed, in a few words for people: "exit status 125: <first line of standard error>",
    // "ended by a signal", "could not be started".
    std::string reason() const;
};

// Runs the child to its end with standard output and the first line of standard error captured
// (whatever `captureOutput` and `captureErrors` say).
// A stop request kills the child's group; the call still waits for the child. Blocks the calling
// thread; safe to call from several threads at once.
ChildResult runChild(ChildLaunch launch, std::stop_token stop = {});
// The same with our environment.
ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments, std::stop_token stop = {});

} // namespace kestrova::platform
