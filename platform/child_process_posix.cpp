#include "platform/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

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
    std::mutex mutex;
    bool reaped = false; // written only by the thread that owns the handle
    ExitStatus status;

    State(pid_t pid, int output) : pid(pid), output(output) { }
    ~State() { stop(defaultStopGrace); }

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

std::optional<ChildProcess> ChildProcess::start(const ChildSpec& spec)
{
    Fd readEnd;
    Fd writeEnd;
    if (spec.captureOutput) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return std::nullopt;
        readEnd.reset(pipeFds[0]);
        writeEnd.reset(pipeFds[1]);
    }

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (spec.captureOutput)
        posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!spec.showErrors)
        posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Our other descriptors (the relay's listening sockets among them) must not live on in the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attr, &noSignals);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> argvTexts{spec.program};
    argvTexts.insert(argvTexts.end(), spec.arguments.begin(), spec.arguments.end());
    auto argv = pointersTo(argvTexts);
    std::vector<std::string> envTexts;
    if (spec.environment)
        for (const auto& [name, value] : *spec.environment)
            envTexts.push_back(name + "=" + value);
    auto envp = pointersTo(envTexts);

    pid_t pid = 0;
    if (::posix_spawnp(&pid, spec.program.c_str(), &setup.actions, &setup.attr, argv.data(),
            spec.environment ? envp.data() : environ)
        != 0)
        return std::nullopt;
    writeEnd.reset(); // reading the output ends once every writer is gone
    return ChildProcess(std::make_unique<State>(pid, readEnd.release()));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) { }
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

std::string ChildProcess::readAll()
{
    std::string out;
    char buffer[4096];
    while (state_->output.get() >= 0) {
        const ssize_t n = ::read(state_->output.get(), buffer, sizeof buffer);
        if (n > 0)
            out.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return out;
}

std::string ChildProcess::readLine(std::chrono::milliseconds limit)
{
    // Byte by byte, so nothing after the line is taken from a later read.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (state_->output.get() >= 0) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd entry{state_->output.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char c = 0;
        if (::read(state_->output.get(), &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    return line;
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
