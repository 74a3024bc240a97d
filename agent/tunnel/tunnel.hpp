#pragma once
// The tunnelling service behind a workspace's public address. The public side forwards each
// connection to a loopback listener of ours, so an endpoint hands out that listener (an Asio
// acceptor) and the relay accepts from it.
//
// Thread-safety: a Tunnel may open sessions for several tasks at once; a session and its
// endpoint belong to one task.

#include "platform/result.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace kestrova {

class TunnelEndpoint {
public:
    virtual ~TunnelEndpoint() = default;
    // Where the public reaches the endpoint, scheme included, no trailing slash.
    virtual const std::string& url() const = 0;
    // The incoming side: accepts the connections that arrive at the public address. Its executor
    // is a strand of the io_context the endpoint was opened on.
    virtual boost::asio::ip::tcp::acceptor& acceptor() = 0;
    // Asks the service to remove the endpoint and waits for its answer, then closes the acceptor
    // on its strand, which ends a pending accept once the io_context runs it.
    virtual void close() = 0;
};

// Why no endpoint or session came: the task was stopped while waiting, or the service refused it.
inline Error tunnelStopped() { return {ErrorKind::stopped, "stopped"}; }
inline Error tunnelRefused() { return failure("the tunnel service refused it"); }

// What a tunnel may need to open a session: an ngrok account's token, or the machine's own
// credentials at the marketplace and the gateway the marketplace gave it. The tokens are secrets.
struct TunnelAccount {
    std::string ngrokToken;
    std::string machineID;
    std::string machineToken;
    std::string gatewayOrigin;
    // Lines for the host's activity about the connection to the service (lost, back); may be empty.
    std::function<void(const std::string&)> activity;
};

class TunnelSession {
public:
    virtual ~TunnelSession() = default;
    // Opens an HTTP endpoint (https only, no request capture at the service) whose acceptor lives
    // on `io`. While the service says the session is not established yet, keeps trying with a
    // backoff until it is, or until `stop` is requested. Fails with `stopped` when the stop came
    // first, otherwise with `failed` and why the service refused it.
    virtual Result<std::unique_ptr<TunnelEndpoint>> openEndpoint(boost::asio::io_context& io, std::stop_token stop) = 0;
    // Ends the session; its endpoints stop answering.
    virtual void close() = 0;
};

class Tunnel {
public:
    virtual ~Tunnel() = default;
    // Opens a session with the account, waiting and retrying (0.5 s, doubling, at most 30 s)
    // while the service cannot be reached; gives up only when `stop` is requested (`stopped`).
    virtual Result<std::unique_ptr<TunnelSession>> openSession(const TunnelAccount& account, std::stop_token stop) = 0;
};

} // namespace kestrova
