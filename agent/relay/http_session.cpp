#include "agent/relay/http_session.hpp"

#include "agent/relay/headers.hpp"
#include "agent/relay/limits.hpp"
#include "agent/relay/message_pump.hpp"
#include "agent/relay/socket_options.hpp"
#include "agent/relay/starting_page.hpp"
#include "agent/relay/upgrade_tunnel.hpp"
#include "agent/relay/upstream.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <optional>

namespace kestrova::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

using RequestParser = MessageParser<true>;
using ResponseParser = MessageParser<false>;

template<class Parser> void limitHead(Parser& parser)
{
    parser.header_limit(limits::headBytes);
    parser.body_limit(boost::none); // bodies are streamed, so their size costs no memory
}

// The reply a malformed or oversized request head gets; none when the client just went away.
std::optional<http::status> statusForBadHead(beast::error_code error)
{
    if (error == http::error::header_limit || error == http::error::buffer_overflow)
        return http::status::request_header_fields_too_large;
    if (error == http::error::end_of_stream || error == http::error::partial_message)
        return std::nullopt;
    if (error.category() == http::make_error_code(http::error::bad_method).category())
        return http::status::bad_request;
    return std::nullopt;
}

std::string peerAddress(const Socket& socket)
{
    beast::error_code error;
    auto endpoint = socket.remote_endpoint(error);
    return error ? std::string() : endpoint.address().to_string();
}

// Resumes the coroutine once the worker's other ready work has run. Before a read that waits for
// the peer's next message, while other exchanges are under way: by the time they have had their
// turn the peer has usually sent, and the read finds its bytes instead of costing a system call
// that finds nothing, then a wait for readiness and a second call. Alone on the worker there is
// nothing to let run first, and the detour would cost a poll of its own.
auto afterOthers(Socket& socket)
{
    return asio::post(socket.get_executor(), asio::use_awaitable_t<Executor>{});
}

std::string drain(beast::flat_buffer& buffer)
{
    auto bytes = beast::buffers_to_string(buffer.data());
    buffer.clear();
    buffer.shrink_to_fit();
    return bytes;
}

class HttpSession {
public:
    HttpSession(Worker& worker, Socket socket, const Target& target)
        : worker_(worker),
          clientAddress_(peerAddress(socket)),
          servingSince_(target.servingSince),
          client_(std::move(socket)),
          clientBuffer_(limits::bufferedBytes),
          watch_(worker.waits()),
          upstream_(worker.executor(), target)
    {
        tuneConnection(client_);
    }

    // Serves exchanges until the connection ends; a switched connection is handed back.
    Task<std::optional<Switched>> run();

private:
    enum class Next { keepAlive, close, switched };
    struct Framing {
        bool keepAlive;
        unsigned version;
    };

    Task<Next> exchange(RequestParser& request);
    // Reads the target's final response head, passing interim 1xx heads on to the client.
    Task<PumpResult> readResponseHead(std::optional<ResponseParser>& response, bool isHead, Framing client);
    Task<Next> relayResponse(ResponseParser& response, Framing client);
    Task<> reply(http::status status, Framing client);
    Task<> write(http::response<http::string_body>& response, Framing client);

    Side clientSide() { return {client_, clientBuffer_, &watch_}; }
    Side targetSide() { return {upstream_.socket(), upstream_.buffer(), nullptr}; }

    Worker& worker_;
    std::string clientAddress_;
    std::chrono::steady_clock::time_point servingSince_;
    Socket client_;
    beast::flat_buffer clientBuffer_;
    WaitList::Watch watch_;
    Upstream upstream_;
};

Task<std::optional<Switched>> HttpSession::run()
{
    for (;;) {
        RequestParser request;
        limitHead(request);
        if (clientBuffer_.size() == 0 && worker_.exchanges() > 0)
            co_await afterOthers(client_);
        watch_.start(WaitList::Kind::head, client_);
        auto error = co_await readHead(clientSide(), request);
        watch_.stop();
        if (error) {
            if (auto status = statusForBadHead(error))
                co_await reply(*status, {false, 11});
            break;
        }
        Worker::Exchange underWay(worker_);
        const auto next = co_await exchange(request);
        if (next == Next::switched) {
            co_return Switched{
                std::move(client_), std::move(upstream_.socket()), drain(clientBuffer_), drain(upstream_.buffer())};
        }
        if (next == Next::close)
            break;
    }
    beast::error_code ignored;
    client_.shutdown(Socket::shutdown_both, ignored);
    co_return std::nullopt;
}

