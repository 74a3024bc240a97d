#include "server/config.hpp"

#include "platform/user_folders.hpp"
#include "server/host_check.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>
#include <utility>

namespace kestrova::server {

namespace {

// Only good for a machine that talks to nobody but itself; see README.
constexpr const char* developmentPaymentSecret = "kestrova-development-payment-secret";

// Largest limit in seconds: far beyond any use, and small enough that times stay exact.
constexpr std::int64_t maxLimitSeconds = 1'000'000'000;

Error usage(const std::string& problem)
{
    return {ErrorKind::badRequest,
        problem
            + "\nusage: kestrova-server [--listen HOST:PORT] [--db PATH|URI] [--project-id ID]"
              " [--emulator|--no-emulator] [--identity-keys-url URL] [--allow-origin ORIGIN]... [--payment-key-id ID]"
              " [--payment-key-secret SECRET] [--payment-api-url URL] [--test-checkout] [--allow-remote]"
              " [--public-name NAME]... [--trusted-proxy ADDRESS]... [--host-silence-limit SECONDS]"
              " [--ready-limit SECONDS]"};
}

Error badValue(const std::string& problem) { return {ErrorKind::badRequest, problem}; }

std::string lookup(const Environment& env, const char* name)
{
    auto found = env.find(name);
    return found == env.end() ? std::string() : found->second;
}

bool parseListen(const std::string& text, Config& config)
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

std::vector<std::string> splitList(const std::string& list)
{
    std::vector<std::string> items;
    std::stringstream stream(list);
    for (std::string item; std::getline(stream, item, ',');) {
        if (!item.empty())
            items.push_back(item);
    }
    return items;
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

Error badPublicName(const std::string& setting, const std::string& value)
{
    return badValue(setting + " " + value + " is not a host name, such as market.example.com");
}

Error badTrustedProxy(const std::string& setting, const std::string& value)
{
    return badValue(setting + " " + value + " is not an IP address, such as 127.0.0.1");
}

bool isHTTPAddress(const std::string& url) { return url.starts_with("https://") || url.starts_with("http://"); }

bool hasCredentials(const std::string& url)
{
    const auto authority = url.find("://") + 3;
    return url.substr(authority, url.find_first_of("/?#", authority) - authority).find('@') != std::string::npos;
}

// The file keeps the name it had before the server was renamed, so existing data is found.
std::string defaultDBPath(const Environment& env) { return platform::dataFolder(env) + "/devbackend.sqlite3"; }

// Whole seconds written as plain digits, from 1 up; no sign, fraction or unit.
bool parseSeconds(const std::string& text, Millis& value)
{
    std::int64_t seconds = 0;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, seconds);
    if (error != std::errc() || next != end || seconds < 1 || seconds > maxLimitSeconds)
        return false;
    value = seconds * 1000;
    return true;
}

std::string secondsProblem(const std::string& name)
{
    return name + " must be whole seconds, from 1 to " + std::to_string(maxLimitSeconds);
}

bool parseSwitch(const std::string& text, bool& value)
{
    if (text == "1" || text == "true")
        value = true;
    else if (text == "0" || text == "false")
        value = false;
    else
        return false;
    return true;
}

} // namespace

bool listensOnLoopback(const Config& config)
{
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(config.listenAddress, ec);
    return !ec && address.is_loopback();
}

Result<Config> parseConfig(const std::vector<std::string>& args, const Environment& env)
{
    Config config;
    config.dbPath = defaultDBPath(env);
    if (auto v = lookup(env, "KESTROVA_DEV_LISTEN"); !v.empty() && !parseListen(v, config)) {
        return badValue("KESTROVA_DEV_LISTEN must be HOST:PORT");
    }
    if (auto v = lookup(env, "KESTROVA_DEV_DB"); !v.empty())
        config.dbPath = v;
    if (auto v = lookup(env, "KESTROVA_DEV_PROJECT_ID"); !v.empty())
        config.projectID = v;
    if (auto v = lookup(env, "KESTROVA_DEV_EMULATOR"); !v.empty() && !parseSwitch(v, config.emulator)) {
        return badValue("KESTROVA_DEV_EMULATOR must be 1 or 0");
    }
    if (auto v = lookup(env, "KESTROVA_DEV_IDENTITY_KEYS_URL"); !v.empty())
        config.identityKeysURL = v;
    if (auto v = lookup(env, "KESTROVA_DEV_ALLOW_ORIGINS"); !v.empty())
        config.allowedOrigins = splitList(v);
    for (const auto& name : splitList(lookup(env, "KESTROVA_DEV_PUBLIC_NAMES"))) {
        if (!addPublicName(name, config))
            return badPublicName("KESTROVA_DEV_PUBLIC_NAMES", name);
    }
    for (const auto& proxy : splitList(lookup(env, "KESTROVA_DEV_TRUSTED_PROXIES"))) {
        if (!addTrustedProxy(proxy, config))
            return badTrustedProxy("KESTROVA_DEV_TRUSTED_PROXIES", proxy);
    }
    if (auto v = lookup(env, "KESTROVA_DEV_PAYMENT_KEY_ID"); !v.empty())
        config.paymentKeyID = v;
    config.paymentKeySecret = lookup(env, "KESTROVA_DEV_PAYMENT_KEY_SECRET");
    if (auto v = lookup(env, "KESTROVA_DEV_PAYMENT_API_URL"); !v.empty())
        config.paymentAPIURL = v;
    if (auto v = lookup(env, "KESTROVA_DEV_TEST_CHECKOUT"); !v.empty() && !parseSwitch(v, config.testCheckout)) {
        return badValue("KESTROVA_DEV_TEST_CHECKOUT must be 1 or 0");
    }
    if (auto v = lookup(env, "KESTROVA_DEV_ALLOW_REMOTE"); !v.empty() && !parseSwitch(v, config.allowRemote)) {
        return badValue("KESTROVA_DEV_ALLOW_REMOTE must be 1 or 0");
    }
    if (auto v = lookup(env, "KESTROVA_DEV_HOST_SILENCE_LIMIT");
        !v.empty() && !parseSeconds(v, config.limits.hostSilence)) {
        return badValue(secondsProblem("KESTROVA_DEV_HOST_SILENCE_LIMIT"));
    }
    if (auto v = lookup(env, "KESTROVA_DEV_READY_LIMIT"); !v.empty() && !parseSeconds(v, config.limits.ready))
        return badValue(secondsProblem("KESTROVA_DEV_READY_LIMIT"));

    // A list given by flags replaces the variable's, not adds to it.
    bool originsFromFlags = false;
    bool namesFromFlags = false;
    bool proxiesFromFlags = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
        if (flag == "--emulator")
            config.emulator = true;
        else if (flag == "--no-emulator")
            config.emulator = false;
        else if (flag == "--test-checkout")
            config.testCheckout = true;
        else if (flag == "--allow-remote")
            config.allowRemote = true;
        else if (flag == "--listen" || flag == "--db" || flag == "--project-id" || flag == "--allow-origin"
            || flag == "--payment-key-id" || flag == "--payment-key-secret" || flag == "--host-silence-limit"
            || flag == "--ready-limit" || flag == "--identity-keys-url" || flag == "--payment-api-url"
            || flag == "--public-name" || flag == "--trusted-proxy") {
            const std::string* v = value();
            if (!v || v->empty())
                return usage(flag + " needs a value");
            if (flag == "--listen" && !parseListen(*v, config))
                return badValue("--listen must be HOST:PORT");
            if (flag == "--host-silence-limit" && !parseSeconds(*v, config.limits.hostSilence))
                return badValue(secondsProblem(flag));
            if (flag == "--ready-limit" && !parseSeconds(*v, config.limits.ready))
                return badValue(secondsProblem(flag));
            if (flag == "--db")
                config.dbPath = *v;
            if (flag == "--project-id")
                config.projectID = *v;
            if (flag == "--identity-keys-url")
                config.identityKeysURL = *v;
            if (flag == "--payment-key-id")
                config.paymentKeyID = *v;
            if (flag == "--payment-key-secret")
                config.paymentKeySecret = *v;
            if (flag == "--payment-api-url")
                config.paymentAPIURL = *v;
            if (flag == "--public-name") {
                if (!std::exchange(namesFromFlags, true))
                    config.publicNames.clear();
                if (!addPublicName(*v, config))
                    return badPublicName(flag, *v);
            }
            if (flag == "--trusted-proxy") {
                if (!std::exchange(proxiesFromFlags, true))
                    config.trustedProxies.clear();
                if (!addTrustedProxy(*v, config))
                    return badTrustedProxy(flag, *v);
            }
            if (flag == "--allow-origin") {
                if (!originsFromFlags)
                    config.allowedOrigins.clear();
                originsFromFlags = true;
                config.allowedOrigins.push_back(*v);
            }
        } else {
            return usage("unknown argument " + flag);
        }
    }

