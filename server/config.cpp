#include "server/config.hpp"

#include "server/config_table.hpp"
#include "platform/url.hpp"
#include "platform/user_folders.hpp"

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

namespace kestrova::server {

namespace {

// Only good for a machine that talks to nobody but itself; see README.
constexpr const char* developmentPaymentSecret = "kestrova-development-payment-secret";
constexpr const char* developmentWebhookSecret = "kestrova-development-webhook-secret";

std::string usageLine()
{
    std::string line = "usage: kestrova-server";
    for (const auto& setting : configTable()) {
        line += " [" + std::string(setting.flag);
        if (!setting.offFlag.empty())
            line += "|" + std::string(setting.offFlag);
        if (!setting.valueName.empty())
            line += " " + std::string(setting.valueName);
        line += "]";
        if (std::holds_alternative<ListValue>(setting.member))
            line += "...";
    }
    return line;
}

Error usage(const std::string& problem) { return {ErrorKind::badRequest, problem + "\n" + usageLine()}; }

Error badValue(const std::string& problem) { return {ErrorKind::badRequest, problem}; }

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

bool readSwitch(const std::string& text, bool& value)
{
    if (text == "1" || text == "true")
        value = true;
    else if (text == "0" || text == "false")
        value = false;
    else
        return false;
    return true;
}

// One value of a setting, from the variable or the flag called name; a list's value is one item.
Result<> apply(const ConfigSetting& setting, const std::string& name, const std::string& value, Config& config)
{
    bool read = true;
    if (const auto* text = std::get_if<std::string Config::*>(&setting.member))
        config.*(*text) = value;
    else if (const auto* on = std::get_if<bool Config::*>(&setting.member))
        read = readSwitch(value, config.*(*on));
    else if (const auto* parsed = std::get_if<ParsedValue>(&setting.member))
        read = parsed->read(value, config);
    else if (!std::get<ListValue>(setting.member).add(value, config))
        return badValue(name + " " + value + " " + std::string(setting.problem));
    if (!read)
        return badValue(name + " " + std::string(setting.problem));
    return {};
}

// The variable's value and the name it was found under: the new name, or else the old one. Both
// set to different values is refused: which one was meant cannot be told, and picking either could
// quietly run on another database than the operator's (a service's unit may set the new name as
// its default while the operator's settings file still has the old one).
Result<std::pair<std::string, std::string>> variable(const Environment& env, const ConfigSetting& setting)
{
    const auto valueOf = [&](const std::string& name) {
        auto found = env.find(name);
        return found == env.end() ? std::string() : found->second;
    };
    const std::string name(setting.env);
    const std::string oldName = oldVariableName(setting.env);
    const std::string value = valueOf(name);
    const std::string oldValue = valueOf(oldName);
    if (!value.empty() && !oldValue.empty() && value != oldValue)
        return badValue(oldName + " and " + name + " are set to different values: keep only " + name);
    if (value.empty() && !oldValue.empty())
        return std::pair{oldName, oldValue};
    return std::pair{name, value};
}

// The file kept the server's former name; a data folder that has it, and not the new one, goes on
// using it so that existing data is found.
std::string defaultDBPath(const Environment& env)
{
    const auto folder = std::filesystem::path(platform::dataFolder(env));
    const auto current = folder / "kestrova-server.sqlite3";
    const auto former = folder / "devbackend.sqlite3";
    std::error_code ec;
    if (!std::filesystem::exists(current, ec) && std::filesystem::exists(former, ec))
        return former.string();
    return current.string();
}

bool isHTTPAddress(const std::string& url)
{
    const auto parts = platform::parseURL(url);
    return parts && !parts->host.empty() && (parts->scheme == "https" || parts->scheme == "http");
}

bool hasCredentials(const std::string& url)
{
    const auto parts = platform::parseURL(url);
    return parts && parts->hasUserInfo;
}

Result<> readEnvironment(const Environment& env, Config& config)
{
    for (const auto& setting : configTable()) {
        const auto found = variable(env, setting);
        if (!found.ok())
            return found.error();
        const auto& [name, value] = found.value();
        if (value.empty())
            continue;
        if (name != setting.env)
            config.notices.push_back(name + " was read: its new name is " + std::string(setting.env));
        // A list in a variable is a comma list, which replaces the default.
        const auto* list = std::get_if<ListValue>(&setting.member);
        if (list)
            list->clear(config);
        for (const auto& item : list ? splitList(value) : std::vector{value}) {
            if (auto applied = apply(setting, name, item, config); !applied.ok())
                return applied;
        }
    }
    return {};
}

// Flags after the variables: a list's flags replace the variable's list and add up.
Result<> readFlags(const std::vector<std::string>& args, Config& config)
{
    std::set<const ConfigSetting*> listsFromFlags;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        const auto table = configTable();
        const auto setting = std::find_if(table.begin(), table.end(),
            [&](const ConfigSetting& s) { return s.flag == flag || (!s.offFlag.empty() && s.offFlag == flag); });
        if (setting == table.end())
            return usage("unknown argument " + flag);
        if (const auto* on = std::get_if<bool Config::*>(&setting->member)) {
            config.*(*on) = flag == setting->flag;
            continue;
        }
        if (i + 1 >= args.size() || args[i + 1].empty())
            return usage(flag + " needs a value");
        if (const auto* list = std::get_if<ListValue>(&setting->member); list && listsFromFlags.insert(&*setting).second)
            list->clear(config);
        if (auto applied = apply(*setting, flag, args[++i], config); !applied.ok())
            return applied;
    }
    return {};
}

// What no single setting can tell: combinations, and the values as finally read.
Result<> checkTogether(Config& config)
{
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
    if (!isHTTPAddress(config.payoutsAPIURL))
        return badValue("--payouts-api-url must be an http or https address");
    if (hasCredentials(config.payoutsAPIURL))
        return badValue("--payouts-api-url must not carry a user name or password: use --payment-key-id and "
                        "--payment-key-secret");
    // Paths are appended to them.
    for (std::string* url : {&config.paymentAPIURL, &config.payoutsAPIURL}) {
        if (url->ends_with('/'))
            url->pop_back();
    }
    if (!config.identityWebConfig.empty() && !nlohmann::json::parse(config.identityWebConfig, nullptr, false).is_object())
        return badValue("--identity-web-config must be a JSON object");
    if (config.identityWebConfig.empty() && !config.emulator)
        config.notices.push_back("--identity-web-config is not set: programs cannot sign users in");
    for (const auto& [flag, url] : {std::pair{"--identity-emulator-url", &config.identityEmulatorURL},
             std::pair{"--checkout-script-url", &config.checkoutScriptURL}})
        if (!url->empty() && !isHTTPAddress(*url))
            return badValue(std::string(flag) + " must be an http or https address");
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
    // Without a secret of its own, webhooks are refused rather than checked against a known one.
    if (config.paymentWebhookSecret.empty() && config.emulator)
        config.paymentWebhookSecret = developmentWebhookSecret;
    return {};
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
    if (auto read = readEnvironment(env, config); !read.ok())
        return read.error();
    if (auto read = readFlags(args, config); !read.ok())
        return read.error();
    if (auto checked = checkTogether(config); !checked.ok())
        return checked.error();
    return config;
}

} // namespace kestrova::server
