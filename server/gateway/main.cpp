// kestrova-gateway: carries renters' connections to the hosts of their rentals, hosts dialling in.
#include "server/gateway/gateway.hpp"
#include "server/config.hpp"
#include "server/make_store.hpp"
#include "platform/environment.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <iostream>

namespace {

using namespace kestrova;

int serve(const server::Config& config)
{
    if (config.gatewayOrigin.empty()) {
        std::cerr << "kestrova-gateway: --gateway-origin is required\n";
        return 2;
    }
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(config.listenAddress, ec);
    if (ec) {
        std::cerr << "kestrova-gateway: bad listen address " << config.listenAddress << "\n";
        return 2;
    }
    const auto store = server::makeStore(config, gateway::limits::lookupThreads);
    auto started = gateway::Gateway::start(
        *store, {.publicOrigin = config.gatewayOrigin}, boost::asio::ip::tcp::endpoint(address, config.listenPort));
    if (!started) {
        std::cerr << "kestrova-gateway: " << started.error().message << "\n";
        return 1;
    }
    std::cout << "listening on http://" << config.listenAddress << ":" << started.value()->port() << " for "
              << config.gatewayOrigin << std::endl;
    boost::asio::io_context signalsOnly;
    boost::asio::signal_set signals(signalsOnly, SIGINT, SIGTERM);
    signals.async_wait([](const boost::system::error_code&, int) { });
    signalsOnly.run();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const auto config
        = server::parseConfig(std::vector<std::string>(argv + 1, argv + argc), platform::processEnvironment());
    if (!config.ok()) {
        std::cerr << config.error().message << "\n";
        return 2;
    }
    try {
        return serve(config.value());
    } catch (const std::exception& error) {
        std::cerr << "kestrova-gateway: " << error.what() << "\n";
        return 1;
    }
}
