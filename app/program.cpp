#include "app/program.hpp"

#include "app/agent_wiring.hpp"
#include "app/settings_file.hpp"
#include "app/settings_table.hpp"
#include "app/shell_wiring.hpp"

#include <filesystem>

namespace kestrova {
namespace {

Environment withoutSecrets(Environment env)
{
    for (const SettingKey& key : settingsTable())
        if (key.secret)
            env.erase(std::string(key.env));
    return env;
}

nlohmann::json withScreen(nlohmann::json page, const nlohmann::json& screen)
{
    if (!screen.empty())
        page["startup"] = screen;
    return page;
}

// The names the settings file gives the acceleration's choices.
std::span<const std::pair<std::string_view, HardwareAcceleration>> accelerationNames()
{
    for (const SettingKey& key : settingsTable())
        if (const auto* choice = std::get_if<Choice<HardwareAcceleration>>(&key.member))
            return choice->names;
    return {};
}

} // namespace

nlohmann::json startupScreen(const Startup& startup)
{
    nlohmann::json screen = nlohmann::json::object();
    if (!startup.ready()) {
        screen["ask"] = true;
        screen["problem"] = startup.problem;
        screen["address"] = startup.settings.serverURL;
        screen["settingsFolder"] = std::filesystem::path(startup.settingsFile).parent_path().string();
    }
    if (!startup.notice.empty())
        screen["notice"] = startup.notice;
    return screen;
}

Program::Program(Startup startup, const Environment& env, DescriptionFetch fetch)
    : env_(withoutSecrets(env)),
      fetch_(std::move(fetch)),
      settingsFile_(startup.settingsFile),
      settings_(startup.settings)
{
    if (startup.ready())
        startAgent(settings_);
    auto options = shellOptions(settings_, AgentSource([this] { return agent_.load(); }), env_);
    options.pageSettings = withScreen(std::move(options.pageSettings), startupScreen(startup));
    options.bridge.add("ConnectMarketplace", {shell::ArgKind::text},
        [this](const shell::BridgeArgs& args) { return connect(args[0].get<std::string>()); });
    options.bridge.add("ProgramSettings", {}, [this](const shell::BridgeArgs&) { return programSettings(); });
    options.bridge.add("SetProgramSwitch", {shell::ArgKind::text, shell::ArgKind::flag},
        [this](const shell::BridgeArgs& args) { return setSwitch(args[0].get<std::string>(), args[1].get<bool>()); });
    options.bridge.add("SetHardwareAcceleration", {shell::ArgKind::text},
        [this](const shell::BridgeArgs& args) { return setHardwareAcceleration(args[0].get<std::string>()); });
    shell_ = std::make_unique<shell::WebShell>(std::move(options));
}

// The shell, joined first, may still call the agent while it ends.
Program::~Program() { shell_.reset(); }

Result<> Program::run() { return shell_->run(); }

void Program::startAgent(const Settings& settings)
{
    app_ = std::make_unique<App>(settings.serverURL, settings.ngrokToken, agentOptions(settings, env_));
    agent_.store(app_.get());
}

nlohmann::json Program::connect(const std::string& typed)
{
    const std::scoped_lock lock(mutex_);
    auto origin = marketplaceOrigin(typed);
    if (!origin)
        return {{"problem", origin.error().message}};
    Settings settings = settings_;
    auto described = connectMarketplace(origin.value(), settings, env_, fetch_);
    if (!described)
        return {{"problem", described.error().message}};
    const auto saved = writeSetting(settingsFile_, "backendURL", origin.value());
    if (app_) {
        // The agent may be hosting for the marketplace it started with: it keeps that one.
        if (!saved)
            return {{"problem", saved.error().message}};
        settings_.serverURL = origin.value();
        return {{"name", described->name}, {"nextStart", true}};
    }
    nlohmann::json screen = nlohmann::json::object();
    if (!saved)
        screen["notice"] = saved.error().message + " This window uses " + origin.value() + " until it closes.";
    settings_ = settings;
    startAgent(settings_);
    shell_->post([this, page = withScreen(pageSettings(settings_), screen), policy = contentSecurityPolicy(settings_)] {
        shell_->reloadPage(page, policy);
    });
    return {{"name", described->name}};
}

nlohmann::json Program::programSettings()
{
    const std::scoped_lock lock(mutex_);
    std::string acceleration;
    for (const auto& [name, option] : accelerationNames())
        if (option == settings_.hardwareAcceleration)
            acceleration = name;
    return {{"backendURL", settings_.serverURL}, {"marketplaceName", settings_.marketplaceName},
        {"hardwareAcceleration", acceleration}, {"warmWorkspace", settings_.warmWorkspace},
        {"pauseForOwner", settings_.pauseForOwner}, {"settingsFile", settingsFile_}};
}

// An empty text is done; any other says why not. The agent reads its switches at start, so a
// change holds from the next one (the owner pause also has the page's own switch, which is live).
std::string Program::setSwitch(const std::string& key, bool on)
{
    const std::scoped_lock lock(mutex_);
    bool Settings::*member = key == "warmWorkspace" ? &Settings::warmWorkspace
        : key == "pauseForOwner"                    ? &Settings::pauseForOwner
                                                    : nullptr;
    if (!member)
        return "there is no such switch";
    if (auto saved = writeSetting(settingsFile_, key, on); !saved)
        return saved.error().message;
    settings_.*member = on;
    return {};
}

std::string Program::setHardwareAcceleration(const std::string& choice)
{
    const std::scoped_lock lock(mutex_);
    const HardwareAcceleration* value = nullptr;
    for (const auto& [name, option] : accelerationNames())
        if (name == choice)
            value = &option;
    if (!value)
        return "hardware acceleration is \"auto\", \"on\" or \"off\"";
    if (auto saved = writeSetting(settingsFile_, "hardwareAcceleration", choice); !saved)
        return saved.error().message;
    settings_.hardwareAcceleration = *value;
    return {};
}

} // namespace kestrova
