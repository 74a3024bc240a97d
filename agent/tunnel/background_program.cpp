#include "agent/tunnel/background_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>

extern char** environ;

namespace kestrova {

std::unique_ptr<BackgroundProgram> BackgroundProgram::start(
    const std::string& program, const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return nullptr;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    // Our sockets (the relay's listeners among them) must not live on in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (failed != 0) {
        close(pipeEnds[0]);
        return nullptr;
    }
    return std::unique_ptr<BackgroundProgram>(new BackgroundProgram(pid, pipeEnds[0]));
}

BackgroundProgram::BackgroundProgram(pid_t pid, int output)
    : pid_(pid),
      drain_([output] {
          // The agent's logs are not ours to show; reading keeps its pipe from filling up.
          std::array<char, 4096> sink;
          while (read(output, sink.data(), sink.size()) > 0) { }
          close(output);
      })
{
}

BackgroundProgram::~BackgroundProgram() { stop(); }

bool BackgroundProgram::running()
{
    if (reaped_)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_)
        reaped_ = true;
    return !reaped_;
}

void BackgroundProgram::stop()
{
    if (running()) {
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (running()) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            reaped_ = true;
        }
    }
    if (drain_.joinable())
        drain_.join();
}

std::vector<std::string> environmentWithout(const std::string& secret)
{
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("NGROK_AUTHTOKEN=") || text.starts_with("KESTROVA_NGROK_AUTHTOKEN="))
            continue;
        if (!secret.empty() && text.find(secret) != std::string_view::npos)
            continue;
        out.emplace_back(text);
    }
    return out;
}

} // namespace kestrova
