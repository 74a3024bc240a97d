#include "server/gateway/gateway.hpp"

#include "server/gateway/connection.hpp"
#include "server/gateway/gateway_context.hpp"
#include "platform/url.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <cctype>
#include <thread>

namespace kestrova::gateway {

namespace asio = boost::asio;

namespace {

struct PublicOrigin {
    std::string scheme;
    std::string name; // lower case
    std::string port; // empty when none is written
};

std::optional<PublicOrigin> readOrigin(const std::string& origin)
{
    const auto url = platform::parseURL(origin);
    if (!url || (url->scheme != "https" && url->scheme != "http") || url->host.empty() || url->hasUserInfo
        || url->query || url->hasFragment || (!url->path.empty() && url->path != "/") || url->host.front() == '[')
        return std::nullopt;
    std::string name = url->host;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return PublicOrigin{url->scheme, std::move(name), url->port.value_or("")};
}

} // namespace

std::string rentalOrigin(const std::string& publicOrigin, const std::string& addressID)
{
    const auto origin = readOrigin(publicOrigin);
    if (!origin)
        return {};
    return origin->scheme + "://" + addressID + "." + origin->name + (origin->port.empty() ? "" : ":" + origin->port);
}

class GatewayServer {
public:
    GatewayServer(server::Store& store, GatewayOptions options, std::string name)
        : links_(io_.get_executor(), options.workWaitTimeout, options.reusedWorkIdle),
          context_{store, std::move(options), std::move(name), lookups_, links_},
          acceptor_(io_)
    {
    }

    ~GatewayServer()
    {
        io_.stop();
        if (thread_.joinable())
            thread_.join();
        lookups_.join();
    }

    Result<> listen(const asio::ip::tcp::endpoint& endpoint)
    {
        boost::system::error_code ec;
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec)
            acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            acceptor_.bind(endpoint, ec);
        if (!ec)
            acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            return failure("cannot listen on " + endpoint.address().to_string() + ":"
                + std::to_string(endpoint.port()) + ": " + ec.message());
        accept();
        thread_ = std::thread([this] { io_.run(); });
        return {};
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    void accept()
    {
        acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
            if (!acceptor_.is_open())
                return;
            if (!ec) {
                // Small writes of a joined connection (keystrokes, kernel messages) go at once,
                // not after the acknowledgement of the one before.
                boost::system::error_code ignored;
                socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                std::make_shared<Connection>(std::move(socket), context_)->start();
                accept();
                return;
            }
            // Out of descriptors and the like pass: the listener tries again shortly, not at once.
            acceptRetry_.expires_after(std::chrono::milliseconds(100));
            acceptRetry_.async_wait([this](boost::system::error_code waited) {
                if (!waited)
                    accept();
            });
        });
    }

    // Declared first, destroyed last: connections' pending handlers refer to what follows.
    asio::thread_pool lookups_{limits::lookupThreads};
    asio::io_context io_{1};
    HostLinks links_;
    GatewayContext context_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer acceptRetry_{io_};
    std::thread thread_;
};

Result<std::unique_ptr<Gateway>> Gateway::start(
    server::Store& store, GatewayOptions options, const asio::ip::tcp::endpoint& listen)
{
    const auto origin = readOrigin(options.publicOrigin);
    if (!origin)
        return failure("the public origin must be http(s)://name[:port], not " + options.publicOrigin);
    auto server = std::make_unique<GatewayServer>(store, std::move(options), origin->name);
    auto listening = server->listen(listen);
    if (!listening)
        return listening.error();
    return std::unique_ptr<Gateway>(new Gateway(std::move(server)));
}

Gateway::Gateway(std::unique_ptr<GatewayServer> server) : server_(std::move(server)) { }

Gateway::~Gateway() = default;

std::uint16_t Gateway::port() const { return server_->port(); }

} // namespace kestrova::gateway
