#include "app/settings.hpp"

#include <curl/curl.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace kestrova {
namespace {

using Json = nlohmann::json;

std::string envValue(const Environment& env, const std::string& name)
{
    auto it = env.find(name);
    return it == env.end() ? std::string{} : it->second;
}

bool isLoopbackHost(std::string host)
{
    if (host == "localhost" || host == "[::1]" || host == "::1")
        return true;
    // 127.0.0.0/8, written as a dotted quad
    int parts[4];
    char tail = 0;
    if (std::sscanf(host.c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4)
        return false;
    for (int p : parts)
        if (p < 0 || p > 255)
            return false;
    return parts[0] == 127;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string urlPart(CURLU* url, CURLUPart part)
{
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr)
        return {};
    std::string text(value);
    curl_free(value);
    return text;
}

struct Key {
    const char* file;
    const char* env;
};

// One table, so the file keys, the environment names and the sample stay in step.
constexpr Key backendURLKey{"backendURL", "KESTROVA_BACKEND_URL"};
constexpr Key ngrokAuthtokenKey{"ngrokAuthtoken", "KESTROVA_NGROK_AUTHTOKEN"};
constexpr Key imageNamespaceKey{"imageNamespace", "KESTROVA_IMAGE_NAMESPACE"};
constexpr Key tunnelKey{"tunnel", "KESTROVA_TUNNEL"};
constexpr Key ngrokPathKey{"ngrokPath", "KESTROVA_NGROK_PATH"};
constexpr Key localTunnelAddressKey{"localTunnelAddress", "KESTROVA_LOCAL_TUNNEL_ADDRESS"};
constexpr Key relayTargetKey{"relayTarget", "KESTROVA_RELAY_TARGET"};
constexpr Key firebaseConfigKey{"firebaseConfig", "KESTROVA_FIREBASE_CONFIG"};
constexpr Key paymentKeyKey{"paymentKey", "KESTROVA_PAYMENT_KEY"};
constexpr Key checkoutScriptURLKey{"checkoutScriptURL", "KESTROVA_CHECKOUT_SCRIPT_URL"};
constexpr Key authEmulatorURLKey{"authEmulatorURL", "KESTROVA_AUTH_EMULATOR_URL"};
constexpr Key dataDirKey{"dataDir", "KESTROVA_DATA_DIR"};
constexpr Key hardwareAccelerationKey{"hardwareAcceleration", "KESTROVA_HARDWARE_ACCELERATION"};

class Reader {
public:
    Reader(const Json& file, const Environment& env) : file_(file), env_(env) { }

    // Environment first, then the file; false when the file holds the key with a wrong type.
    bool text(const Key& key, std::string& out)
    {
        if (auto it = env_.find(key.env); it != env_.end()) {
            out = it->second;
            return true;
        }
        if (!file_.contains(key.file))
            return true;
        const Json& value = file_.at(key.file);
        if (!value.is_string())
            return fail(std::string("setting \"") + key.file + "\" must be a text");
        out = value.get<std::string>();
        return true;
    }

    bool object(const Key& key, Json& out)
    {
        if (auto it = env_.find(key.env); it != env_.end()) {
            Json parsed = Json::parse(it->second, nullptr, false);
            if (!parsed.is_object())
                return fail(std::string(key.env) + " must hold a JSON object");
            out = std::move(parsed);
            return true;
        }
        if (!file_.contains(key.file))
            return true;
        if (!file_.at(key.file).is_object())
            return fail(std::string("setting \"") + key.file + "\" must be an object");
        out = file_.at(key.file);
        return true;
    }

    bool fail(std::string message)
    {
        if (error.empty())
            error = std::move(message);
        return false;
    }

    std::string error;

private:
    const Json& file_;
    const Environment& env_;
};

} // namespace

std::string settingsFilePath(const Environment& env)
{
    if (auto explicitPath = envValue(env, "KESTROVA_SETTINGS_FILE"); !explicitPath.empty())
        return explicitPath;
    std::string base = envValue(env, "XDG_CONFIG_HOME");
    if (base.empty())
        base = envValue(env, "HOME") + "/.config";
    return base + "/kestrova/settings.json";
}

std::string checkBackendURL(const std::string& url)
{
    const std::string refused = "backend URL \"" + url + "\" ";
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return refused + "is not a URL; expected an origin such as https://api.example.com";
    const std::string scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
    const std::string host = urlPart(parsed.get(), CURLUPART_HOST);
    const std::string path = urlPart(parsed.get(), CURLUPART_PATH);
    if (!urlPart(parsed.get(), CURLUPART_USER).empty() || !urlPart(parsed.get(), CURLUPART_QUERY).empty()
        || !urlPart(parsed.get(), CURLUPART_FRAGMENT).empty() || (path != "/" && !path.empty()) || url.back() == '/')
        return refused + "must be a bare origin (scheme, host, optional port) without a trailing slash";
    if (scheme == "https")
        return {};
    if (scheme == "http" && isLoopbackHost(host))
        return {};
    if (scheme == "http")
        return refused + "uses plain http, which is accepted only for a loopback host; use https";
    return refused + "must use https";
}

SettingsResult parseSettings(const std::string& fileText, const Environment& env)
{
    Json file = Json::object();
    if (!fileText.empty()) {
        file = Json::parse(fileText, nullptr, false, /*ignore_comments=*/true);
        if (!file.is_object())
            return {std::nullopt, "settings file is not a JSON object"};
    }

    Settings s;
    Reader read(file, env);
    std::string tunnel = "ngrok", acceleration = "auto";
    read.text(backendURLKey, s.backendURL);
    read.text(ngrokAuthtokenKey, s.ngrokAuthtoken);
    read.text(imageNamespaceKey, s.imageNamespace);
    read.text(tunnelKey, tunnel);
    read.text(ngrokPathKey, s.ngrokPath);
    read.text(localTunnelAddressKey, s.localTunnelAddress);
    read.text(relayTargetKey, s.relayTarget);
    read.object(firebaseConfigKey, s.firebaseConfig);
    read.text(paymentKeyKey, s.paymentKey);
    read.text(checkoutScriptURLKey, s.checkoutScriptURL);
    read.text(authEmulatorURLKey, s.authEmulatorURL);
    read.text(dataDirKey, s.dataDir);
    read.text(hardwareAccelerationKey, acceleration);
    if (!read.error.empty())
        return {std::nullopt, read.error};

    if (tunnel == "ngrok")
        s.tunnel = TunnelKind::ngrok;
    else if (tunnel == "local")
        s.tunnel = TunnelKind::local;
    else
        return {std::nullopt, "setting \"tunnel\" must be \"ngrok\" or \"local\", not \"" + tunnel + "\""};

    if (acceleration == "auto")
        s.hardwareAcceleration = HardwareAcceleration::automatic;
    else if (acceleration == "on")
        s.hardwareAcceleration = HardwareAcceleration::on;
    else if (acceleration == "off")
        s.hardwareAcceleration = HardwareAcceleration::off;
    else
        return {std::nullopt, "setting \"hardwareAcceleration\" must be \"auto\", \"on\" or \"off\""};

    if (s.backendURL.empty())
        return {std::nullopt, "the backend URL is not set (backendURL or KESTROVA_BACKEND_URL)"};
    if (auto problem = checkBackendURL(s.backendURL); !problem.empty())
        return {std::nullopt, problem};
    return {std::move(s), {}};
}

SettingsResult loadSettings(const Environment& env)
{
    const std::string path = settingsFilePath(env);
    std::ifstream in(path);
    if (!in)
        return parseSettings({}, env);
    std::stringstream text;
    text << in.rdbuf();
    SettingsResult result = parseSettings(text.str(), env);
    if (!result.settings)
        result.error = path + ": " + result.error;
    return result;
}

nlohmann::json pageSettings(const Settings& s)
{
    return {
        {"backendURL", s.backendURL},
        {"firebaseConfig", s.firebaseConfig},
        {"paymentKey", s.paymentKey},
        {"checkoutScriptURL", s.checkoutScriptURL},
        {"authEmulatorURL", s.authEmulatorURL},
    };
}

} // namespace kestrova
