/*
 * Builds the backend's settings in layers: defaults first, then environment variables, then
 * command-line flags, each overriding what came before. Rules that involve several settings are
 * checked only after all layers are in, so the order of the flags does not matter to them. The
 * first problem found ends parsing with a failure that carries the usage text, and no partly
 * filled settings are returned.
 */
#include "devbackend/config.hpp"

#include "platform/user_folders.hpp"

#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <sstream>

namespace kestrova::devbackend {

namespace {

// Only good for a machine that talks to nobody but itself; see README.
constexpr const char* developmentPaymentSecret = "kestrova-development-payment-secret";

Failure usage(const std::string& problem)
{
    return {FailureKind::badRequest,
        problem
            + "\nusage: kestrova-devbackend [--listen HOST:PORT] [--db PATH] [--project-id ID]"
              " [--emulator|--no-emulator] [--allow-origin ORIGIN]... [--payment-key-id ID]"
              " [--payment-key-secret SECRET] [--test-checkout] [--allow-remote]"};
}

// Unset and empty variables look the same to callers, so setting a variable to nothing keeps the
// default.
std::string lookup(const Environment& env, const char* name)
{
    auto found = env.find(name);
    return found == env.end() ? std::string() : found->second;
}

// Splits at the last colon, so an IPv6 address is written without brackets: "::1:8080" gives
// address "::1" and port 8080. The settings are changed only once the whole text has passed; the
// address itself is checked later, in parseConfig.
bool parseListen(const std::string& text, Config& config)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    unsigned port = 0;
    const char* begin = text.data() + colon + 1;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(begin, end, port);
    // The number must use up all the text after the colon: "80x", an empty port and 65536 are
    // refused, while 0 is accepted.
    if (error != std::errc() || next != end || begin == end || port > 65535)
        return false;
    config.listenAddress = text.substr(0, colon);
    config.listenPort = static_cast<std::uint16_t>(port);
    return true;
}

// Empty pieces are dropped, so "a,,b," gives a and b; spaces around a piece are kept.
std::vector<std::string> splitOrigins(const std::string& list)
{
    std::vector<std::string> origins;
    std::stringstream stream(list);
    for (std::string origin; std::getline(stream, origin, ',');) {
        if (!origin.empty())
            origins.push_back(origin);
    }
    return origins;
}

std::string defaultDbPath(const Environment& env) { return platform::dataFolder(env) + "/devbackend.sqlite3"; }

// On any other text the value stays as it was and the caller reports the error.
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

// Takes numeric addresses only: a host name such as "localhost" does not parse and counts as not
// loopback.
bool listensOnLoopback(const Config& config)
{
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(config.listenAddress, ec);
    return !ec && address.is_loopback();
}

Result<Config> parseConfig(const std::vector<std::string>& args, const Environment& env)
{
    Config config;
    config.dbPath = defaultDbPath(env);
    // The emptiness test must come first, as parseListen would refuse the empty text of an unset
    // variable.
    if (auto v = lookup(env, "KESTROVA_DEV_LISTEN"); !v.empty() && !parseListen(v, config)) {
        return usage("KESTROVA_DEV_LISTEN must be HOST:PORT");
    }
    if (auto v = lookup(env, "KESTROVA_DEV_DB"); !v.empty())
        config.dbPath = v;
    if (auto v = lookup(env, "KESTROVA_DEV_PROJECT_ID"); !v.empty())
        config.projectId = v;
    if (auto v = lookup(env, "KESTROVA_DEV_EMULATOR"); !v.empty() && !parseSwitch(v, config.emulator)) {
        return usage("KESTROVA_DEV_EMULATOR must be 1 or 0");
    }
    if (auto v = lookup(env, "KESTROVA_DEV_ALLOW_ORIGINS"); !v.empty())
        config.allowedOrigins = splitOrigins(v);
    if (auto v = lookup(env, "KESTROVA_DEV_PAYMENT_KEY_ID"); !v.empty())
        config.paymentKeyId = v;
    // Stored even when empty, since a flag may still supply it; the fallback is decided after the
    // flags.
    config.paymentKeySecret = lookup(env, "KESTROVA_DEV_PAYMENT_KEY_SECRET");
    if (auto v = lookup(env, "KESTROVA_DEV_TEST_CHECKOUT"); !v.empty() && !parseSwitch(v, config.testCheckout)) {
        return usage("KESTROVA_DEV_TEST_CHECKOUT must be 1 or 0");
    }
    if (auto v = lookup(env, "KESTROVA_DEV_ALLOW_REMOTE"); !v.empty() && !parseSwitch(v, config.allowRemote)) {
        return usage("KESTROVA_DEV_ALLOW_REMOTE must be 1 or 0");
    }

    bool originsFromFlags = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Moves the index on to the value, so the loop does not read it again as a flag. Call it
        // once per flag; it gives null when the flag is the last argument.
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
            || flag == "--payment-key-id" || flag == "--payment-key-secret") {
            const std::string* v = value();
            if (!v || v->empty())
                return usage(flag + " needs a value");
            if (flag == "--listen" && !parseListen(*v, config))
                return usage("--listen must be HOST:PORT");
            if (flag == "--db")
                config.dbPath = *v;
            if (flag == "--project-id")
                config.projectId = *v;
            if (flag == "--payment-key-id")
                config.paymentKeyId = *v;
            if (flag == "--payment-key-secret")
                config.paymentKeySecret = *v;
            if (flag == "--allow-origin") {
                // The first origin flag discards the list from the defaults or the environment,
                // and later ones add to it, so flags replace that list as a whole.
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
        return usage("--test-checkout cannot be used with --no-emulator");
    // Only the error matters here. This runs before the loopback test, which would otherwise
    // report a malformed address as one that reaches beyond this machine.
    boost::system::error_code ec;
    boost::asio::ip::make_address(config.listenAddress, ec);
    if (ec)
        return usage("the listen address must be an IP address, such as 127.0.0.1");
    if (!config.allowRemote && !listensOnLoopback(config))
        return usage(
            "--listen " + config.listenAddress + " reaches beyond this machine: add --allow-remote to mean it");
    if (config.paymentKeySecret.empty()) {
        // A well-known secret lets anyone mint payments, so it is only a fallback while
        // identities are the emulator's, i.e. on a development machine.
        if (!config.emulator)
            return usage("--payment-key-secret is required with --no-emulator");
        config.paymentKeySecret = developmentPaymentSecret;
    }
    return config;
}

} // namespace kestrova::devbackend
