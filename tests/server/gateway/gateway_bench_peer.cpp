// The peers of bench/gateway.sh around a real kestrova-gateway:
//   gateway_bench_peer seed DB N          N machines with running rentals in the store at DB; prints
//                                         "address <id>" of the first machine's rental
//   gateway_bench_peer host PORT TARGET   the first machine's link (the agent's GatewayLink) from the
//                                         gateway at 127.0.0.1:PORT to the relay at 127.0.0.1:TARGET
//   gateway_bench_peer idle PORT N        control connections of machines 1..N, held idle (they answer
//                                         heartbeats); prints "open N" once all are upgraded
// Each runs until killed.
#include "agent/tunnel/gateway_link.hpp"
#include "server/address_id.hpp"
#include "server/machine_token.hpp"
#include "server/make_store.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <iostream>
#include <thread>

namespace {

using namespace kestrova;
namespace asio = boost::asio;
using asio::ip::tcp;

std::string machineID(std::size_t i) { return "bench-m" + std::to_string(i); }
std::string tokenOf(std::size_t i) { return "bench-token-" + std::to_string(i); }

int seed(const std::string& db, std::size_t count)
{
    server::Config config;
    config.dbPath = db;
    const auto store = server::makeStore(config, 1);
    std::string first;
    const auto done = store->write("seed", [&](server::StoreTransaction& data) -> Result<> {
        for (std::size_t i = 0; i < count; ++i) {
            data.addMachine({machineID(i), "bench-host", "L4", 24, 1000});
            data.setMachineTokenHash(machineID(i), server::machineTokenHash(tokenOf(i)));
            const auto rental = "bench-r" + std::to_string(i);
            data.addRental({rental, "bench-renter" + std::to_string(i), machineID(i), 1000, 0});
            const auto address = server::newAddressID();
            data.setRentalAddressID(rental, address);
            if (i == 0)
                first = address;
        }
        return {};
    });
    if (!done) {
        std::cerr << done.error().message << "\n";
        return 1;
    }
    std::cout << "address " << first << std::endl;
    return 0;
}

int host(const std::string& port, unsigned short target)
{
    GatewayLinkOptions options;
    options.gateway = {false, "127.0.0.1", port, "gw.bench.test"};
    options.machineID = machineID(0);
    options.machineToken = tokenOf(0);
    options.local = tcp::endpoint(asio::ip::make_address("127.0.0.1"), target);
    GatewayLink link(options);
    auto outcome = link.start().get();
    if (!outcome) {
        std::cerr << outcome.error().message << "\n";
        return 1;
    }
    std::cout << "up " << outcome.value() << std::endl;
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

// One idle control connection: reads and drops the gateway's lines, says a heartbeat now and then.
struct Idle : std::enable_shared_from_this<Idle> {
    explicit Idle(asio::io_context& io) : socket(io) { }
    tcp::socket socket;
    std::string input;
    void read()
    {
        asio::async_read_until(socket, asio::dynamic_buffer(input, 4096), '\n',
            [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                if (ec)
                    return;
                self->input.erase(0, n);
                self->read();
            });
    }
};

int idle(unsigned short port, std::size_t count)
{
    asio::io_context io;
    const tcp::endpoint gateway(asio::ip::make_address("127.0.0.1"), port);
    std::vector<std::shared_ptr<Idle>> held;
    for (std::size_t i = 1; i <= count; ++i) {
        auto connection = std::make_shared<Idle>(io);
        connection->socket.connect(gateway);
        asio::write(connection->socket,
            asio::buffer("GET /host/control HTTP/1.1\r\nHost: gw.bench.test\r\nUpgrade: kestrova-host\r\n"
                         "Connection: Upgrade\r\nKestrova-Machine: "
                + machineID(i) + "\r\nAuthorization: Bearer " + tokenOf(i) + "\r\n\r\n"));
        asio::read_until(connection->socket, asio::dynamic_buffer(connection->input), "\r\n\r\n");
        if (!connection->input.starts_with("HTTP/1.1 101")) {
            std::cerr << "machine " << i << " refused: " << connection->input.substr(0, 40) << "\n";
            return 1;
        }
        connection->input.erase(0, connection->input.find("\r\n\r\n") + 4);
        connection->read();
        held.push_back(std::move(connection));
    }
    std::cout << "open " << held.size() << std::endl;
    asio::steady_timer beat(io);
    const std::string ping = "{\"type\":\"ping\"}\n";
    std::function<void()> beatAll = [&] {
        for (auto& connection : held) {
            boost::system::error_code ignored;
            asio::write(connection->socket, asio::buffer(ping), ignored);
        }
        beat.expires_after(std::chrono::seconds(15));
        beat.async_wait([&](boost::system::error_code ec) {
            if (!ec)
                beatAll();
        });
    };
    beatAll();
    io.run();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "seed")
        return seed(args[1], std::stoul(args[2]));
    if (args.size() == 3 && args[0] == "host")
        return host(args[1], static_cast<unsigned short>(std::stoul(args[2])));
    if (args.size() == 3 && args[0] == "idle")
        return idle(static_cast<unsigned short>(std::stoul(args[1])), std::stoul(args[2]));
    std::cerr << "usage: gateway_bench_peer seed DB N | host PORT TARGET | idle PORT N\n";
    return 2;
}
