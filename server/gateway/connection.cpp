#include "server/gateway/connection.hpp"

#include "server/gateway/control_session.hpp"
#include "server/gateway/head_checks.hpp"
#include "server/gateway/pages.hpp"
#include "server/gateway/renter_join.hpp"
#include "server/machine_token.hpp"
#include "contract/gateway_wire.hpp"
#include "platform/tcp_keepalive.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>

namespace kestrova::gateway {

namespace http = boost::beast::http;
namespace wire = contract::gateway;
using http::status;

namespace {

void keepAlive(tcp::socket& socket)
{
    platform::setKeepAlive(socket.native_handle(), {limits::keepAliveIdle, limits::keepAliveInterval,
                                                       limits::keepAliveProbes});
}

std::string upgradeReply(std::string_view extraHeader = {})
{
    std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: " + std::string(wire::upgradeProtocol)
        + "\r\nConnection: Upgrade\r\n";
    return reply.append(extraHeader).append("\r\n");
}

bool asksForUpgrade(const http::request_header<>& head)
{
    return head.method() == http::verb::get && boost::beast::iequals(head[http::field::upgrade], wire::upgradeProtocol);
}

std::string unreachableStorePage()
{
    return textPage(status::service_unavailable, "The marketplace cannot be reached right now; try again shortly.");
}

} // namespace

Connection::Connection(tcp::socket socket, GatewayContext& context)
    : socket_(std::move(socket)), context_(context), parser_(newRequestParser()), headTimer_(socket_.get_executor())
{
}

void Connection::start()
{
    headTimer_.expires_after(context_.options.headTimeout);
    headTimer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (!ec) {
            boost::system::error_code ignored;
            self->socket_.close(ignored);
        }
    });
    http::async_read_header(socket_, buffer_, *parser_,
        [self = shared_from_this()](boost::system::error_code ec, std::size_t) { self->onHead(ec); });
}

void Connection::onHead(boost::system::error_code ec)
{
    headTimer_.cancel();
    if (ec == http::error::header_limit) {
        answer(textPage(status::request_header_fields_too_large, "The request's head is too large."));
        return;
    }
    if (ec) {
        // A connection closed before any request, or timed out: nothing to answer.
        if (ec != boost::asio::error::eof && ec != http::error::end_of_stream && ec != boost::asio::error::operation_aborted)
            answer(textPage(status::bad_request, "This is not an HTTP request."));
        return;
    }
    const auto& head = parser_->get();
    if (const auto problem = headProblem(head)) {
        answer(textPage(status::bad_request, "Refused: " + *problem + "."));
        return;
    }
    const auto host = head[http::field::host];
    if (isGatewayHost(host, context_.name)) {
        serveHost();
        return;
    }
    auto addressID = addressIDOfHost(host, context_.name);
    if (!addressID) {
        answer(unknownAddressPage());
        return;
    }
    serveRenter(std::move(*addressID));
}

void Connection::serveHost()
{
    const auto& head = parser_->get();
    const std::string machineID(head[wire::machineHeader]);
    const std::string token(server::bearerToken(head[http::field::authorization]));
    const bool upgrade = asksForUpgrade(head);
    if (upgrade && head.target() == wire::controlPath)
        serveControl(machineID, token);
    else if (upgrade && head.target() == wire::workPath)
        serveWork(machineID, token);
    else
        answer(textPage(status::not_found, "Not found."));
}

void Connection::serveControl(std::string machineID, std::string token)
{
    struct Found {
        std::string tokenHash; // empty when the token is not the machine's
        std::string addressID; // of its running rental
    };
    lookup(
        [machineID, token = std::move(token)](server::StoreTransaction& data) -> Result<Found> {
            const auto hash = data.machineTokenHash(machineID);
            if (!hash || !server::machineTokenMatches(token, *hash))
                return Found{};
            const auto rental = data.runningRentalOn(machineID);
            return Found{*hash, rental ? data.rentalAddressID(rental->id) : std::string()};
        },
        [self = shared_from_this(), machineID](const Result<Found>& found) {
            if (!found) {
                self->answer(unreachableStorePage());
                return;
            }
            if (found->tokenHash.empty()) {
                self->answer(textPage(status::unauthorized, "This machine token is not valid for that machine."));
                return;
            }
            if (found->addressID.empty()) {
                self->answer(textPage(status::conflict, "This machine has no running rental."));
                return;
            }
            const auto origin = rentalOrigin(self->context_.options.publicOrigin, found->addressID);
            auto reply = std::make_shared<std::string>(
                upgradeReply(std::string(wire::addressHeader) + ": " + origin + "\r\n"));
            boost::asio::async_write(self->socket_, boost::asio::buffer(*reply),
                [self, reply, machineID, hash = found->tokenHash](boost::system::error_code ec, std::size_t) {
                    if (ec)
                        return;
                    keepAlive(self->socket_);
                    auto control = std::make_shared<ControlSession>(std::move(self->socket_), self->received(),
                        machineID, self->context_.links,
                        Heartbeats{self->context_.options.heartbeatInterval, self->context_.options.heartbeatTimeout});
                    self->context_.links.attachControl(machineID, hash, control);
                    control->start();
                });
        });
}

