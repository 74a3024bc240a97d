#include "server/http_session.hpp"

#include "server/client_address.hpp"

#include <boost/asio/dispatch.hpp>

#include <chrono>
#include <iostream>

namespace kestrova::server {

namespace beast = boost::beast;
namespace asio = boost::asio;

namespace {
// Request bodies are a few small JSON members; anything larger is not a client of ours.
constexpr std::size_t bodyLimit = 64 * 1024;
// A request head is a few hundred bytes; one over this is answered 431.
constexpr std::uint32_t headLimit = 8 * 1024;
// Idle keep-alive connections and slow senders are dropped after this long.
constexpr auto readTimeout = std::chrono::seconds(30);
// How long a closing connection reads what its client still sends (see doClose).
constexpr auto lingerTimeout = std::chrono::seconds(2);

void fail(beast::error_code ec, const char* where)
{
    if (ec == asio::error::operation_aborted || ec == beast::error::timeout || ec == http::error::end_of_stream
        || ec == asio::error::connection_reset) {
        return;
    }
    std::cerr << "kestrova-server: " << where << ": " << ec.message() << "\n";
}

Response errorResponse(const Request& request, http::status status, const char* message)
{
    Response response{status, request.version()};
    response.set(http::field::content_type, "application/json");
    response.body() = std::string(R"({"error":")") + message + "\"}";
    response.keep_alive(false);
    response.prepare_payload();
    return response;
}
// A client that left before it was accepted has no address; the session ends at its first read.
asio::ip::address peerOf(const asio::ip::tcp::socket& socket)
{
    boost::system::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    return ec ? asio::ip::address() : endpoint.address();
}

// X-Forwarded-For may come in several fields; together they are one list.
std::string forwardedFor(const Request& request)
{
    std::string list;
    const auto [first, last] = request.equal_range("X-Forwarded-For");
    for (auto field = first; field != last; ++field)
        list += (list.empty() ? "" : ",") + std::string(field->value());
    return list;
}

// The one place where an unexpected exception from handling becomes a reply, not a dead server.
Response answer(const Request& request, const Context& context, const asio::ip::address& peer)
{
    const auto client = clientAddress(peer, forwardedFor(request), context.trustedProxies);
    try {
        return handleRequest(request, context, client.to_string());
    } catch (const std::exception& error) {
        std::cerr << "kestrova-server: " << client.to_string() << " " << request.method_string() << " "
                  << request.target() << ": " << error.what() << "\n";
        return errorResponse(request, http::status::internal_server_error, "Internal error");
    }
}
} // namespace

HttpSession::HttpSession(asio::ip::tcp::socket&& socket, const Context& context)
    : peer_(peerOf(socket)),
      stream_(std::move(socket)),
      context_(context)
{
}

void HttpSession::run()
{
    // Start on the session's strand, as every later handler runs.
    asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::doRead, shared_from_this()));
}

void HttpSession::doRead()
{
    parser_.emplace();
    parser_->header_limit(headLimit);
    parser_->body_limit(bodyLimit);
    stream_.expires_after(readTimeout);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::onRead, shared_from_this()));
}

void HttpSession::onRead(beast::error_code ec, std::size_t)
{
    if (ec == http::error::body_limit) {
        response_ = std::make_shared<Response>(
            errorResponse(parser_->get(), http::status::payload_too_large, "Request body too large"));
    } else if (ec == http::error::header_limit) {
        response_ = std::make_shared<Response>(
            errorResponse(parser_->get(), http::status::request_header_fields_too_large, "Request head too large"));
    } else if (ec) {
        fail(ec, "read");
        return doClose();
    } else if (parser_->get().count(http::field::host) > 1) {
        // Two Hosts could send the host check and a proxy in front to different names.
        response_ = std::make_shared<Response>(
            errorResponse(parser_->get(), http::status::bad_request, "More than one Host header"));
    } else {
        response_ = std::make_shared<Response>(answer(parser_->get(), context_, peer_));
    }
    const bool keepAlive = response_->keep_alive();
    http::async_write(
        stream_, *response_, beast::bind_front_handler(&HttpSession::onWrite, shared_from_this(), keepAlive));
}

void HttpSession::onWrite(bool keepAlive, beast::error_code ec, std::size_t)
{
    if (ec)
        return fail(ec, "write");
    response_.reset();
    if (!keepAlive)
        return doClose();
    doRead();
}

// Closing a socket with unread bytes resets the connection, which can destroy the reply in
// flight before the client reads it (a refused request is often not read whole); so what the
// client still sends is read and dropped until it closes too, for a bounded time.
void HttpSession::doClose()
{
    beast::error_code ec;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (ec)
        return;
    stream_.expires_after(lingerTimeout);
    drain();
}

void HttpSession::drain()
{
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (!ec)
            self->drain();
    });
}

} // namespace kestrova::server
