#pragma once
// What a host's relay answers with, for the gateway's tests: a loopback HTTP server on threads
// of its own, one per connection, keep-alive, with
//   GET /hello          200 "hello <Host>"
//   GET /bytes/<n>      200 with n bytes of 'x', written in 64 KiB pieces
//   GET /held           200 announcing 2 MiB, of which 1 MiB comes at once and the rest once
//                       release() is called
//   POST /count         200 with the number of body bytes read (read piece by piece, not kept)
//   GET /ws             a WebSocket that echoes every message
// Closes every connection when it goes.

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova::test {

class WorkspaceStandIn {
public:
    WorkspaceStandIn();
    ~WorkspaceStandIn();
    WorkspaceStandIn(const WorkspaceStandIn&) = delete;
    WorkspaceStandIn& operator=(const WorkspaceStandIn&) = delete;

    boost::asio::ip::tcp::endpoint endpoint() const;
    void release();
    std::size_t connectionsAccepted() const { return accepted_; }

private:
    void acceptLoop();
    void serve(boost::asio::ip::tcp::socket socket);
    void waitForRelease();

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ip::tcp::endpoint endpoint_; // read once: the acceptor is closed from another thread
    std::atomic<std::size_t> accepted_{0};
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    bool stopping_ = false;
    std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> open_;
    std::vector<std::thread> threads_;
    std::thread acceptor_thread_;
};

} // namespace kestrova::test
