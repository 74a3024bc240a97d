#include "server/config_table.hpp"

#include "server/host_check.hpp"
#include "platform/url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kestrova::server {

namespace {

// Largest limit in seconds: far beyond any use, and small enough that times stay exact.
constexpr std::int64_t maxLimitSeconds = 1'000'000'000;
constexpr std::string_view secondsProblem = "must be whole seconds, from 1 to 1000000000";

bool readListen(const std::string& text, Config& config)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    unsigned port = 0;
    const char* begin = text.data() + colon + 1;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(begin, end, port);
    if (error != std::errc() || next != end || begin == end || port > 65535)
        return false;
    config.listenAddress = text.substr(0, colon);
    config.listenPort = static_cast<std::uint16_t>(port);
    return true;
}

// Whole seconds written as plain digits, from 1 up; no sign, fraction or unit.
bool readSeconds(const std::string& text, Millis& value)
{
    std::int64_t seconds = 0;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, seconds);
    if (error != std::errc() || next != end || seconds < 1 || seconds > maxLimitSeconds)
        return false;
    value = seconds * 1000;
    return true;
}

// Plain digits with at most two after a point, as hundredths: "12.5" is 1250.
bool readHundredths(const std::string& text, std::int64_t max, std::int64_t& value)
{
    const auto point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    const auto digits = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    if (whole.empty() || whole.size() > 12 || !digits(whole) || fraction.size() > 2 || !digits(fraction)
        || (point != std::string::npos && fraction.empty()))
        return false;
    const std::int64_t parsed = std::stoll(whole) * 100 + std::stoll((fraction + "00").substr(0, 2));
    if (parsed > max)
        return false;
    value = parsed;
    return true;
}

// A count written as plain digits, from 1 to `largest`.
template<class Number> bool readCount(const std::string& text, Number& value, std::int64_t largest)
{
    std::int64_t count = 0;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, count);
    if (error != std::errc() || next != end || count < 1 || count > largest)
        return false;
    value = static_cast<Number>(count);
    return true;
}

// Kept in lower case, as Host is compared.
bool addPublicName(const std::string& text, Config& config)
{
    if (!isHostName(text))
        return false;
    std::string name = text;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    config.publicNames.push_back(std::move(name));
    return true;
}

bool addTrustedProxy(const std::string& text, Config& config)
{
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(text, ec);
    if (ec)
        return false;
    config.trustedProxies.push_back(address);
    return true;
}

// "http(s)://name[:port]" with nothing after it, the scheme in lower case.
bool isGatewayOrigin(const std::string& text)
{
    return (text.starts_with("https://") || text.starts_with("http://")) && platform::originOf(text) == text;
}

bool addGateway(const std::string& text, Config& config)
{
    if (!isGatewayOrigin(text))
        return false;
    config.gateways.push_back(text);
    return true;
}

bool readRupees(const std::string& text, Config& config)
{
    std::int64_t rupees = 0;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, rupees);
    if (error != std::errc() || next != end || rupees < 1 || rupees > 10'000'000)
        return false;
    config.minimumTopUp = rupees;
    return true;
}

bool readTunnelKind(const std::string& text, Config& config)
{
    if (text != "marketplace" && text != "ngrok" && text != "local")
        return false;
    config.workspaceTunnel = text;
    return true;
}

