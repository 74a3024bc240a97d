#include "server/http_session.hpp"

#include "server/client_address.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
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

// A client that left, even in the middle of its reply (a waiting host whose program ended), is no
// fault of the server's.
void fail(beast::error_code ec, const char* where)
{
    if (ec == asio::error::operation_aborted || ec == beast::error::timeout || ec == http::error::end_of_stream
        || ec == asio::error::connection_reset || ec == asio::error::broken_pipe) {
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
template<class Handle>
auto guarded(const Request& request, const Context& context, const asio::ip::address& peer, Handle handle)
    -> decltype(handle())
{
    const auto client = clientAddress(peer, forwardedFor(request), context.trustedProxies);
    try {
        return handle();
    } catch (const std::exception& error) {
        std::cerr << "kestrova-server: " << client.to_string() << " " << request.method_string() << " "
                  << request.target() << ": " << error.what() << "\n";
        return errorResponse(request, http::status::internal_server_error, "Internal error");
    }
}
} // namespace

HttpSession::HttpSession(asio::ip::tcp::socket&& socket, const Context& context, const SessionServices& services)
    : peer_(peerOf(socket)),
      stream_(std::move(socket)),
      context_(context),
      services_(services),
      waitTimer_(stream_.get_executor())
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
    if (ec == http::error::body_limit)
        return write(errorResponse(parser_->get(), http::status::payload_too_large, "Request body too large"));
    if (ec == http::error::header_limit) {
        return write(
            errorResponse(parser_->get(), http::status::request_header_fields_too_large, "Request head too large"));
    }
    if (ec) {
        fail(ec, "read");
        return doClose();
    }
    // Two Hosts could send the host check and a proxy in front to different names.
    if (parser_->get().count(http::field::host) > 1)
        return write(errorResponse(parser_->get(), http::status::bad_request, "More than one Host header"));
    stream_.expires_never();
    // Read before the request is looked at: an announcement after this makes a wait look again.
    const auto generation = services_.changes.generation();
    asio::post(services_.workers, [self = shared_from_this(), generation] {
        const Request& request = self->parser_->get();
        Outcome outcome = guarded(request, self->context_, self->peer_, [&]() -> Outcome {
            const auto& proxies = self->context_.trustedProxies;
            const auto client = clientAddress(self->peer_, forwardedFor(request), proxies);
            const bool overTLS = forwardedOverTLS(self->peer_, request["X-Forwarded-Proto"], proxies);
            return handleRequest(request, self->context_, client.to_string(), overTLS);
        });
        asio::post(self->stream_.get_executor(), [self, outcome = std::move(outcome), generation]() mutable {
            self->onHandled(std::move(outcome), generation);
        });
    });
}

void HttpSession::onHandled(Outcome outcome, std::uint64_t generation)
{
    if (auto* response = std::get_if<Response>(&outcome))
        return write(std::move(*response));
    startWaiting(std::get<Pending>(std::move(outcome)), generation);
}

void HttpSession::startWaiting(Pending pending, std::uint64_t generation)
{
    pending_ = std::move(pending);
    const Request& request = parser_->get();
    waitTicket_ = services_.waitQuota.take(clientAddress(peer_, forwardedFor(request), context_.trustedProxies));
    if (!waitTicket_)
        return onWake(true);
    // A client that closes its end while waiting is gone; anything else it sends waits its turn.
    stream_.socket().async_wait(
        asio::socket_base::wait_read, beast::bind_front_handler(&HttpSession::onClientStir, shared_from_this()));
    arm(generation);
}

void HttpSession::arm(std::uint64_t generation)
{
    std::weak_ptr<HttpSession> weak = shared_from_this();
    subscription_ = services_.changes.subscribe(pending_->topic, [weak] {
        if (auto self = weak.lock())
            asio::post(self->stream_.get_executor(), [self] { self->onWake(false); });
    });
    if (services_.changes.generation() != generation)
        return onWake(false);
    waitTimer_.expires_after(std::chrono::milliseconds(std::max<Millis>(0, pending_->until - context_.clock())));
    waitTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec)
            self->onWake(true);
    });
}

void HttpSession::onWake(bool timedOut)
{
    if (!pending_ || looking_ || closed_)
        return;
    looking_ = true;
    subscription_.reset();
    waitTimer_.cancel();
    const bool last = timedOut || context_.clock() >= pending_->until;
    const auto generation = services_.changes.generation();
    asio::post(services_.workers, [self = shared_from_this(), last, generation] {
        auto response = guarded(self->parser_->get(), self->context_, self->peer_,
            [&]() -> std::optional<Response> { return self->pending_->lookAgain(last); });
        asio::post(self->stream_.get_executor(), [self, response = std::move(response), generation]() mutable {
            self->onLooked(std::move(response), generation);
        });
    });
}

void HttpSession::onLooked(std::optional<Response> response, std::uint64_t generation)
{
    looking_ = false;
    if (closed_)
        return endWaiting();
    if (!response)
        return arm(generation);
    endWaiting();
    write(std::move(*response));
}

void HttpSession::onClientStir(beast::error_code ec)
{
    if (ec == asio::error::operation_aborted || !pending_)
        return;
    beast::error_code availableError;
    if (!ec && stream_.socket().available(availableError) > 0 && !availableError)
        return; // a pipelined request: read once this one is answered
    // End of stream or a reset: nobody is left to answer.
    closed_ = true;
    if (!looking_)
        endWaiting();
    stream_.socket().close(availableError);
}

void HttpSession::endWaiting()
{
    pending_.reset();
    subscription_.reset();
    waitTicket_.reset();
    waitTimer_.cancel();
    beast::error_code ec;
    if (!closed_)
        stream_.socket().cancel(ec);
}

void HttpSession::write(Response response)
{
    response_ = std::make_shared<Response>(std::move(response));
    stream_.expires_after(readTimeout);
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
