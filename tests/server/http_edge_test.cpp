// The kestrova-server program at the edge of HTTP: request heads it refuses with a reply, and
// an accept loop out of file descriptors (the program started under a low descriptor limit).
#include "tests/server/http_client.hpp"
#include "tests/server/server_process.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <thread>

namespace kestrova::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ServerProcess;

fs::path freshFolder()
{
    const auto dir = fs::temp_directory_path()
        / ("server-edge-" + std::to_string(::getpid()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::vector<std::string> serverArgs(const fs::path& dir)
{
    return {"--db", (dir / "db.sqlite3").string(), "--payment-key-secret", "edge-secret"};
}

asio::ip::tcp::socket connectTo(asio::io_context& io, std::uint16_t port)
{
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    return socket;
}

// Sends the bytes as they are and reads the one reply; status 0 when the connection ended without one.
http::response<http::string_body> replyTo(std::uint16_t port, const std::string& bytes)
{
    asio::io_context io;
    auto socket = connectTo(io, port);
    asio::write(socket, asio::buffer(bytes));
    beast::flat_buffer buffer;
    http::response<http::string_body> reply;
    beast::error_code error;
    http::read(socket, buffer, reply, error);
    if (error)
        reply.result(0);
    return reply;
}

TEST(ServerEdge, RefusedRequestHeadsAreAnsweredWithTheReason)
{
    const auto dir = freshFolder();
    ServerProcess server(SERVER_PROGRAM, serverArgs(dir));
    const auto own = "127.0.0.1:" + std::to_string(server.port());
    const auto get = [](const std::string& fields) { return "GET /api/machines HTTP/1.1\r\n" + fields + "\r\n"; };
    struct Case {
        const char* name;
        std::string request;
        unsigned status;
    };
    const Case cases[] = {
        {"one Host", get("Host: " + own + "\r\n"), 200},
        {"two Hosts, ours first", get("Host: " + own + "\r\nHost: evil.example\r\n"), 400},
        {"two Hosts, ours last", get("Host: evil.example\r\nHost: " + own + "\r\n"), 400},
        {"the same Host twice", get("Host: " + own + "\r\nHost: " + own + "\r\n"), 400},
        {"a head just under 8 KiB", get("Host: " + own + "\r\nX-Pad: " + std::string(8000, 'p') + "\r\n"), 200},
        {"a head over 8 KiB", get("Host: " + own + "\r\nX-Pad: " + std::string(8300, 'p') + "\r\n"), 431},
        {"a head of 64 KiB", get("Host: " + own + "\r\nX-Pad: " + std::string(64 * 1024, 'p') + "\r\n"), 431},
        {"a request line over 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: " + own + "\r\n\r\n",
            431},
    };
    for (const auto& c : cases) {
        const auto reply = replyTo(server.port(), c.request);
        EXPECT_EQ(reply.result_int(), c.status) << c.name;
        if (c.status >= 400) {
            EXPECT_NE(reply.body().find(R"("error":")"), std::string::npos) << c.name << ": " << reply.body();
            EXPECT_FALSE(reply.keep_alive()) << c.name;
        }
    }
    fs::remove_all(dir);
}

// Standard error of the children started meanwhile goes to a file, read back as lines.
class ErrorsToFile {
public:
    explicit ErrorsToFile(fs::path file) : file_(std::move(file))
    {
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~ErrorsToFile() { restore(); }
    void restore()
    {
        if (saved_ < 0)
            return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::vector<std::string> lines() const
    {
        std::ifstream in(file_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

private:
    fs::path file_;
    int saved_ = -1;
};

std::size_t countContaining(const std::vector<std::string>& lines, const std::string& text)
{
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.find(text) != std::string::npos; }));
}

TEST(ServerEdge, OutOfDescriptorsTheAcceptLoopWaitsLogsOnceASecondAndRecovers)
{
    const auto dir = freshFolder();
    ErrorsToFile errors(dir / "server.err");
    auto args = serverArgs(dir);
    args.insert(args.begin(), {"--nofile=64:64", "--", SERVER_PROGRAM});
    ServerProcess server("/usr/bin/prlimit", args);
    errors.restore();

    // Idle connections, each holding one of the server's descriptors, until none are left.
    asio::io_context io;
    std::list<asio::ip::tcp::socket> held;
    for (int i = 0; i < 150; ++i)
        held.push_back(connectTo(io, server.port()));
    std::this_thread::sleep_for(2500ms);
    const auto shortage = errors.lines();
    const auto failures = countContaining(shortage, "accept:");
    EXPECT_GE(failures, 1u) << "the server never ran out of descriptors; raise the number of connections";
    EXPECT_LE(failures, 4u) << shortage.front();

    // A client arriving meanwhile waits in the backlog and is served once descriptors are free.
    std::optional<test::HttpReply> waiting;
    std::jthread client([&] { waiting = test::httpCall("127.0.0.1", server.port(), "GET", "/api/machines"); });
    std::this_thread::sleep_for(300ms);
    held.clear();
    client.join();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->status, 200u) << waiting->body;
    EXPECT_EQ(test::httpCall("127.0.0.1", server.port(), "GET", "/api/machines").status, 200u);
    fs::remove_all(dir);
}

} // namespace
} // namespace kestrova::server
