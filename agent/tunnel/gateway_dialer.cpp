#include "agent/tunnel/gateway_dialer.hpp"

#include "contract/gateway_wire.hpp"
#include "platform/url.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <openssl/ssl.h>

namespace kestrova {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace wire = contract::gateway;
using asio::ip::tcp;

std::optional<GatewayAddress> gatewayAddress(std::string_view origin)
{
    const auto url = platform::parseURL(origin);
    if (!url || (url->scheme != "https" && url->scheme != "http") || url->host.empty() || url->hasUserInfo
        || url->query || url->hasFragment || (!url->path.empty() && url->path != "/"))
        return std::nullopt;
    const bool tls = url->scheme == "https";
    const std::string port = url->port && !url->port->empty() ? *url->port : (tls ? "443" : "80");
    return GatewayAddress{tls, url->hostAddress, port, url->host + (url->port ? ":" + *url->port : "")};
}

namespace {

std::string requestText(const GatewayAddress& gateway, const DialRequest& request)
{
    return "GET " + request.path + " HTTP/1.1\r\nHost: " + gateway.hostHeader + "\r\nUpgrade: "
        + std::string(wire::upgradeProtocol) + "\r\nConnection: Upgrade\r\n" + std::string(wire::machineHeader)
        + ": " + request.machineID + "\r\nAuthorization: Bearer " + request.machineToken + "\r\n\r\n";
}

Error refusal(http::status status)
{
    const std::string text = "the gateway answered HTTP " + std::to_string(static_cast<unsigned>(status));
    switch (status) {
    case http::status::unauthorized:
        return {ErrorKind::unauthorized, text + " (the machine token is not taken)"};
    case http::status::conflict:
        return {ErrorKind::conflict, text + " (no running rental on this machine)"};
    case http::status::bad_gateway:
    case http::status::service_unavailable:
    case http::status::gateway_timeout:
        return {ErrorKind::unavailable, text};
    default:
        return failure(text);
    }
}

class Dial : public std::enable_shared_from_this<Dial> {
public:
    Dial(asio::io_context& io, asio::ssl::context& tls, GatewayAddress gateway, const DialRequest& request,
        std::function<void(Result<DialledConnection>)> done)
        : tls_(tls),
          gateway_(std::move(gateway)),
          request_(requestText(gateway_, request)),
          done_(std::move(done)),
          resolver_(io),
          socket_(io),
          deadline_(io)
    {
    }

    void start()
    {
        deadline_.expires_after(dialTimeout);
        deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec)
                self->abandon();
        });
        resolver_.async_resolve(gateway_.host, gateway_.port,
            [self = shared_from_this()](boost::system::error_code ec, tcp::resolver::results_type results) {
                if (ec)
                    return self->finish(Error{ErrorKind::unavailable, "cannot find the gateway: " + ec.message()});
                self->connect(results);
            });
    }

private:
    void connect(const tcp::resolver::results_type& results)
    {
        asio::async_connect(
            socket_, results, [self = shared_from_this()](boost::system::error_code ec, const tcp::endpoint&) {
                if (ec)
                    return self->finish(Error{ErrorKind::unavailable, "cannot reach the gateway: " + ec.message()});
                // A renter's keystrokes and kernel messages are small writes: none waits for an
                // acknowledgement of the one before.
                boost::system::error_code ignored;
                self->socket_.set_option(tcp::no_delay(true), ignored);
                self->secure();
            });
    }

    void secure()
    {
        if (!gateway_.tls) {
            stream_ = std::make_unique<GatewayStream>(std::move(socket_));
            send();
            return;
        }
        stream_ = std::make_unique<GatewayStream>(GatewayStream::TLS(std::move(socket_), tls_));
        auto& tls = *stream_->tls();
        SSL_set_tlsext_host_name(tls.native_handle(), gateway_.host.c_str());
        tls.set_verify_mode(asio::ssl::verify_peer);
        tls.set_verify_callback(asio::ssl::host_name_verification(gateway_.host));
        tls.async_handshake(asio::ssl::stream_base::client, [self = shared_from_this()](boost::system::error_code ec) {
            if (ec)
                return self->finish(Error{ErrorKind::unavailable, "TLS with the gateway failed: " + ec.message()});
            self->send();
        });
    }

    void send()
    {
        asio::async_write(*stream_, asio::buffer(request_), [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
            if (ec)
                return self->finish(Error{ErrorKind::unavailable, "the gateway closed: " + ec.message()});
            self->readReply();
        });
    }

    void readReply()
    {
        parser_.header_limit(16 * 1024);
        http::async_read_header(*stream_, buffer_, parser_, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
            if (ec)
                return self->finish(Error{ErrorKind::unavailable, "no reply from the gateway: " + ec.message()});
            const auto& reply = self->parser_.get();
            if (reply.result() != http::status::switching_protocols)
                return self->finish(refusal(reply.result()));
            DialledConnection connection{std::move(self->stream_), boost::beast::buffers_to_string(self->buffer_.data()),
                std::string(reply[wire::addressHeader])};
            self->finish(std::move(connection));
        });
    }


    void abandon()
    {
        boost::system::error_code ignored;
        resolver_.cancel();
        if (stream_)
            stream_->socket().close(ignored);
        else
            socket_.close(ignored);
    }

    void finish(Result<DialledConnection> result)
    {
        deadline_.cancel();
        if (auto done = std::exchange(done_, nullptr))
            done(std::move(result));
    }

    asio::ssl::context& tls_;
    GatewayAddress gateway_;
    std::string request_;
    std::function<void(Result<DialledConnection>)> done_;
    tcp::resolver resolver_;
    tcp::socket socket_;
    asio::steady_timer deadline_;
    std::unique_ptr<GatewayStream> stream_;
    boost::beast::flat_buffer buffer_;
    http::response_parser<http::empty_body> parser_;
};

} // namespace

void dialGateway(asio::io_context& io, asio::ssl::context& tls, const GatewayAddress& gateway,
    const DialRequest& request, std::function<void(Result<DialledConnection>)> done)
{
    std::make_shared<Dial>(io, tls, gateway, request, std::move(done))->start();
}

} // namespace kestrova
