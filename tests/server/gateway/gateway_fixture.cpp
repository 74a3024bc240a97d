#include "tests/server/gateway/gateway_fixture.hpp"

#include "server/address_id.hpp"
#include "server/machine_token.hpp"
#include "tests/server/store_factories.hpp"
#include "tests/support/eventually.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace kestrova::gateway::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::vector<std::string> Host::lines() const
{
    std::lock_guard lock(*mutex);
    return *activity;
}

GatewayFixture::GatewayFixture() : store_(server::test::storeFactories().front().make())
{
    first_.addressID = server::newAddressID();
    second_.addressID = server::newAddressID();
    endedAddressID_ = server::newAddressID();
    const auto seeded = store_->write("seed", [&](server::StoreTransaction& data) -> Result<> {
        for (const auto* machine : {&first_, &second_, &idle_}) {
            data.addMachine({machine->machineID, "host", "L4", 24, 1000});
            data.setMachineTokenHash(machine->machineID, server::machineTokenHash(machine->token));
        }
        data.addRental({"r0", "renter0", "m3", 1000, 0});
        data.setRentalAddressID("r0", endedAddressID_);
        data.endRental("r0", 60'000, {1, 17}, server::EndReason::stopped);
        data.addRental({"r1", "renter1", "m1", 1000, 0});
        data.setRentalAddressID("r1", first_.addressID);
        data.addRental({"r2", "renter2", "m2", 1000, 0});
        data.setRentalAddressID("r2", second_.addressID);
        return {};
    });
    if (!seeded)
        throw std::runtime_error(seeded.error().message);
}

GatewayOptions GatewayFixture::options() const
{
    GatewayOptions options;
    options.publicOrigin = "http://gw.localhost";
    options.heartbeatInterval = 100ms;
    options.heartbeatTimeout = 400ms;
    options.headTimeout = 2s;
    options.workWaitTimeout = 3s;
    return options;
}

void GatewayFixture::startGateway(GatewayOptions options)
{
    gateway_.reset();
    auto started = Gateway::start(*store_, std::move(options), tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    if (!started)
        throw std::runtime_error(started.error().message);
    gateway_ = std::move(started).value();
    port_ = gateway_->port();
}

Host GatewayFixture::connectHost(const SeededMachine& machine)
{
    Host host;
    host.workspace = std::make_unique<kestrova::test::WorkspaceStandIn>();
    GatewayLinkOptions link;
    link.gateway = {false, "127.0.0.1", std::to_string(port_), "gw.localhost"};
    link.machineID = machine.machineID;
    link.machineToken = machine.token;
    link.local = host.workspace->endpoint();
    link.activity = [mutex = host.mutex, activity = host.activity](const std::string& line) {
        std::lock_guard lock(*mutex);
        activity->push_back(line);
    };
    link.heartbeatInterval = 100ms;
    link.heartbeatTimeout = 400ms;
    host.link = std::make_unique<GatewayLink>(std::move(link));
    auto outcome = host.link->start();
    if (outcome.wait_for(30s) != std::future_status::ready)
        throw std::runtime_error("the link said nothing");
    host.origin = outcome.get();
    return host;
}

http::response<http::string_body> GatewayFixture::get(const std::string& host, const std::string& target)
{
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, host);
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    http::async_read(socket, buffer, parser, [](boost::system::error_code, std::size_t) { });
    io.run_for(30s);
    return parser.release();
}

std::string GatewayFixture::exchange(const std::string& bytes)
{
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    asio::write(socket, asio::buffer(bytes));
    std::string received;
    asio::async_read(socket, asio::dynamic_buffer(received), [](boost::system::error_code, std::size_t) { });
    io.run_for(10s);
    return received;
}

bool GatewayFixture::answers(const std::string& host)
{
    return kestrova::test::eventually([&] { return get(host, "/hello").result() == http::status::ok; }, 10s);
}

} // namespace kestrova::gateway::test
