#include "platform/child_process.hpp"

#include "platform/output_lines.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrova::platform {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) { }
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A file in the temporary folder without a name, which goes with its last descriptor.
int unnamedTemporaryFile()
{
    const char* variable = std::getenv("TMPDIR");
    const std::string folder = variable && *variable ? variable : "/tmp";
#ifdef O_TMPFILE
    if (const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0)
        return fd;
#endif
    std::string name = folder + "/kestrova-errors-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.c_str());
    return fd;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

// Signalling the child is safe only until it is reaped, since its pid (and group id) may then be
// reused: `reaped` is set under the lock before the child is reaped, and kill() checks it there.
struct ChildProcess::State {
    pid_t pid;
    Fd output;
    Fd errors; // the child's standard error when captured
    OutputLines lines{[this](char* into, std::size_t room, std::chrono::milliseconds limit) {
        return readOutput(into, room, limit);
    }};
    std::mutex mutex;
    bool reaped = false; // written only by the thread that owns the handle
    ExitStatus status;

    State(pid_t pid, int output, int errors) : pid(pid), output(output), errors(errors) { }
    ~State() { stop(defaultStopGrace); }

    OutputChunk readOutput(char* into, std::size_t room, std::chrono::milliseconds limit)
    {
        if (output.get() < 0)
            return {.ended = true};
        pollfd entry{output.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1,
            limit == waitForever ? -1
                                 : static_cast<int>(std::min<std::chrono::milliseconds::rep>(limit.count(), INT_MAX)));
        if (ready == 0 || (ready < 0 && errno == EINTR))
            return {};
        const ssize_t n = ready > 0 ? ::read(output.get(), into, room) : -1;
        if (n > 0)
            return {.size = static_cast<std::size_t>(n)};
        if (n < 0 && errno == EINTR)
            return {};
        return {.ended = true};
    }

    void signal(int number)
    {
        std::lock_guard lock(mutex);
        if (!reaped)
            ::kill(-pid, number);
    }

    // Reaps the child once it has ended (waiting for that when `block`); true when reaped.
    bool reap(bool block)
    {
        if (reaped)
            return true;
        siginfo_t info{};
        const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
        int ended = 0;
        while ((ended = ::waitid(P_PID, pid, &info, options)) < 0 && errno == EINTR) { }
        if (ended == 0 && info.si_pid == 0)
            return false; // still running
        {
            std::lock_guard lock(mutex);
            reaped = true;
        }
        int waitStatus = 0;
        while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) { }
        if (ended == 0 && WIFEXITED(waitStatus))
            status = WEXITSTATUS(waitStatus);
        return true;
    }

    ExitStatus stop(std::chrono::milliseconds grace)
    {
        if (reap(false))
            return status;
        signal(SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (!reap(false)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                signal(SIGKILL);
                reap(true);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status;
    }
};

namespace {

// The forked child until exec: only async-signal-safe calls, on memory prepared before the fork.
// On failure the exec's errno goes to `report`, whose close-on-exec end tells the parent that the
// exec succeeded when it closes without data.
[[noreturn]] void becomeChild(
    const ChildLaunch& launch, pid_t parent, int output, int errors, int report, char* const* argv, char* const* envp)
{
#ifdef __linux__
    // The child ends with us however we end, a kill included; checked against the parent having
    // ended before the request was made. Trap: the signal follows the thread that started the child.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit(127);
#else
    (void)parent;
#endif
    ::setpgid(0, 0);
    const auto toNull = [](int target, int mode) {
        const int fd = ::open("/dev/null", mode);
        if (fd >= 0 && fd != target) {
            ::dup2(fd, target);
            ::close(fd);
        }
    };
    toNull(STDIN_FILENO, O_RDONLY);
    if (output >= 0)
        ::dup2(output, STDOUT_FILENO);
    else
        toNull(STDOUT_FILENO, O_WRONLY);
    if (errors >= 0)
        ::dup2(errors, STDERR_FILENO);
    else if (!launch.showErrors)
        toNull(STDERR_FILENO, O_WRONLY);
    // Our other descriptors (the relay's listening sockets among them) must not live on in the child.
    if (report > STDERR_FILENO + 1)
        ::close_range(STDERR_FILENO + 1, report - 1, 0);
    ::close_range(report + 1, ~0U, 0);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
    struct sigaction defaultAction { };
    defaultAction.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaultAction, nullptr);
    if (!launch.workingFolder.empty() && ::chdir(launch.workingFolder.c_str()) != 0) {
        const int error = errno;
        while (::write(report, &error, sizeof error) < 0 && errno == EINTR) { }
        ::_exit(127);
    }
    if (envp)
        ::execvpe(launch.program.c_str(), argv, envp);
    else
        ::execvp(launch.program.c_str(), argv);
    const int error = errno;
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) { }
    ::_exit(127);
}

} // namespace

Result<ChildProcess> ChildProcess::start(const ChildLaunch& launch)
{
    Fd readEnd;
    Fd writeEnd;
    if (launch.captureOutput) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return failure(notStartedReason);
        readEnd.reset(pipeFds[0]);
        writeEnd.reset(pipeFds[1]);
    }
    Fd errors;
    if (launch.captureErrors) {
        errors.reset(unnamedTemporaryFile());
        if (errors.get() < 0)
            return failure(notStartedReason);
    }
    int reportFds[2];
    if (::pipe2(reportFds, O_CLOEXEC) != 0)
        return failure(notStartedReason);
    Fd reportRead(reportFds[0]);
    Fd reportWrite(reportFds[1]);

    std::vector<std::string> argvTexts{launch.program};
    argvTexts.insert(argvTexts.end(), launch.arguments.begin(), launch.arguments.end());
    auto argv = pointersTo(argvTexts);
    std::vector<std::string> envTexts;
    if (launch.environment)
        for (const auto& [name, value] : *launch.environment)
            envTexts.push_back(name + "=" + value);
    auto envp = pointersTo(envTexts);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return failure(notStartedReason);
    if (pid == 0)
        becomeChild(launch, parent, writeEnd.get(), errors.get(), reportWrite.get(), argv.data(),
            launch.environment ? envp.data() : nullptr);
    // Also here, so that a stop right after the start reaches the group the child is about to lead.
    ::setpgid(pid, pid);
    writeEnd.reset(); // reading the output ends once every writer is gone
    reportWrite.reset();
    int execError = 0;
    ssize_t got = 0;
    while ((got = ::read(reportRead.get(), &execError, sizeof execError)) < 0 && errno == EINTR) { }
    if (got > 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        return failure(notStartedReason);
    }
    return ChildProcess(std::make_unique<State>(pid, readEnd.release(), errors.release()));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) { }
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

std::string ChildProcess::readAll() { return state_->lines.rest(); }

std::string ChildProcess::readLine(std::chrono::milliseconds limit) { return state_->lines.line(limit); }

std::string ChildProcess::firstErrorLine()
{
    if (state_->errors.get() < 0)
        return {};
    std::string head(errorLineLimit, '\0');
    ssize_t got = 0;
    while ((got = ::pread(state_->errors.get(), head.data(), head.size(), 0)) < 0 && errno == EINTR) { }
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return firstLineOf(head);
}

bool ChildProcess::running() { return !state_->reap(false); }

ExitStatus ChildProcess::wait()
{
    state_->reap(true);
    return state_->status;
}

ExitStatus ChildProcess::stop(std::chrono::milliseconds grace) { return state_->stop(grace); }

void ChildProcess::kill() { state_->signal(SIGKILL); }

} // namespace kestrova::platform
