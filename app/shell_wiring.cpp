#include "app/shell_wiring.hpp"

#include "app/settings_table.hpp"
#include "platform/autostart.hpp"
#include "platform/url.hpp"

#include <string>

namespace kestrova {
namespace {

using shell::ArgKind;
using shell::BridgeArgs;

constexpr const char* autostartName = "kestrova";

// The settings variables this program was started with, which a sign-in entry would not have
// (scripts/run.sh gives its instances theirs): "KESTROVA_A, KESTROVA_B", or empty.
std::string settingVariables(const Environment& env)
{
    std::string names = env.contains("KESTROVA_SETTINGS_FILE") ? "KESTROVA_SETTINGS_FILE" : "";
    for (const SettingKey& key : settingsTable())
        if (env.contains(std::string(key.env)))
            names += (names.empty() ? "" : ", ") + std::string(key.env);
    return names;
}

// The sign-in entry starts this very program file, which then reads its settings as usual; so it
// is refused to a program whose settings came from its environment. The page takes an empty text
// as done, any other as why not.
std::string setStartsWithComputer(bool on, const Environment& env, const std::string& startedWith)
{
    if (on && !startedWith.empty())
        return "unavailable: this window was started with settings in its environment (" + startedWith
            + "), which the sign-in entry would not have; put them in the settings file instead";
    const platform::AutostartEntry entry{autostartName, "Kestrova", platform::runningProgramPath()};
    if (on && entry.program.empty())
        return "cannot tell where this program is";
    const auto set = platform::setAutostart(entry, on, env);
    return set ? std::string() : set.error().message;
}

// Only what finds the autostart folder: the handlers outlive start-up, and the environment then
// still held the secret variables.
Environment autostartEnvironment(const Environment& env)
{
    Environment kept;
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"})
        if (const auto it = env.find(name); it != env.end())
            kept.insert(*it);
    return kept;
}

// The page reaches the agent's operations and the sign-in entry, nothing else. Until the agent
// exists (the window still asks for the marketplace) its operations answer null.
shell::Bridge bindAgent(const AgentSource& agent, const Environment& processEnv)
{
    const Environment env = autostartEnvironment(processEnv);
    const std::string startedWith = settingVariables(processEnv);
    shell::Bridge bridge;
    const auto with = [agent](auto operation) {
        return [agent, operation](const BridgeArgs& args) {
            App* app = agent();
            return app ? nlohmann::json(operation(*app, args)) : nlohmann::json();
        };
    };
    bridge.add("CheckHostState", {}, with([](App& app, const BridgeArgs&) { return app.CheckHostState(); }));
    bridge.add("IsRented", {}, with([](App& app, const BridgeArgs&) { return app.IsRented(); }));
    bridge.add("StartHosting", {ArgKind::text, ArgKind::text}, with([](App& app, const BridgeArgs& args) {
        return app.StartHosting(args[0].get<std::string>(), args[1].get<std::string>());
    }));
    bridge.add("StopHosting", {}, with([](App& app, const BridgeArgs&) { return app.StopHosting(); }));
    bridge.add("HostActivity", {}, with([](App& app, const BridgeArgs&) {
        return nlohmann::json::parse(app.HostActivity(), nullptr, false);
    }));
    bridge.add("IsPaused", {}, with([](App& app, const BridgeArgs&) { return app.IsPaused(); }));
    bridge.add("PauseForOwner", {}, with([](App& app, const BridgeArgs&) { return app.PauseForOwner(); }));
    bridge.add("SetPauseForOwner", {ArgKind::flag},
        with([](App& app, const BridgeArgs& args) { return app.SetPauseForOwner(args[0].get<bool>()); }));
    bridge.add("StartsWithComputer", {}, [env](const BridgeArgs&) { return platform::autostartOn(autostartName, env); });
    bridge.add("SetStartsWithComputer", {ArgKind::flag},
        [env, startedWith](const BridgeArgs& args) { return setStartsWithComputer(args[0].get<bool>(), env, startedWith); });
    return bridge;
}

shell::Acceleration accelerationOf(HardwareAcceleration setting)
{
    switch (setting) {
    case HardwareAcceleration::on:
        return shell::Acceleration::on;
    case HardwareAcceleration::off:
        return shell::Acceleration::off;
    case HardwareAcceleration::automatic:
        break;
    }
    return shell::Acceleration::automatic;
}

} // namespace

nlohmann::json pageSettings(const Settings& s)
{
    return {
        {"backendURL", s.serverURL}, // the page's name for it
        {"firebaseConfig", s.firebaseConfig},
        {"paymentKey", s.paymentKey},
        {"checkoutScriptURL", s.checkoutScriptURL},
        {"authEmulatorURL", s.authEmulatorURL},
        {"marketplaceName", s.marketplaceName},
        {"minimumTopUp", s.minimumTopUp},
    };
}

std::string contentSecurityPolicy(const Settings& s)
{
    const std::string checkout = platform::originOf(s.checkoutScriptURL);
    const std::string identity = s.authEmulatorURL.empty()
        ? "https://identitytoolkit.googleapis.com https://securetoken.googleapis.com"
        : platform::originOf(s.authEmulatorURL);
    // Only the page's own files and the checkout run script, and nothing inline does: markup that
    // gets into the page, an attribute or an element, stays inert beside the bridge.
    return "default-src 'none'; script-src 'self' " + checkout
        + "; style-src 'self'; font-src 'self'; img-src 'self' data:; connect-src 'self' " + s.serverURL + " " + identity
        + "; frame-src " + checkout + "; base-uri 'none'; form-action 'none'; object-src 'none'";
}

shell::ShellOptions shellOptions(const Settings& settings, App& app, const Environment& env)
{
    return shellOptions(settings, AgentSource([&app] { return &app; }), env);
}

shell::ShellOptions shellOptions(const Settings& settings, const AgentSource& agent, const Environment& env)
{
    shell::ShellOptions options;
    options.window = {.title = "Kestrova-Desktop",
        .width = 1024,
        .height = 768,
        .resizable = true,
        .frameless = true,
        .background = {27, 38, 54},
        .dialogTitle = "Kestrova",
        .programName = "kestrova",
        .workspaceEndedText = "This rental has ended: its workspace and files are gone."};
    options.page = shell::embeddedPage();
    options.pageSettings = pageSettings(settings);
    options.contentSecurityPolicy = contentSecurityPolicy(settings);
    options.bridge = bindAgent(agent, env);
    options.shutdownHook = [agent] {
        if (App* app = agent())
            app->shutdown();
    };
    options.dataDir = settings.dataDir;
    options.acceleration = accelerationOf(settings.hardwareAcceleration);
    auto automation = env.find("KESTROVA_AUTOMATION");
    options.automation = automation != env.end() && automation->second == "1";
    return options;
}

} // namespace kestrova
