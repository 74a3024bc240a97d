#include "tests/agent/relay/notebook_server.hpp"

#include "platform/environment.hpp"
#include "platform/private_files.hpp"
#include "tests/support/free_port.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

constexpr const char* program = "/usr/bin/jupyter-notebook";

// Our environment with the notebook's own settings; no JUPYTER_* or IPYTHONDIR of ours leaks in.
// HOME is the notebook's too: a terminal's login shell would otherwise run this machine's startup
// files, which may wait on locks that suites running side by side share.
platform::Environment environmentFor(const fs::path& home, const std::string& token)
{
    auto environment = platform::processEnvironment();
    std::erase_if(environment,
        [](const auto& entry) { return entry.first.starts_with("JUPYTER") || entry.first == "IPYTHONDIR"; });
    environment["HOME"] = home.string();
    environment["JUPYTER_TOKEN"] = token;
    environment["JUPYTER_CONFIG_DIR"] = (home / "config").string();
    environment["JUPYTER_DATA_DIR"] = (home / "data").string();
    environment["JUPYTER_RUNTIME_DIR"] = (home / "runtime").string();
    environment["IPYTHONDIR"] = (home / "ipython").string();
    return environment;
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

} // namespace

NotebookServer::NotebookServer(const std::string& token)
{
    if (!fs::exists(program))
        throw std::runtime_error(std::string(program) + " is missing (scripts/setup.sh installs it)");
    auto home = platform::makePrivateFolder("kestrova-notebook-");
    if (!home)
        throw std::runtime_error("cannot make the notebook's folder");
    home_ = *home;
    fs::create_directory(notebookDir());
    port_ = freePort();

    // Warnings and errors only on standard error, so a failed start explains itself.
    auto started = platform::ChildProcess::start({.program = program,
        .arguments = {"--no-browser", "--allow-root", "--ip=127.0.0.1", "--port=" + std::to_string(port_),
            "--port-retries=0", "--notebook-dir=" + notebookDir().string(), "--log-level=WARN"},
        .environment = environmentFor(home_, token),
        .captureOutput = false,
        .showErrors = true});
    if (!started) {
        stop();
        throw std::runtime_error("cannot start the notebook server");
    }
    process_ = std::move(started).value();
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!answers(port_)) {
        if (!process_->running() || std::chrono::steady_clock::now() > deadline) {
            stop();
            throw std::runtime_error("the notebook server did not start (its standard error tells why)");
        }
        std::this_thread::sleep_for(200ms);
    }
}

NotebookServer::~NotebookServer() { stop(); }

void NotebookServer::stop()
{
    // The server shuts its kernels down when asked to end; its group is killed if it lingers.
    if (process_)
        process_->stop(15s);
    process_.reset();
    std::error_code ignored;
    fs::remove_all(home_, ignored);
}

} // namespace kestrova::test