    // The test checkout signs a payment for any order it is shown: money for nothing outside
    // development.
    if (config.testCheckout && !config.emulator)
        return badValue("--test-checkout cannot be used with --no-emulator");
    if (!isHTTPAddress(config.identityKeysURL))
        return badValue("--identity-keys-url must be an http or https address");
    if (!isHTTPAddress(config.paymentAPIURL))
        return badValue("--payment-api-url must be an http or https address");
    // The address is logged when the service cannot be reached; credentials have settings of their own.
    if (hasCredentials(config.paymentAPIURL))
        return badValue("--payment-api-url must not carry a user name or password: use --payment-key-id and "
                        "--payment-key-secret");
    // Paths are appended to it.
    if (config.paymentAPIURL.ends_with('/'))
        config.paymentAPIURL.pop_back();
    boost::system::error_code ec;
    boost::asio::ip::make_address(config.listenAddress, ec);
    if (ec)
        return badValue("the listen address must be an IP address, such as 127.0.0.1");
    if (!config.allowRemote && !listensOnLoopback(config))
        return badValue(
            "--listen " + config.listenAddress + " reaches beyond this machine: add --allow-remote to mean it");
    if (config.paymentKeySecret.empty()) {
        // A well-known secret lets anyone mint payments, so it is only a fallback while
        // identities are the emulator's, i.e. on a development machine.
        if (!config.emulator)
            return badValue("--payment-key-secret is required with --no-emulator");
        config.paymentKeySecret = developmentPaymentSecret;
    }
    return config;
}

} // namespace kestrova::server
