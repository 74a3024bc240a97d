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
    if (app_)
        return {{"problem", "This window is already connected to a marketplace."}};
    auto origin = marketplaceOrigin(typed);
    if (!origin)
        return {{"problem", origin.error().message}};
    Settings settings = settings_;
    auto described = connectMarketplace(origin.value(), settings, env_, fetch_);
    if (!described)
        return {{"problem", described.error().message}};
    nlohmann::json screen = nlohmann::json::object();
    if (auto saved = writeSetting(settingsFile_, "backendURL", origin.value()); !saved)
        screen["notice"] = saved.error().message + " This window uses " + origin.value() + " until it closes.";
    settings_ = settings;
    startAgent(settings_);
    shell_->post([this, page = withScreen(pageSettings(settings_), screen), policy = contentSecurityPolicy(settings_)] {
        shell_->reloadPage(page, policy);
    });
    return {{"name", described->name}};
}

} // namespace kestrova
