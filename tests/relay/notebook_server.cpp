#include "tests/relay/notebook_server.hpp"

#include "tests/relay/standin_process.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

constexpr const char* program = "/usr/bin/jupyter-notebook";

// Our environment with the notebook's own settings; no JUPYTER_* or IPYTHONDIR of ours leaks in.
std::vector<std::string> environmentFor(const fs::path& home, const std::string& token)
{
    std::vector<std::string> out;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("JUPYTER") && !text.starts_with("IPYTHONDIR="))
            out.emplace_back(text);
    }
    out.push_back("JUPYTER_TOKEN=" + token);
    out.push_back("JUPYTER_CONFIG_DIR=" + (home / "config").string());
    out.push_back("JUPYTER_DATA_DIR=" + (home / "data").string());
    out.push_back("JUPYTER_RUNTIME_DIR=" + (home / "runtime").string());
    out.push_back("IPYTHONDIR=" + (home / "ipython").string());
    return out;
}

bool answers(unsigned short port)
{
    try {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::address_v4::loopback(), port});
        http::request<http::empty_body> request{http::verb::get, "/api", 11};
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        http::write(socket, request);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        return response.result() == http::status::ok;
    } catch (const boost::system::system_error&) {
        return false;
    }
}

std::string logOf(const fs::path& home)
{
    std::ifstream file(home / "server.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

NotebookServer::NotebookServer(const std::string& token)
{
    if (access(program, X_OK) != 0)
        throw std::runtime_error(std::string(program) + " is missing (scripts/setup.sh installs it)");
    std::string pattern = (fs::temp_directory_path() / "kestrova-notebook-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp");
    home_ = pattern;
    fs::create_directory(notebookDir());
    port_ = freePort();

    std::vector<std::string> arguments{program, "--no-browser", "--allow-root", "--ip=127.0.0.1",
        "--port=" + std::to_string(port_), "--port-retries=0", "--notebook-dir=" + notebookDir().string()};
    auto environment = environmentFor(home_, token);
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const auto log = (home_ / "server.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int failed = posix_spawn(&pid_, program, &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        pid_ = -1;
        fs::remove_all(home_);
        throw std::runtime_error("cannot start the notebook server");
    }

    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!answers(port_)) {
        int status = 0;
        const bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
        if (ended || std::chrono::steady_clock::now() > deadline) {
            if (ended)
                pid_ = -1;
            const auto text = logOf(home_);
            stop();
            throw std::runtime_error("the notebook server did not start:\n" + text);
        }
        std::this_thread::sleep_for(200ms);
    }
}

NotebookServer::~NotebookServer() { stop(); }

void NotebookServer::stop()
{
    if (pid_ > 0) {
        // The server shuts its kernels down on SIGTERM; the group is killed if it lingers.
        kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (waitpid(pid_, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::error_code ignored;
    fs::remove_all(home_, ignored);
}

} // namespace kestrova::test
