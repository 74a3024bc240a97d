#pragma once
// A host's control connection once upgraded: JSON lines, heartbeats both ways, and the gateway's
// requests to dial work connections. Silence past the heartbeat timeout, a line that is not one
// of ours, or a line too long ends it, and with it the host's link. Event thread only; lives while
// an operation on it is pending.

#include "server/gateway/host_links.hpp"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <string>

namespace kestrova::gateway {

struct Heartbeats {
    std::chrono::milliseconds interval;
    std::chrono::milliseconds timeout;
};

class ControlSession : public std::enable_shared_from_this<ControlSession> {
public:
    // `received`: bytes that came after the upgrade request, in the same read.
    ControlSession(tcp::socket socket, std::string received, std::string machineID, HostLinks& links,
        Heartbeats heartbeats);
    void start();
    void askForWork();
    void close();

private:
    void readLine();
    void onLine(boost::system::error_code ec, std::size_t bytes);
    void beat();
    void send(std::string line);
    void writeNext();

    tcp::socket socket_;
    std::string input_;
    std::string machineID_;
    HostLinks& links_;
    Heartbeats heartbeats_;
    boost::asio::steady_timer timer_;
    std::chrono::steady_clock::time_point lastHeard_;
    std::deque<std::string> output_;
    bool closed_ = false;
};

} // namespace kestrova::gateway
