/*
 * Runs a program to its end and captures its standard output through a pipe, with input and errors
 * tied to /dev/null. The calling thread reads until every write end is closed, then reaps the
 * child. A stop request kills the child's process group from another path, which closes the pipe
 * and so ends the read.
 */
#include "agent/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrova {

namespace {

// Owns one descriptor, with -1 for none; a copy would close the same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) { }
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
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

// A spawned child that has not been reaped yet. Killing it is safe only until it is reaped,
// since its pid (and group id) may then be reused: the flag is set under the lock before reaping.
class LiveChild {
public:
    explicit LiveChild(pid_t pid) : pid_(pid) { }
    ~LiveChild() { reap(); }
    LiveChild(const LiveChild&) = delete;
    LiveChild& operator=(const LiveChild&) = delete;

    void kill()
    {
        std::lock_guard lock(mutex_);
        // The negative pid signals the whole group, so descendants still holding the pipe open die
        // too.
        if (!reaped_)
            ::kill(-pid_, SIGKILL);
    }

    // Waits for the child to end; returns its wait status once.
    std::optional<int> reap()
    {
        {
            std::lock_guard lock(mutex_);
            if (reaped_)
                return std::nullopt;
        }
        // WNOWAIT leaves the ended child unreaped, so its pid stays reserved until the flag is
        // set. The lock is not held during this wait, or kill would block until the child ended by
        // itself.
        siginfo_t info{};
        while (::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) { }
        {
            std::lock_guard lock(mutex_);
            reaped_ = true;
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
        return status;
    }

private:
    pid_t pid_;
    std::mutex mutex_;
    bool reaped_ = false;
};

std::string readAll(int fd)
{
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; any other error returns what has arrived so far.
        if (n > 0)
            out.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            return out;
    }
}

} // namespace

ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments, std::stop_token stop)
{
    ChildResult result;
    int pipeFds[2];
    // Close-on-exec keeps other children from inheriting the write end and delaying end of file;
    // the dup2 copy on stdout stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Blocked and ignored signals survive exec, so the child gets an empty mask and the default
    // SIGPIPE.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attr, &noSignals);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    // Group 0 makes the child's pid its group id, which LiveChild::kill relies on.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ) != 0)
        return result;
    writeEnd.reset(); // the read below ends once every writer is gone
    result.started = true;

    LiveChild child(pid);
    {
        // Runs at once if stop was already requested. It is destroyed before child, and its
        // destructor waits for a callback running on another thread.
        std::stop_callback killOnStop(stop, [&child] { child.kill(); });
        result.output = readAll(readEnd.get());
        const auto status = child.reap();
        // A child ended by a signal leaves exitStatus at its initial value.
        if (status && WIFEXITED(*status))
            result.exitStatus = WEXITSTATUS(*status);
    }
    return result;
}

} // namespace kestrova