const ConfigSetting table[] = {
    {.flag = "--listen",
        .env = "KESTROVA_SERVER_LISTEN",
        .member = ParsedValue{readListen},
        .valueName = "HOST:PORT",
        .problem = "must be HOST:PORT"},
    {.flag = "--db", .env = "KESTROVA_SERVER_DB", .member = &Config::dbPath, .valueName = "PATH|URI", .secret = true},
    {.flag = "--project-id", .env = "KESTROVA_SERVER_PROJECT_ID", .member = &Config::projectID, .valueName = "ID"},
    {.flag = "--emulator",
        .env = "KESTROVA_SERVER_EMULATOR",
        .member = &Config::emulator,
        .problem = "must be 1 or 0",
        .offFlag = "--no-emulator"},
    {.flag = "--identity-keys-url",
        .env = "KESTROVA_SERVER_IDENTITY_KEYS_URL",
        .member = &Config::identityKeysURL,
        .valueName = "URL"},
    {.flag = "--allow-origin",
        .env = "KESTROVA_SERVER_ALLOW_ORIGINS",
        .member = ListValue{[](const std::string& origin, Config& config) {
                                config.allowedOrigins.push_back(origin);
                                return true;
                            },
            [](Config& config) { config.allowedOrigins.clear(); }},
        .valueName = "ORIGIN"},
    {.flag = "--payment-key-id",
        .env = "KESTROVA_SERVER_PAYMENT_KEY_ID",
        .member = &Config::paymentKeyID,
        .valueName = "ID"},
    {.flag = "--payment-key-secret",
        .env = "KESTROVA_SERVER_PAYMENT_KEY_SECRET",
        .member = &Config::paymentKeySecret,
        .valueName = "SECRET",
        .secret = true},
    {.flag = "--payment-api-url",
        .env = "KESTROVA_SERVER_PAYMENT_API_URL",
        .member = &Config::paymentAPIURL,
        .valueName = "URL"},
    {.flag = "--payment-webhook-secret",
        .env = "KESTROVA_SERVER_PAYMENT_WEBHOOK_SECRET",
        .member = &Config::paymentWebhookSecret,
        .valueName = "SECRET",
        .secret = true},
    {.flag = "--payouts-api-url",
        .env = "KESTROVA_SERVER_PAYOUTS_API_URL",
        .member = &Config::payoutsAPIURL,
        .valueName = "URL"},
    {.flag = "--payouts-account-number",
        .env = "KESTROVA_SERVER_PAYOUTS_ACCOUNT_NUMBER",
        .member = &Config::payoutsAccountNumber,
        .valueName = "NUMBER",
        .secret = true},
    {.flag = "--platform-fee-percent",
        .env = "KESTROVA_SERVER_PLATFORM_FEE_PERCENT",
        .member = ParsedValue{[](const std::string& text, Config& config) {
            return readHundredths(text, 9'999, config.money.feeBasisPoints);
        }},
        .valueName = "PERCENT",
        .problem = "must be a percentage from 0 to below 100, with two decimals at most"},
    {.flag = "--payout-minimum",
        .env = "KESTROVA_SERVER_PAYOUT_MINIMUM",
        .member = ParsedValue{[](const std::string& text, Config& config) {
            return readHundredths(text, 100'000'000, config.money.payoutMinimum) && config.money.payoutMinimum > 0;
        }},
        .valueName = "RUPEES",
        .problem = "must be rupees above 0, with two decimals at most"},
    {.flag = "--reconcile-every",
        .env = "KESTROVA_SERVER_RECONCILE_EVERY",
        .member = ParsedValue{[](const std::string& text, Config& config) {
            return text == "0" ? (config.reconcileEvery = 0, true) : readSeconds(text, config.reconcileEvery);
        }},
        .valueName = "SECONDS",
        .problem = "must be whole seconds, from 0 (never) to 1000000000"},
    {.flag = "--test-checkout",
        .env = "KESTROVA_SERVER_TEST_CHECKOUT",
        .member = &Config::testCheckout,
        .problem = "must be 1 or 0"},
    {.flag = "--allow-remote",
        .env = "KESTROVA_SERVER_ALLOW_REMOTE",
        .member = &Config::allowRemote,
        .problem = "must be 1 or 0"},
    {.flag = "--public-name",
        .env = "KESTROVA_SERVER_PUBLIC_NAMES",
        .member = ListValue{addPublicName, [](Config& config) { config.publicNames.clear(); }},
        .valueName = "NAME",
        .problem = "is not a host name, such as market.example.com"},
    {.flag = "--trusted-proxy",
        .env = "KESTROVA_SERVER_TRUSTED_PROXIES",
        .member = ListValue{addTrustedProxy, [](Config& config) { config.trustedProxies.clear(); }},
        .valueName = "ADDRESS",
        .problem = "is not an IP address, such as 127.0.0.1"},
    {.flag = "--gateway",
        .env = "KESTROVA_SERVER_GATEWAYS",
        .member = ListValue{addGateway, [](Config& config) { config.gateways.clear(); }},
        .valueName = "ORIGIN",
        .problem = "is not an origin, such as https://gw1.example.com"},
    {.flag = "--gateway-origin",
        .env = "KESTROVA_SERVER_GATEWAY_ORIGIN",
        .member = ParsedValue{[](const std::string& text, Config& config) {
            config.gatewayOrigin = text;
            return isGatewayOrigin(text);
        }},
        .valueName = "ORIGIN",
        .problem = "is not an origin, such as https://gw1.example.com"},
    {.flag = "--host-silence-limit",
        .env = "KESTROVA_SERVER_HOST_SILENCE_LIMIT",
        .member = ParsedValue{[](const std::string& text, Config& config) {
            return readSeconds(text, config.limits.hostSilence);
        }},
        .valueName = "SECONDS",
        .problem = secondsProblem},
    {.flag = "--db-connections",
        .env = "KESTROVA_SERVER_DB_CONNECTIONS",
        .member = ParsedValue{[](const std::string& text, Config& config) {
            std::int64_t count = 0;
            const char* end = text.data() + text.size();
            auto [next, error] = std::from_chars(text.data(), end, count);
            if (error != std::errc() || next != end || count < 1 || count > 1000)
                return false;
            config.dbConnections = static_cast<std::size_t>(count);
            return true;
        }},
        .valueName = "COUNT",
        .problem = "must be a whole number from 1 to 1000"},
    {.flag = "--db-time-limit",
        .env = "KESTROVA_SERVER_DB_TIME_LIMIT",
        .member
        = ParsedValue{[](const std::string& text, Config& config) { return readSeconds(text, config.dbTimeLimit); }},
        .valueName = "SECONDS",
        .problem = secondsProblem},
    {.flag = "--ready-limit",
        .env = "KESTROVA_SERVER_READY_LIMIT",
        .member
        = ParsedValue{[](const std::string& text, Config& config) { return readSeconds(text, config.limits.ready); }},
        .valueName = "SECONDS",
        .problem = secondsProblem},
    {.flag = "--worker-threads",
        .env = "KESTROVA_SERVER_WORKER_THREADS",
        .member = ParsedValue{[](const std::string& text, Config& config) {
            return readCount(text, config.workerThreads, 1024);
        }},
        .valueName = "COUNT",
        .problem = "must be a whole number from 1 to 1024"},
    {.flag = "--waits-per-address",
        .env = "KESTROVA_SERVER_WAITS_PER_ADDRESS",
        .member = ParsedValue{[](const std::string& text, Config& config) {
            return readCount(text, config.waitsPerAddress, 1'000'000);
        }},
        .valueName = "COUNT",
        .problem = "must be a whole number from 1 to 1000000"},
    {.flag = "--display-name", .env = "KESTROVA_SERVER_DISPLAY_NAME", .member = &Config::displayName, .valueName = "NAME"},
    {.flag = "--identity-web-config",
        .env = "KESTROVA_SERVER_IDENTITY_WEB_CONFIG",
        .member = &Config::identityWebConfig,
        .valueName = "JSON"},
    {.flag = "--identity-emulator-url",
        .env = "KESTROVA_SERVER_IDENTITY_EMULATOR_URL",
        .member = &Config::identityEmulatorURL,
        .valueName = "URL"},
    {.flag = "--checkout-script-url",
        .env = "KESTROVA_SERVER_CHECKOUT_SCRIPT_URL",
        .member = &Config::checkoutScriptURL,
        .valueName = "URL"},
    {.flag = "--minimum-top-up",
        .env = "KESTROVA_SERVER_MINIMUM_TOP_UP",
        .member = ParsedValue{readRupees},
        .valueName = "RUPEES",
        .problem = "must be whole rupees, from 1 to 10000000"},
    {.flag = "--workspace-tunnel",
        .env = "KESTROVA_SERVER_WORKSPACE_TUNNEL",
        .member = ParsedValue{readTunnelKind},
        .valueName = "KIND",
        .problem = "must be marketplace, ngrok or local"},
};

} // namespace

std::span<const ConfigSetting> configTable() { return table; }

std::string oldVariableName(std::string_view env)
{
    constexpr std::string_view prefix = "KESTROVA_SERVER_";
    return "KESTROVA_DEV_" + std::string(env.substr(prefix.size()));
}

} // namespace kestrova::server