void Connection::serveWork(const std::string& machineID, std::string_view token)
{
    // Checked against the token the live control connection proved: no store read per dial.
    const auto link = context_.links.find(machineID);
    if (!link || !link->connected() || !server::machineTokenMatches(token, link->tokenHash)) {
        answer(textPage(status::unauthorized, "This machine token is not valid for that machine."));
        return;
    }
    if (buffer_.size() != 0) {
        answer(textPage(status::bad_request, "Bytes came before the connection was used."));
        return;
    }
    auto reply = std::make_shared<std::string>(upgradeReply());
    boost::asio::async_write(socket_, boost::asio::buffer(*reply),
        [self = shared_from_this(), reply, machineID, token = std::string(token)](
            boost::system::error_code ec, std::size_t) {
            if (ec)
                return;
            keepAlive(self->socket_);
            if (!self->context_.links.addWork(machineID, token, self->socket_)) {
                boost::system::error_code ignored;
                self->socket_.close(ignored);
            }
        });
}

void Connection::serveRenter(std::string addressID)
{
    lookup([addressID](server::StoreTransaction& data) -> Result<std::optional<server::Rental>> {
        return data.rentalAtAddressID(addressID);
    },
        [self = shared_from_this(), addressID](const Result<std::optional<server::Rental>>& rental) {
            if (!rental)
                self->answer(unreachableStorePage());
            else if (!*rental)
                self->answer(unknownAddressPage());
            else if ((*rental)->ended)
                self->answer(endedRentalPage());
            else
                self->routeRenter((*rental)->machineID, addressID);
        });
}

void Connection::routeRenter(const std::string& machineID, std::string addressID)
{
    const auto link = context_.links.find(machineID);
    if (!link) {
        answer(reconnectingPage());
        return;
    }
    if (link->renterConnections >= context_.options.connectionsPerRental) {
        answer(textPage(status::too_many_requests, "Too many connections to this workspace at once."));
        return;
    }
    slot_ = std::make_shared<RenterSlot>(link);
    context_.links.takeWork(link, [self = shared_from_this(), addressID = std::move(addressID)](
                                      std::optional<tcp::socket> work) { self->join(std::move(work), addressID); });
}

void Connection::join(std::optional<tcp::socket> work, std::string addressID)
{
    if (!work) {
        slot_.reset();
        answer(reconnectingPage());
        return;
    }
    keepAlive(socket_);
    // Every later head on the connection must name the same rental: one naming another would
    // reach this rental's host.
    auto check = [name = context_.name, addressID = std::move(addressID)](
                     const http::request_header<>& head) -> std::optional<std::string> {
        if (const auto problem = headProblem(head))
            return textPage(status::bad_request, "Refused: " + *problem + ".");
        if (addressIDOfHost(head[http::field::host], name) != addressID)
            return textPage(status::misdirected_request,
                "This connection serves another workspace's address; the next request opens a new one.");
        return std::nullopt;
    };
    // Only to the control connection it was dialled under: a host that reconnected since dials anew.
    auto giveBack = [&links = context_.links, link = slot_->link(), control = slot_->link()->control](tcp::socket host) {
        if (link->connected() && link->control.lock() == control.lock())
            links.keep(link, std::move(host), true);
    };
    std::make_shared<RenterJoin>(std::move(socket_), std::move(*work), RequestFramer(std::move(check), std::move(parser_)),
        std::move(buffer_), std::move(slot_), std::move(giveBack))
        ->start();
}

void Connection::answer(std::string response)
{
    auto text = std::make_shared<std::string>(std::move(response));
    boost::asio::async_write(socket_, boost::asio::buffer(*text),
        [self = shared_from_this(), text](boost::system::error_code, std::size_t) {
            boost::system::error_code ignored;
            self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
            self->socket_.close(ignored);
        });
}

template<class Work, class Then> void Connection::lookup(Work work, Then then)
{
    boost::asio::post(context_.lookups, [&store = context_.store, executor = socket_.get_executor(),
                                            work = std::move(work), then = std::move(then)]() mutable {
        auto result = store.read("gateway lookup", work);
        boost::asio::post(executor, [then = std::move(then), result = std::move(result)]() mutable { then(result); });
    });
}

std::string Connection::received()
{
    auto text = boost::beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    return text;
}

} // namespace kestrova::gateway
