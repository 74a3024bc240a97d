#pragma once
// Settings of one backend instance, from command-line flags, each with an environment variable
// standing in for it (server/config_table.cpp lists them). The payment key's and the webhooks'
// secrets are never printed.

#include "server/money_terms.hpp"
#include "server/rental_limits.hpp"
#include "contract/page_origins.hpp"
#include "platform/result.hpp"
#include "platform/environment.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <string>
#include <vector>

namespace kestrova::server {

struct Config {
    std::string listenAddress = "127.0.0.1";
    std::uint16_t listenPort = 8787; // 0: any free port
    std::string dbPath;
    std::string projectID = "demo-kestrova";
    bool emulator = true;
    // Where the identity service publishes its token-signing certificates (used with --no-emulator).
    std::string identityKeysURL
        = "https://www.googleapis.com/robot/v1/metadata/x509/securetoken@system.gserviceaccount.com";
    // The program's page, whichever window engine shows it.
    std::vector<std::string> allowedOrigins{contract::pageOrigins.begin(), contract::pageOrigins.end()};
    std::string paymentKeyID = "rzp_test_kestrovadev01";
    std::string paymentKeySecret;
    // The payment service's API base; its Orders API opens orders outside emulator mode.
    std::string paymentAPIURL = "https://api.razorpay.com/v1";
    // Signs the payment and payouts services' webhooks; never printed. Empty outside emulator mode:
    // webhooks are refused.
    std::string paymentWebhookSecret;
    // The payouts service's API base (same credentials as the payment key) and the marketplace's
    // account there that payouts are paid from.
    std::string payoutsAPIURL = "https://api.razorpay.com/v1";
    std::string payoutsAccountNumber;
    MoneyTerms money;
    Millis reconcileEvery = 0; // how often the server reconciles open orders by itself; 0: never
    // Names clients reach this server by, e.g. through a reverse proxy: accepted as Host.
    std::vector<std::string> publicNames;
    // Peers whose X-Forwarded-For names the client (the reverse proxy in front of this server).
    std::vector<boost::asio::ip::address> trustedProxies;
    // The gateways hosts are assigned among at registration, as their public origins
    // ("https://gw1.example.com"); none: hosts bring their own tunnel.
    std::vector<std::string> gateways;
    // kestrova-gateway: the public origin it serves, its name under which rentals get theirs.
    std::string gatewayOrigin;
    bool testCheckout = false;
    // What programs are told of this marketplace (GET /api/client-config).
    std::string displayName = "Kestrova development marketplace";
    std::string identityWebConfig; // a JSON object; empty: the emulator's stand-in for the project
    std::string identityEmulatorURL; // told in emulator mode only
    std::string checkoutScriptURL; // empty: this server's own with --test-checkout, else the payment service's
    std::int64_t minimumTopUp = 50; // rupees
    // "marketplace", "ngrok" or "local"; unset: the marketplace's gateway when it has one, else ngrok.
    std::string workspaceTunnel;
    bool allowRemote = false; // required to listen on an address other machines can reach
    RentalLimits limits;
    // Threads that handle requests (store work, calls to other services); 0: from the machine.
    unsigned workerThreads = 0;
    // Requests one client address may keep waiting at once (a proxy in front counts its clients).
    std::size_t waitsPerAddress = 1000;
    // Transactions that may run at once, each on a connection of its own; by default one per core
    // of the machine.
    std::size_t dbConnections = std::max(2u, std::thread::hardware_concurrency());
    // How long a statement, a lock wait or the wait for a free connection may take before the
    // request is answered 503; PostgreSQL only.
    Millis dbTimeLimit = 5'000;
    std::vector<std::string> notices; // lines for the log, e.g. a variable read under its old name
};

// True when the listen address is a loopback address.
bool listensOnLoopback(const Config& config);

using platform::Environment;

// Flags win over the environment. Fails with one line saying what is wrong, followed by the usage
// on unknown flags and flags without their value.
Result<Config> parseConfig(const std::vector<std::string>& args, const Environment& env);

} // namespace kestrova::server
