#include "agent/relay/http_session.hpp"

#include "agent/relay/headers.hpp"
#include "agent/relay/limits.hpp"
#include "agent/relay/message_pump.hpp"
#include "agent/relay/starting_page.hpp"
#include "agent/relay/upgrade_tunnel.hpp"
#include "agent/relay/upstream.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <optional>

namespace kestrova::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

using RequestParser = http::request_parser<http::buffer_body>;
using ResponseParser = http::response_parser<http::buffer_body>;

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

std::string peerAddress(const tcp::socket& socket)
{
    beast::error_code error;
    auto endpoint = socket.remote_endpoint(error);
    return error ? std::string() : endpoint.address().to_string();
}

class HttpSession {
public:
    HttpSession(tcp::socket socket, Target target)
        : clientAddress_(peerAddress(socket)),
          servingSince_(target.servingSince),
          client_(std::move(socket)),
          clientBuffer_(limits::bufferedBytes),
          upstream_(client_.get_executor(), std::move(target))
    {
        // Bodies go out in 64 KiB writes; Nagle would hold each write's tail for an ACK.
        beast::error_code ignored;
        client_.socket().set_option(tcp::no_delay(true), ignored);
    }

    asio::awaitable<void> run();

private:
    enum class Next { keepAlive, close };
    struct Framing {
        bool keepAlive;
        unsigned version;
    };

    asio::awaitable<Next> exchange(RequestParser& request);
    asio::awaitable<PumpResult> sendRequest(RequestParser& request);
    // Reads the target's final response head, passing interim 1xx heads on to the client.
    asio::awaitable<PumpResult> readResponseHead(std::optional<ResponseParser>& response, bool isHead, Framing client);
    asio::awaitable<Next> relayResponse(ResponseParser& response, Framing client);
    asio::awaitable<void> reply(http::status status, Framing client);
    asio::awaitable<void> write(http::response<http::string_body>& response, Framing client);
    std::span<char> chunk();

    std::string clientAddress_;
    std::chrono::steady_clock::time_point servingSince_;
    beast::tcp_stream client_;
    beast::flat_buffer clientBuffer_;
    Upstream upstream_;
    std::unique_ptr<char[]> chunk_;
};

std::span<char> HttpSession::chunk()
{
    if (!chunk_)
        chunk_ = std::make_unique<char[]>(limits::bodyChunkBytes);
    return {chunk_.get(), limits::bodyChunkBytes};
}

asio::awaitable<void> HttpSession::run()
{
    for (;;) {
        RequestParser request;
        limitHead(request);
        client_.expires_after(limits::headTimeout);
        auto [error, n] = co_await http::async_read_header(client_, clientBuffer_, request, nothrow);
        client_.expires_never();
        if (error) {
            if (auto status = statusForBadHead(error))
                co_await reply(*status, {false, 11});
            break;
        }
        if (co_await exchange(request) == Next::close)
            break;
    }
    beast::error_code ignored;
    client_.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<HttpSession::Next> HttpSession::exchange(RequestParser& request)
{
    auto& head = request.get();
    const Framing client{head.keep_alive(), head.version()};
    const bool expectsContinue = beast::iequals(head[http::field::expect], "100-continue");
    const bool upgrading = !requestedUpgrade(head).empty();
    const bool chunked = request.chunked();
    prepareRequest(head, clientAddress_);
    head.target(originForm(head.target()));
    head.version(11);
    if (chunked)
        head.chunked(true);

    if (auto error = co_await upstream_.connect()) {
        const Framing framing{client.keepAlive && request.is_done(), client.version};
        if (auto page = startingPage(head, error, std::chrono::steady_clock::now() - servingSince_))
            co_await write(*page, framing);
        else
            co_await reply(http::status::bad_gateway, framing);
        co_return framing.keepAlive ? Next::keepAlive : Next::close;
    }
    if (expectsContinue && !request.is_done()) {
        http::response<http::empty_body> proceed{http::status::continue_, 11};
        auto [error, n] = co_await http::async_write(client_, proceed, nothrow);
        if (error)
            co_return Next::close;
    }

    const bool bodiless = request.is_done();
    const bool isHead = head.method() == http::verb::head;
    std::optional<ResponseParser> response;
    auto sent = co_await sendRequest(request);
    if (!sent.error)
        sent = co_await readResponseHead(response, isHead, client);
    // A kept connection the target closed meanwhile: one fresh try for a request without body.
    if (sent.error == http::error::end_of_stream && !sent.readSide && bodiless && upstream_.reused()) {
        upstream_.close();
        sent.error = co_await upstream_.connect();
        if (!sent.error)
            sent = co_await sendRequest(request);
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

asio::awaitable<PumpResult> HttpSession::readResponseHead(
    std::optional<ResponseParser>& response, bool isHead, Framing client)
{
    for (;;) {
        response.emplace();
        limitHead(*response);
        response->skip(isHead);
        auto [error, n] = co_await http::async_read_header(upstream_.stream(), upstream_.buffer(), *response, nothrow);
        if (error)
            co_return PumpResult{error, false};
        const auto status = response->get().result_int();
        if (status >= 200 || status == 101)
            co_return PumpResult{};
        // Interim responses (103 Early Hints and the like) go on to the client as they are.
        http::response<http::empty_body> interim{response->get().base()};
        removeHopByHop(interim);
        interim.version(client.version);
        auto [writeError, m] = co_await http::async_write(client_, interim, nothrow);
        if (writeError)
            co_return PumpResult{writeError, true};
    }
}

asio::awaitable<PumpResult> HttpSession::sendRequest(RequestParser& request)
{
    co_return co_await pumpMessage(request, client_, clientBuffer_, upstream_.stream(), chunk());
}

asio::awaitable<HttpSession::Next> HttpSession::relayResponse(ResponseParser& response, Framing client)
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

    auto relayed = co_await pumpMessage(response, upstream_.stream(), upstream_.buffer(), client_, chunk());
    if (relayed.error) {
        upstream_.close();
        co_return Next::close;
    }
    if (switching) {
        chunk_.reset();
        clientBuffer_.shrink_to_fit();
        upstream_.buffer().shrink_to_fit();
        co_await relayUpgraded(client_, clientBuffer_, upstream_.stream(), upstream_.buffer());
        co_return Next::close;
    }
    upstream_.finish(targetKeepAlive && !untilEnd);
    co_return keepAlive ? Next::keepAlive : Next::close;
}

asio::awaitable<void> HttpSession::reply(http::status status, Framing client)
{
    http::response<http::string_body> response{status, client.version};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::string(http::obsolete_reason(status)) + "\n";
    response.prepare_payload();
    co_await write(response, client);
}

asio::awaitable<void> HttpSession::write(http::response<http::string_body>& response, Framing client)
{
    response.version(client.version);
    response.keep_alive(client.keepAlive);
    client_.expires_after(limits::headTimeout);
    co_await http::async_write(client_, response, nothrow);
    client_.expires_never();
}

} // namespace

asio::awaitable<void> serveConnection(tcp::socket socket, Target target)
{
    HttpSession session(std::move(socket), std::move(target));
    co_await session.run();
}

} // namespace kestrova::relay
