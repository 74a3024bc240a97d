// kestrova-server: the marketplace server.
#include "server/config.hpp"
#include "server/handler.hpp"
#include "server/listener.hpp"
#include "server/make_store.hpp"
#include "server/operator_commands.hpp"
#include "server/periodic_reconciliation.hpp"
#include "platform/environment.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <optional>
#include <iostream>
#include <thread>
#include <vector>

namespace {

using namespace kestrova::server;
namespace asio = boost::asio;

int serve(const Config& config)
{
    const auto threads = std::clamp<unsigned>(std::thread::hardware_concurrency(), 2, 4);
    const auto store = makeStore(config, config.dbConnections);
    MarketplaceRules rules(*store, systemClock, config.limits, config.money);
    // Signed tokens are checked only outside emulator mode, where the service's keys are reachable.
    std::optional<SigningKeys> signingKeys;
    if (!config.emulator)
        signingKeys.emplace(fetchKeysFrom(config.identityKeysURL), systemClock);
    // Emulator mode has no payment service behind it: orders are named here.
    const OperatorLog log = [](const std::string& line) { std::cerr << "kestrova-server: " + line + "\n"; };
    const PaymentService paymentService{config.paymentAPIURL, config.paymentKeyID, config.paymentKeySecret};
    OrderOpener openOrder = config.emulator ? localOrders() : paymentServiceOrders(paymentService, log);
    const Context context{rules, {config.projectID, config.emulator, signingKeys ? &*signingKeys : nullptr},
        config.allowedOrigins, config.paymentKeySecret, config.testCheckout, systemClock, config.listenAddress,
        config.publicNames, std::move(openOrder), config.trustedProxies, config.paymentWebhookSecret, log,
        payoutsServiceOpener(
            {config.payoutsAPIURL, config.paymentKeyID, config.paymentKeySecret, config.payoutsAccountNumber}, log)};
    if (config.paymentWebhookSecret.empty())
        log("no --payment-webhook-secret: the payment and payouts services' webhooks are refused");
    std::optional<PeriodicReconciliation> reconciliation;
    if (config.reconcileEvery > 0)
        reconciliation.emplace(rules, paymentServiceLookup(paymentService), config.reconcileEvery, log);

    boost::system::error_code ec;
    const auto address = asio::ip::make_address(config.listenAddress, ec);
    if (ec) {
        std::cerr << "kestrova-server: bad listen address " << config.listenAddress << "\n";
        return 2;
    }
    asio::io_context ioc(static_cast<int>(threads));
    auto listener = std::make_shared<Listener>(ioc, asio::ip::tcp::endpoint(address, config.listenPort), context, ec);
    if (ec) {
        std::cerr << "kestrova-server: cannot listen on " << config.listenAddress << ":" << config.listenPort << ": "
                  << ec.message() << "\n";
        return 1;
    }
    listener->run();

    asio::signal_set signals(ioc, SIGINT, SIGTERM);
    signals.async_wait([&ioc](const boost::system::error_code&, int) { ioc.stop(); });

    if (!listensOnLoopback(config)) {
        std::cerr << "kestrova-server: listening on " << config.listenAddress
                  << " (--allow-remote): other machines can reach this development backend, which "
                  << (config.emulator ? "accepts unsigned emulator tokens anyone can forge" : "is not hardened")
                  << "; use it only on a network you trust\n";
    }
    const auto bound = listener->localEndpoint();
    std::cout << "listening on http://" << bound.address().to_string() << ":" << bound.port() << std::endl;

    std::vector<std::jthread> workers;
    for (unsigned i = 1; i < threads; ++i)
        workers.emplace_back([&ioc] { ioc.run(); });
    ioc.run();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string command;
    if (!args.empty() && (args.front() == "books" || args.front() == "reconcile")) {
        command = args.front();
        args.erase(args.begin());
    }
    const auto config = parseConfig(args, kestrova::platform::processEnvironment());
    if (!config.ok()) {
        std::cerr << config.error().message << "\n";
        return 2;
    }
    for (const auto& notice : config.value().notices)
        std::cerr << "kestrova-server: " << notice << "\n";
    try {
        if (command == "books")
            return booksCommand(config.value(), std::cout);
        if (command == "reconcile")
            return reconcileCommand(config.value(), std::cout);
        return serve(config.value());
    } catch (const std::exception& error) {
        std::cerr << "kestrova-server: " << error.what() << "\n";
        return 1;
    }
}
