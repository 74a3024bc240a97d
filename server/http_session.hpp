#pragma once
// One client connection: reads a request, has it handled on a worker, writes the answer, repeats
// while the client keeps the connection alive. A pending request holds no thread while it waits:
// a subscription, a timer and a watch on the socket, any of which ends the wait; a client that
// goes away meanwhile ends it at once. Lives as long as an operation on it is pending; every
// member is touched on the session's strand only, but for the request a worker reads.

#include "server/change_hub.hpp"
#include "server/handler.hpp"
#include "server/wait_quota.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>

#include <memory>
#include <optional>

namespace kestrova::server {

// What sessions share besides the context: where handling runs and what waiting requests use.
struct SessionServices {
    boost::asio::any_io_executor workers;
    ChangeHub& changes;
    WaitQuota& waitQuota;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    // `context` and `services` must outlive the io_context the socket belongs to.
    HttpSession(boost::asio::ip::tcp::socket&& socket, const Context& context, const SessionServices& services);
    void run();

private:
    void doRead();
    void onRead(boost::beast::error_code ec, std::size_t bytes);
    void onHandled(Outcome outcome, std::uint64_t generation);
    void startWaiting(Pending pending, std::uint64_t generation);
    void arm(std::uint64_t generation);
    void onWake(bool timedOut);
    void onLooked(std::optional<Response> response, std::uint64_t generation);
    void onClientStir(boost::beast::error_code ec);
    void endWaiting();
    void write(Response response);
    void onWrite(bool keepAlive, boost::beast::error_code ec, std::size_t bytes);
    void doClose();
    void drain();

    boost::asio::ip::address peer_; // kept: the socket forgets it once the client is gone
    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<Response> response_;
    const Context& context_;
    const SessionServices& services_;

    // While a request waits:
    std::optional<Pending> pending_;
    std::unique_ptr<WaitQuota::Ticket> waitTicket_;
    std::unique_ptr<ChangeHub::Subscription> subscription_;
    boost::asio::steady_timer waitTimer_;
    bool looking_ = false; // a look is running on a worker
    bool closed_ = false;
};

} // namespace kestrova::server
