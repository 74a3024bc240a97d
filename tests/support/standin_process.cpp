/*
 * Starts a Node script with its standard output on a pipe and blocks until the first line arrives,
 * which becomes the greeting that port() reads. Stopping sends SIGTERM and waits for the child to
 * exit. The free functions give tests a fixture path, a memory reading and a port.
 */
#include "tests/relay/standin_process.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

extern char** environ;

namespace kestrova::test {

StandinProcess::StandinProcess(const std::string& script, const std::vector<std::string>& arguments)
{
    int ends[2];
    if (pipe(ends) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    std::vector<std::string> all{"node", script};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int failed = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its copy of the write end, or the read loop would never see end of
    // file when the script exits without printing a line.
    close(ends[1]);
    if (failed) {
        close(ends[0]);
        throw std::runtime_error("cannot start node");
    }
    std::string line;
    char c;
    while (read(ends[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(ends[0]);
    // With exceptions off, bad JSON gives a discarded value, so the error can quote what the
    // script printed.
    greeting_ = nlohmann::json::parse(line, nullptr, false);
    if (greeting_.is_discarded())
        throw std::runtime_error("stand-in said: " + line);
}

StandinProcess::~StandinProcess() { stop(); }

void StandinProcess::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Makes a second stop, such as the destructor's, do nothing.
    pid_ = -1;
}

std::string fixture(const std::string& name) { return std::string(KESTROVA_RELAY_FIXTURES) + "/" + name; }

long residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            // The value is in kibibytes: 2048 becomes 2097152 bytes.
            return kib * 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

unsigned short freePort()
{
    boost::asio::io_context io;
    // Port 0 lets the system choose.
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
}

} // namespace kestrova::test