Task<HttpSession::Next> HttpSession::exchange(RequestParser& request)
{
    auto& head = request.get();
    const Framing client{head.keep_alive(), head.version()};
    const bool expectsContinue = beast::iequals(head[http::field::expect], "100-continue");
    const bool upgrading = !requestedUpgrade(head).empty();
    const bool chunked = request.chunked();
    prepareRequest(head, clientAddress_);
    if (const auto target = head.target(); !target.starts_with('/'))
        head.target(originForm(target));
    head.version(11);
    if (chunked)
        head.chunked(true);

    // A kept connection is used as it is; connecting only when none is open spares a coroutine
    // frame per request.
    if (!upstream_.open()) {
        if (auto error = co_await upstream_.connect(watch_)) {
            const Framing framing{client.keepAlive && request.is_done(), client.version};
            if (auto page = startingPage(head, error, std::chrono::steady_clock::now() - servingSince_))
                co_await write(*page, framing);
            else
                co_await reply(http::status::bad_gateway, framing);
            co_return framing.keepAlive ? Next::keepAlive : Next::close;
        }
    }
    if (expectsContinue && !request.is_done()) {
        http::response<http::empty_body> proceed{http::status::continue_, 11};
        watch_.start(WaitList::Kind::body, client_);
        auto [error, n] = co_await http::async_write(client_, proceed, nothrow);
        watch_.stop();
        if (error)
            co_return Next::close;
    }

    const bool bodiless = request.is_done();
    const bool isHead = head.method() == http::verb::head;
    std::optional<ResponseParser> response;
    auto sent = co_await pumpMessage(request, clientSide(), targetSide(), worker_.chunks());
    if (!sent.error)
        sent = co_await readResponseHead(response, isHead, client);
    // A kept connection the target closed meanwhile: one fresh try for a request without body.
    if (sent.error == http::error::end_of_stream && !sent.readSide && bodiless && upstream_.kept()) {
        upstream_.close();
        sent.error = co_await upstream_.connect(watch_);
        if (!sent.error)
            sent = co_await pumpMessage(request, clientSide(), targetSide(), worker_.chunks());
        if (!sent.error)
            sent = co_await readResponseHead(response, isHead, client);
    }
    if (sent.error) {
        upstream_.close();
        if (!sent.readSide)
            co_await reply(http::status::bad_gateway, {false, client.version});
        co_return Next::close;
    }
    if (response->get().result() == http::status::switching_protocols && !upgrading) {
        upstream_.close();
        co_await reply(http::status::bad_gateway, {false, client.version});
        co_return Next::close;
    }
    co_return co_await relayResponse(*response, client);
}

Task<PumpResult> HttpSession::readResponseHead(std::optional<ResponseParser>& response, bool isHead, Framing client)
{
    for (;;) {
        response.emplace();
        limitHead(*response);
        response->skip(isHead);
        if (upstream_.buffer().size() == 0 && worker_.exchanges() > 1)
            co_await afterOthers(upstream_.socket());
        if (auto error = co_await readHead(targetSide(), *response))
            co_return PumpResult{error, false};
        const auto status = response->get().result_int();
        if (status < 100 || status > 599)
            co_return PumpResult{http::error::bad_status, false}; // answered as 502
        if (status >= 200 || status == 101)
            co_return PumpResult{};
        // Interim responses (103 Early Hints and the like) go on to the client as they are.
        http::response<http::empty_body> interim{response->get().base()};
        removeHopByHop(interim);
        interim.version(client.version);
        watch_.start(WaitList::Kind::body, client_);
        auto [writeError, n] = co_await http::async_write(client_, interim, nothrow);
        watch_.stop();
        if (writeError)
            co_return PumpResult{writeError, true};
    }
}

Task<HttpSession::Next> HttpSession::relayResponse(ResponseParser& response, Framing client)
{
    auto& head = response.get();
    const bool switching = head.result() == http::status::switching_protocols;
    const bool targetKeepAlive = head.keep_alive();
    const bool untilEnd = !response.is_done() && !response.chunked() && !response.content_length();
    const bool rechunk = response.chunked() || untilEnd;
    prepareResponse(head);
    head.version(client.version);
    bool keepAlive = client.keepAlive;
    if (rechunk) {
        if (client.version >= 11)
            head.chunked(true);
        else
            keepAlive = false; // an HTTP/1.0 client learns the end of the body from the close
    }
    if (!switching)
        head.keep_alive(keepAlive);

    auto relayed = co_await pumpMessage(response, targetSide(), clientSide(), worker_.chunks());
    if (relayed.error) {
        upstream_.close();
        co_return Next::close;
    }
    if (switching)
        co_return Next::switched;
    upstream_.finish(targetKeepAlive && !untilEnd);
    co_return keepAlive ? Next::keepAlive : Next::close;
}

Task<> HttpSession::reply(http::status status, Framing client)
{
    http::response<http::string_body> response{status, client.version};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::string(http::obsolete_reason(status)) + "\n";
    response.prepare_payload();
    co_await write(response, client);
}

Task<> HttpSession::write(http::response<http::string_body>& response, Framing client)
{
    response.version(client.version);
    response.keep_alive(client.keepAlive);
    watch_.start(WaitList::Kind::body, client_);
    co_await http::async_write(client_, response, nothrow);
    watch_.stop();
}

} // namespace

Task<> serveConnection(Worker& worker, Socket socket, const Target& target, ConnectionSlots::Slot slot)
{
    std::optional<Switched> switched;
    {
        HttpSession session(worker, std::move(socket), target);
        switched = co_await session.run();
    }
    // The session's buffers and parsers are gone by now; the tunnel keeps only its sockets.
    if (switched)
        relayUpgraded(std::move(*switched), worker.chunks(), std::move(slot));
}

} // namespace kestrova::relay
