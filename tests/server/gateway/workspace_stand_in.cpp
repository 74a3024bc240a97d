#include "tests/server/gateway/workspace_stand_in.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <string>

namespace kestrova::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

namespace {

void writePieces(tcp::socket& socket, std::size_t bytes)
{
    const std::string piece(64 * 1024, 'x');
    while (bytes > 0) {
        const auto n = std::min(bytes, piece.size());
        asio::write(socket, asio::buffer(piece.data(), n));
        bytes -= n;
    }
}

std::string head(std::size_t contentLength)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(contentLength)
        + "\r\n\r\n";
}

} // namespace

WorkspaceStandIn::WorkspaceStandIn()
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), endpoint_(acceptor_.local_endpoint())
{
    acceptor_thread_ = std::thread([this] { acceptLoop(); });
}

WorkspaceStandIn::~WorkspaceStandIn()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        release_ = true;
        boost::system::error_code ignored;
        for (auto& socket : open_)
            socket->shutdown(tcp::socket::shutdown_both, ignored);
    }
    released_.notify_all();
    boost::system::error_code ignored;
    acceptor_.cancel(ignored);
    acceptor_.close(ignored);
    // A blocking accept is not woken by close everywhere: a connection of our own is.
    tcp::socket wake(io_);
    wake.connect(endpoint_, ignored);
    acceptor_thread_.join();
    for (auto& thread : threads_)
        thread.join();
}

tcp::endpoint WorkspaceStandIn::endpoint() const { return endpoint_; }

void WorkspaceStandIn::release()
{
    {
        std::lock_guard lock(mutex_);
        release_ = true;
    }
    released_.notify_all();
}

void WorkspaceStandIn::waitForRelease()
{
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return release_; });
}

void WorkspaceStandIn::acceptLoop()
{
    for (;;) {
        tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        if (ec)
            continue;
        ++accepted_;
        auto shared = std::make_shared<tcp::socket>(std::move(socket));
        open_.push_back(shared);
        threads_.emplace_back([this, shared] { serve(std::move(*shared)); });
    }
}

void WorkspaceStandIn::serve(tcp::socket socket)
{
    try {
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::buffer_body> parser;
            parser.body_limit(boost::none);
            http::read_header(socket, buffer, parser);
            const auto& request = parser.get();
            const std::string target(request.target());
            if (websocket::is_upgrade(request)) {
                websocket::stream<tcp::socket&> ws(socket);
                ws.accept(parser.release());
                for (;;) {
                    boost::beast::flat_buffer message;
                    ws.read(message);
                    ws.text(ws.got_text());
                    ws.write(message.data());
                }
            }
            std::size_t received = 0;
            while (!parser.is_done()) {
                char piece[64 * 1024];
                parser.get().body().data = piece;
                parser.get().body().size = sizeof piece;
                boost::system::error_code ec;
                http::read(socket, buffer, parser, ec);
                if (ec && ec != http::error::need_buffer)
                    throw boost::system::system_error(ec);
                received += sizeof piece - parser.get().body().size;
            }
            if (target == "/hello") {
                const std::string body = "hello " + std::string(request[http::field::host]);
                asio::write(socket, asio::buffer(head(body.size()) + body));
            } else if (target.starts_with("/bytes/")) {
                const std::size_t bytes = std::stoull(target.substr(7));
                asio::write(socket, asio::buffer(head(bytes)));
                writePieces(socket, bytes);
            } else if (target == "/held") {
                asio::write(socket, asio::buffer(head(2 << 20)));
                writePieces(socket, 1 << 20);
                waitForRelease();
                writePieces(socket, 1 << 20);
            } else if (target == "/count") {
                const std::string body = std::to_string(received);
                asio::write(socket, asio::buffer(head(body.size()) + body));
            } else {
                asio::write(socket, asio::buffer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
            }
        }
    } catch (const std::exception&) {
        // The peer went, or the stand-in is closing.
    }
}

} // namespace kestrova::test
