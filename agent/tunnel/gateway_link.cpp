#include "agent/tunnel/gateway_link.hpp"

#include "contract/gateway_wire.hpp"
#include "platform/stream_splice.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include <array>

namespace kestrova {

namespace asio = boost::asio;
namespace wire = contract::gateway;
using asio::ip::tcp;

namespace {

constexpr std::size_t controlLineBytes = 1024;
// One direction's buffer of a joined connection, as at the gateway.
constexpr std::size_t spliceBufferBytes = 64 * 1024;

std::string messageType(std::string_view line)
{
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("type") || !parsed["type"].is_string())
        return {};
    return parsed["type"].get<std::string>();
}

} // namespace

GatewayLink::GatewayLink(GatewayLinkOptions options)
    : options_(std::move(options)),
      tls_(asio::ssl::context::tls_client),
      work_(asio::make_work_guard(io_)),
      heartbeat_(io_),
      retry_(io_),
      ping_(nlohmann::json{{"type", wire::pingMessage}}.dump() + "\n")
{
    boost::system::error_code ec;
    if (options_.caFile.empty())
        tls_.set_default_verify_paths(ec);
    else
        tls_.load_verify_file(options_.caFile, ec);
    // A file that cannot be read leaves no authority: every handshake then fails and says so.
}

GatewayLink::~GatewayLink()
{
    io_.stop();
    if (thread_.joinable())
        thread_.join();
}

std::future<Result<std::string>> GatewayLink::start()
{
    auto outcome = firstOutcome_.get_future();
    asio::post(io_, [this] { connectControl(); });
    thread_ = std::thread([this] { io_.run(); });
    return outcome;
}

void GatewayLink::connectControl()
{
    dialGateway(io_, tls_, options_.gateway,
        {std::string(wire::controlPath), options_.machineID, options_.machineToken},
        [this](Result<DialledConnection> dialled) { onControl(std::move(dialled)); });
}

void GatewayLink::onControl(Result<DialledConnection> dialled)
{
    if (!dialled) {
        const auto& error = dialled.error();
        // A refusal before the first connection is final: the token or the rental is not right.
        if (!everConnected_ && error.kind != ErrorKind::unavailable) {
            firstOutcome_.set_value(error);
            return;
        }
        say("Gateway not reached (" + error.message + "); trying again");
        retry_.expires_after(backoff_.next());
        retry_.async_wait([this](boost::system::error_code ec) {
            if (!ec)
                connectControl();
        });
        return;
    }
    if (dialled->address.empty() && !everConnected_) {
        firstOutcome_.set_value(failure("the gateway gave no address"));
        return;
    }
    control_ = std::move(dialled->stream);
    controlInput_ = std::move(dialled->received);
    ++generation_;
    lastHeard_ = std::chrono::steady_clock::now();
    backoff_ = {};
    lost_ = false;
    pingInFlight_ = false;
    if (!everConnected_) {
        everConnected_ = true;
        firstOutcome_.set_value(dialled->address);
        say("Gateway connection up");
    } else {
        say("Gateway connection back");
    }
    readControl();
    beat();
    fillPool();
}

void GatewayLink::controlLost(const std::string& why)
{
    if (lost_)
        return;
    lost_ = true;
    ++generation_;
    closeStream(*control_);
    heartbeat_.cancel();
    say("Gateway connection lost (" + why + "); reconnecting");
    retry_.expires_after(backoff_.next());
    retry_.async_wait([this](boost::system::error_code ec) {
        if (!ec)
            connectControl();
    });
}

void GatewayLink::readControl()
{
    asio::async_read_until(*control_, asio::dynamic_buffer(controlInput_, controlLineBytes), '\n',
        [this, generation = generation_](boost::system::error_code ec, std::size_t bytes) {
            if (generation == generation_)
                onControlLine(ec, bytes);
        });
}

void GatewayLink::onControlLine(boost::system::error_code ec, std::size_t bytes)
{
    if (ec) {
        controlLost(ec == asio::error::eof ? "closed by the gateway" : ec.message());
        return;
    }
    const auto type = messageType(std::string_view(controlInput_).substr(0, bytes - 1));
    controlInput_.erase(0, bytes);
    lastHeard_ = std::chrono::steady_clock::now();
    if (type == wire::pingMessage) {
        // Heartbeats also refill a pool that lost connections, at most this often.
        fillPool();
    } else if (type == wire::dialMessage) {
        dialWork();
    } else {
        controlLost("the gateway sent something else than its messages");
        return;
    }
    readControl();
}

void GatewayLink::beat()
{
    if (std::chrono::steady_clock::now() - lastHeard_ > options_.heartbeatTimeout) {
        controlLost("no heartbeat from the gateway");
        return;
    }
    if (!pingInFlight_) {
        pingInFlight_ = true;
        asio::async_write(*control_, asio::buffer(ping_),
            [this, generation = generation_](boost::system::error_code ec, std::size_t) {
                if (generation != generation_)
                    return;
                pingInFlight_ = false;
                if (ec)
                    controlLost(ec.message());
            });
    }
    heartbeat_.expires_after(options_.heartbeatInterval);
    heartbeat_.async_wait([this, generation = generation_](boost::system::error_code ec) {
        if (!ec && generation == generation_)
            beat();
    });
}

void GatewayLink::fillPool()
{
    while (idleWork_ < options_.pooledConnections)
        dialWork();
}

void GatewayLink::dialWork()
{
    ++idleWork_;
    dialGateway(io_, tls_, options_.gateway, {std::string(wire::workPath), options_.machineID, options_.machineToken},
        [this](Result<DialledConnection> dialled) { onWork(std::move(dialled)); });
}

void GatewayLink::onWork(Result<DialledConnection> dialled)
{
    if (!dialled) {
        --idleWork_;
        return;
    }
    std::shared_ptr<GatewayStream> stream = std::move(dialled->stream);
    if (!dialled->received.empty()) {
        useWork(stream, std::make_shared<std::string>(std::move(dialled->received)));
        return;
    }
    // Used when its first bytes come: a renter's request.
    auto first = std::make_shared<std::array<char, 16 * 1024>>();
    stream->async_read_some(asio::buffer(*first), [this, stream, first](boost::system::error_code, std::size_t bytes) {
        if (bytes == 0) {
            --idleWork_;
            return;
        }
        useWork(stream, std::make_shared<std::string>(first->data(), bytes));
    });
}

void GatewayLink::useWork(std::shared_ptr<GatewayStream> stream, std::shared_ptr<std::string> first)
{
    --idleWork_;
    fillPool();
    auto local = std::make_shared<tcp::socket>(io_);
    local->async_connect(options_.local, [stream, first, local](boost::system::error_code ec) {
        if (ec) {
            closeStream(*stream);
            return;
        }
        local->set_option(tcp::no_delay(true), ec);
        asio::async_write(*local, asio::buffer(*first), [stream, first, local](boost::system::error_code ec, std::size_t) {
            if (ec) {
                closeStream(*stream);
                return;
            }
            platform::splice(std::move(*local), std::move(*stream), spliceBufferBytes);
        });
    });
}

void GatewayLink::say(const std::string& line) const
{
    if (options_.activity)
        options_.activity(line);
}

} // namespace kestrova
