#pragma once
// One client connection: reads a request, answers it with handleRequest, repeats while the
// client keeps the connection alive. Lives as long as an operation on it is pending.

#include "server/handler.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>

#include <memory>
#include <optional>

namespace kestrova::server {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    // `context` must outlive the io_context the socket belongs to.
    HttpSession(boost::asio::ip::tcp::socket&& socket, const Context& context);
    void run();

private:
    void doRead();
    void onRead(boost::beast::error_code ec, std::size_t bytes);
    void onWrite(bool keepAlive, boost::beast::error_code ec, std::size_t bytes);
    void doClose();
    void drain();

    boost::asio::ip::address peer_; // kept: the socket forgets it once the client is gone
    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<Response> response_;
    const Context& context_;
};

} // namespace kestrova::server
