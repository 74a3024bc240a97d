#pragma once
// One accepted connection until it is known what it is: reads and checks its head, then serves it
// as a host's control connection, a host's work connection, or a renter's connection joined to a
// work connection of its rental's host; anything else gets a short page. Event thread only;
// lives while an operation on it is pending.

#include "server/gateway/gateway_context.hpp"
#include "server/gateway/request_framer.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <memory>
#include <optional>
#include <string>

namespace kestrova::gateway {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, GatewayContext& context);
    void start();

private:
    void onHead(boost::system::error_code ec);
    void serveHost();
    void serveControl(std::string machineID, std::string token);
    void serveWork(const std::string& machineID, std::string_view token);
    void serveRenter(std::string addressID);
    void routeRenter(const std::string& machineID, std::string addressID);
    void join(std::optional<tcp::socket> work, std::string addressID);
    void answer(std::string response);
    // Runs `work` (a store read) off the event thread, then `then(result)` back on it.
    template<class Work, class Then> void lookup(Work work, Then then);
    // The bytes read beyond the head.
    std::string received();

    tcp::socket socket_;
    GatewayContext& context_;
    boost::beast::flat_buffer buffer_;
    std::unique_ptr<RequestParser> parser_;
    boost::asio::steady_timer headTimer_;
    std::shared_ptr<RenterSlot> slot_;
};

} // namespace kestrova::gateway
