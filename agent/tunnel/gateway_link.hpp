#pragma once
// The host's side of the gateway for one rental: keeps the control connection (heartbeats both
// ways; lost, it is dialled again with a backoff, 0.5 s doubling to 30 s) and a few work
// connections dialled ahead; a work connection the gateway starts using is joined to a new
// connection to the local listener, and another is dialled in its place. Runs on a thread of its
// own from start() until destruction.

#include "agent/tunnel/gateway_dialer.hpp"
#include "platform/backoff.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace kestrova {

struct GatewayLinkOptions {
    GatewayAddress gateway;
    std::string machineID;
    std::string machineToken; // secret
    std::string caFile; // PEM authorities for the gateway's certificate; empty: the system's
    boost::asio::ip::tcp::endpoint local; // where renters' connections go: the relay's listener
    std::function<void(const std::string&)> activity; // may be empty
    std::size_t pooledConnections = 2; // dialled ahead, so a renter's connection does not wait for a dial
    std::chrono::milliseconds heartbeatInterval{20'000};
    std::chrono::milliseconds heartbeatTimeout{60'000};
};

class GatewayLink {
public:
    explicit GatewayLink(GatewayLinkOptions options);
    // Closes every connection it holds and joins its thread.
    ~GatewayLink();
    GatewayLink(const GatewayLink&) = delete;
    GatewayLink& operator=(const GatewayLink&) = delete;

    // Dials the control connection and says the first outcome: the rental's public origin, or why
    // the gateway could not be reached or refused. Called once.
    std::future<Result<std::string>> start();

private:
    void connectControl();
    void onControl(Result<DialledConnection> dialled);
    void controlLost(const std::string& why);
    void readControl();
    void onControlLine(boost::system::error_code ec, std::size_t bytes);
    void beat();
    void fillPool();
    void dialWork();
    void onWork(Result<DialledConnection> dialled);
    void useWork(std::shared_ptr<GatewayStream> stream, std::shared_ptr<std::string> first);
    void say(const std::string& line) const;

    GatewayLinkOptions options_;
    boost::asio::ssl::context tls_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::steady_timer heartbeat_;
    boost::asio::steady_timer retry_;
    std::unique_ptr<GatewayStream> control_;
    std::string controlInput_;
    std::string ping_;
    bool pingInFlight_ = false;
    std::chrono::steady_clock::time_point lastHeard_;
    platform::Backoff backoff_;
    unsigned generation_ = 0; // of the control connection: handlers of an older one do nothing
    bool everConnected_ = false;
    bool lost_ = false;
    std::size_t idleWork_ = 0; // dialled or dialling, not yet used
    std::promise<Result<std::string>> firstOutcome_;
    std::thread thread_;
};

} // namespace kestrova
