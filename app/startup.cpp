#include "app/startup.hpp"

#include "app/address_checks.hpp"
#include "app/agent_wiring.hpp"
#include "app/settings_file.hpp"
#include "contract/api_paths.hpp"
#include "platform/http_transfer.hpp"
#include "platform/url.hpp"

#include <fstream>
#include <sstream>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

constexpr const char* addressExample = "such as https://market.example.com";

// The marketplace's last good description per address, in the instance's data folder.
std::string descriptionCache(const Settings& settings, const Environment& env)
{
    return (instanceFolder(settings, env) / "marketplace.json").string();
}

std::optional<MarketplaceDescription> cachedDescription(const std::string& path, const std::string& origin)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const auto cache = nlohmann::json::parse(text.str(), nullptr, false);
    if (!cache.is_object() || !cache.contains(origin))
        return std::nullopt;
    auto description = readMarketplaceDescription(cache[origin].dump());
    return description ? std::optional(std::move(description.value())) : std::nullopt;
}

bool mentionsCertificate(const std::string& error)
{
    return error.find("certificate") != std::string::npos || error.find("SSL") != std::string::npos;
}

} // namespace

DescriptionFetch fetchFromMarketplace()
{
    return [](const std::string& serverURL, const std::string& caFile) -> Result<std::string> {
        platform::HttpTransfer request;
        request.url = serverURL + std::string(contract::paths::clientConfig);
        request.timeout = 20s;
        request.idleLimit = 10s;
        request.caFile = caFile;
        request.bodyLimit = maxDescriptionSize;
        const auto parsed = platform::parseURL(serverURL);
        request.bypassProxy = parsed && isLoopbackHost(parsed->host);
        const auto reply = platform::transfer(request);
        if (reply.tooLong)
            return failure("The server at this address sent far more than a marketplace describes itself with.");
        if (!reply.completed && mentionsCertificate(reply.error))
            return failure("The marketplace's certificate is not trusted, so the program did not talk to it ("
                + reply.reason() + ").");
        if (!reply.completed)
            return failure("The marketplace could not be reached (" + reply.reason() + ").");
        if (reply.status != 200)
            return failure("The server at this address is not a marketplace (it answered " + reply.reason() + ").");
        return reply.body;
    };
}

Result<std::string> marketplaceOrigin(std::string_view typed)
{
    std::string text(typed);
    const auto first = text.find_first_not_of(" \t\r\n");
    text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    if (text.empty())
        return failure("Enter the marketplace's address, " + std::string(addressExample) + ".");
    if (text.find("://") == std::string::npos)
        text = "https://" + text;
    const auto parsed = platform::parseURL(text);
    if (!parsed || parsed->host.empty())
        return failure("That is not a web address; enter one " + std::string(addressExample) + ".");
    if (text.ends_with('/') && parsed->path == "/" && !parsed->query && !parsed->hasFragment)
        text.pop_back();
    if (parsed->hasUserInfo || parsed->query || parsed->hasFragment || (parsed->path != "/" && !parsed->path.empty()))
        return failure("Enter only the marketplace's address, " + std::string(addressExample)
            + ", without a path, query, user name or password.");
    if (!checkServerURL(text))
        return failure("The marketplace must be reached over https (plain http only on this computer).");
    return text;
}

Result<MarketplaceDescription> connectMarketplace(
    const std::string& origin, Settings& settings, const Environment& env, const DescriptionFetch& fetch)
{
    auto reply = fetch(origin, settings.backendCAFile);
    if (!reply)
        return reply.error();
    auto description = readMarketplaceDescription(reply.value());
    if (!description)
        return description.error();
    settings.serverURL = origin;
    applyDescription(description.value(), settings);
    // Only a convenience for a later start while the marketplace is away: a failure costs nothing now.
    (void)writeSetting(descriptionCache(settings, env), origin, nlohmann::json::parse(reply.value()));
    return description;
}

Startup prepareStartup(const Environment& env, std::string_view builtInAddress, const DescriptionFetch& fetch)
{
    Startup startup;
    startup.settingsFile = settingsFilePath(env);
    auto loaded = loadSettings(env);
    if (!loaded) {
        startup.problem = loaded.error().message;
        return startup;
    }
    startup.settings = std::move(loaded.value());
    Settings& settings = startup.settings;
    if (settings.serverURL.empty() && !builtInAddress.empty()) {
        if (auto checked = checkServerURL(std::string(builtInAddress)); !checked) {
            startup.problem = "The marketplace address built into this program is not usable: " + checked.error().message;
            return startup;
        }
        settings.serverURL = builtInAddress;
    }
    if (settings.serverURL.empty()) {
        startup.needsAddress = true;
        return startup;
    }
    const std::string origin = settings.serverURL;
    auto connected = connectMarketplace(origin, settings, env, fetch);
    if (connected)
        return startup;
    if (auto cached = cachedDescription(descriptionCache(settings, env), origin)) {
        applyDescription(*cached, settings);
        startup.notice = connected.error().message + " The program uses what the marketplace said at an earlier start.";
        return startup;
    }
    startup.problem = connected.error().message + " (backendURL in " + startup.settingsFile + ", or "
        + "KESTROVA_BACKEND_URL: " + origin + ")";
    return startup;
}

} // namespace kestrova
