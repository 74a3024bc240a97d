// Program entry: loads the settings, creates the host agent, binds it to the window shell and
// runs the shell until the window goes away. The process always ends with status 0.

#include "agent/app.hpp"
#include "agent/endpoint/endpoint_factory.hpp"
#include "agent/relay/descriptor_limit.hpp"
#include "app/settings.hpp"
#include "shell/web_shell.hpp"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

using kestrova::shell::ArgKind;
using kestrova::shell::BridgeArgs;

// The page reaches exactly these four operations of the agent.
kestrova::shell::Bridge bindAgent(kestrova::App& app)
{
    kestrova::shell::Bridge bridge;
    bridge.add("CheckHostState", {}, [&app](const BridgeArgs&) { return app.CheckHostState(); });
    bridge.add("IsRented", {}, [&app](const BridgeArgs&) { return app.IsRented(); });
    bridge.add("StartHosting", {ArgKind::text, ArgKind::text}, [&app](const BridgeArgs& args) {
        return app.StartHosting(args[0].get<std::string>(), args[1].get<std::string>());
    });
    bridge.add("StopHosting", {}, [&app](const BridgeArgs&) { return app.StopHosting(); });
    return bridge;
}

kestrova::shell::Acceleration accelerationOf(kestrova::HardwareAcceleration setting)
{
    switch (setting) {
    case kestrova::HardwareAcceleration::on:
        return kestrova::shell::Acceleration::on;
    case kestrova::HardwareAcceleration::off:
        return kestrova::shell::Acceleration::off;
    case kestrova::HardwareAcceleration::automatic:
        break;
    }
    return kestrova::shell::Acceleration::automatic;
}

} // namespace

int main()
{
    // Each relayed connection holds two descriptors; the relay's connection cap follows this limit.
    kestrova::relay::raiseDescriptorLimit();
    auto env = kestrova::processEnvironment();
    auto loaded = kestrova::loadSettings(env);
    if (!loaded.settings) {
        std::cerr << "Error: " << loaded.error << std::endl;
        return 0;
    }
    const kestrova::Settings& settings = *loaded.settings;
    // Read once; no child process (Docker, the web engine, the tunnel agent) may inherit the secret.
    unsetenv("KESTROVA_NGROK_AUTHTOKEN");

    kestrova::AgentOptions agentOptions;
    agentOptions.imageNamespace = settings.imageNamespace;
    agentOptions.endpoints = kestrova::makeWorkspaceEndpointFactory(settings);
    kestrova::App app(settings.backendURL, settings.ngrokAuthtoken, std::move(agentOptions));

    kestrova::shell::ShellOptions options;
    options.window = {.title = "Kestrova-Desktop",
        .width = 1024,
        .height = 768,
        .resizable = true,
        .frameless = true,
        .background = {27, 38, 54}};
    options.page = kestrova::shell::embeddedPage();
    options.pageSettings = kestrova::pageSettings(settings);
    options.bridge = bindAgent(app);
    options.shutdownHook = [&app] { app.shutdown(); };
    options.dataDir = settings.dataDir;
    options.acceleration = accelerationOf(settings.hardwareAcceleration);
    options.automation = env.contains("KESTROVA_AUTOMATION") && env.at("KESTROVA_AUTOMATION") == "1";

    kestrova::shell::WebShell shell(std::move(options));
    if (auto error = shell.run(); !error.empty())
        std::cerr << "Error: " << error << std::endl;
    return 0;
}
