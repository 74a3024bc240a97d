#pragma once
// A child program started without a shell, its standard output and error drained (and dropped)
// by a thread of its own. The destructor stops and reaps it. Not thread-safe.

#include <sys/types.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kestrova {

class BackgroundProgram {
public:
    // `program` is looked up on PATH when it has no slash. `environment` is the child's whole
    // environment ("NAME=value"). Empty when the program cannot be started.
    static std::unique_ptr<BackgroundProgram> start(const std::string& program,
        const std::vector<std::string>& arguments, const std::vector<std::string>& environment);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool running();
    // SIGTERM, up to 3 s to exit, then SIGKILL; reaps the child and joins the drain thread.
    void stop();

private:
    BackgroundProgram(pid_t pid, int output);
    pid_t pid_;
    bool reaped_ = false;
    std::jthread drain_;
};

// This process's environment without the entries that carry `secret` or name a tunnel authtoken,
// for children that must not learn it.
std::vector<std::string> environmentWithout(const std::string& secret);

} // namespace kestrova
