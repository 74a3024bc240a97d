// kestrova-server: the marketplace server.
#include "server/bounded_orders.hpp"
#include "server/client_config.hpp"
#include "server/config.hpp"
#include "server/handler.hpp"
#include "server/listener.hpp"
#include "server/make_store.hpp"
#include "server/operator_commands.hpp"
#include "server/periodic_reconciliation.hpp"
#include "server/postgres_notices.hpp"
#include "server/settle_ticker.hpp"
#include "platform/environment.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <optional>
#include <iostream>
#include <thread>
#include <vector>

namespace {

using namespace kestrova::server;
namespace asio = boost::asio;

// How soon an automatic end nobody asks about reaches those waiting on it.
constexpr std::chrono::milliseconds settlePeriod{500};

int serve(const Config& config)
{
    // I/O threads only read and write; handling, which waits on the store and other services, runs on
    // the workers, each of which may hold one of the store's connections.
    const auto ioThreads = std::clamp<unsigned>(std::thread::hardware_concurrency(), 2, 4);
    const unsigned workerThreads = config.workerThreads
        ? config.workerThreads
        : std::clamp<unsigned>(2 * std::thread::hardware_concurrency(), 4, 64);
    // SQLite takes one writer at a time: more connections than the I/O threads only contend.
    const auto store = makeStore(
        config, isPostgresURI(config.dbPath) ? config.dbConnections : std::min<std::size_t>(config.dbConnections, ioThreads));
    ChangeHub changes;
    std::optional<PostgresNotices> notices;
    if (isPostgresURI(config.dbPath)) {
        notices.emplace(config.dbPath, changes);
        changes.setPublisher([&notices](const std::string& topic) { notices->publish(topic); });
    }
    MarketplaceRules rules(*store, systemClock, config.limits, config.money,
        [&changes](const std::string& machineID, const std::string& renterID) {
            changes.announce(machineTopic(machineID));
            changes.announce(renterTopic(renterID));
        });
    // Signed tokens are checked only outside emulator mode, where the service's keys are reachable.
    std::optional<SigningKeys> signingKeys;
    if (!config.emulator)
        signingKeys.emplace(fetchKeysFrom(config.identityKeysURL), systemClock);
    // Emulator mode has no payment service behind it: orders are named here.
    const OperatorLog log = [](const std::string& line) { std::cerr << "kestrova-server: " + line + "\n"; };
    const PaymentService paymentService{config.paymentAPIURL, config.paymentKeyID, config.paymentKeySecret};
    // A quarter of the workers may wait on the payment service; the rest serve everyone else.
    OrderOpener openOrder = config.emulator
        ? localOrders()
        : boundedOrders(paymentServiceOrders(paymentService, log), std::max(1U, workerThreads / 4));
    const Context context{rules, {config.projectID, config.emulator, signingKeys ? &*signingKeys : nullptr},
        config.allowedOrigins, config.paymentKeySecret, config.testCheckout, systemClock, config.listenAddress,
        config.publicNames, std::move(openOrder), config.trustedProxies, config.paymentWebhookSecret, log,
        payoutsServiceOpener(
            {config.payoutsAPIURL, config.paymentKeyID, config.paymentKeySecret, config.payoutsAccountNumber}, log),
        config.gateways, describeMarketplace(config)};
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
    // Sessions left at the end go with the io_context and the workers' dropped work, and use these.
    WaitQuota waitQuota(config.waitsPerAddress);
    SessionServices services{{}, changes, waitQuota};
    asio::io_context ioc(static_cast<int>(ioThreads));
    // After the io_context, so it goes first: its dropped work holds sessions of that context.
    asio::thread_pool workers(workerThreads);
    services.workers = workers.get_executor();
    auto listener = std::make_shared<Listener>(
        ioc, asio::ip::tcp::endpoint(address, config.listenPort), context, services, ec);
    if (ec) {
        std::cerr << "kestrova-server: cannot listen on " << config.listenAddress << ":" << config.listenPort << ": "
                  << ec.message() << "\n";
        return 1;
    }
    listener->run();
    std::make_shared<SettleTicker>(ioc.get_executor(), workers.get_executor(), rules, settlePeriod)->run();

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

    std::vector<std::jthread> ioRunners;
    for (unsigned i = 1; i < ioThreads; ++i)
        ioRunners.emplace_back([&ioc] { ioc.run(); });
    ioc.run();
    ioRunners.clear();
    workers.stop();
    workers.join();
    notices.reset(); // no more wakes from its thread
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
