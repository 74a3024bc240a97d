// Program entry: loads the settings, creates the host agent, binds it to the window shell and
// runs the shell until the window goes away. The window's run always ends with status 0; only
// arguments it does not know end it with 2.

#include "agent/app.hpp"
#include "app/agent_wiring.hpp"
#include "app/command_line.hpp"
#include "app/settings.hpp"
#include "app/shell_wiring.hpp"
#include "platform/descriptor_limit.hpp"
#include "shell/web_shell.hpp"

#include <iostream>

int main(int argc, char** argv)
{
    const auto commandLine = kestrova::readCommandLine({argv + (argc > 0 ? 1 : 0), argv + argc});
    switch (commandLine.action) {
    case kestrova::CommandLine::Action::run:
        break;
    case kestrova::CommandLine::Action::printVersion:
    case kestrova::CommandLine::Action::printHelp:
        std::cout << commandLine.text << (commandLine.text.ends_with('\n') ? "" : "\n");
        return 0;
    case kestrova::CommandLine::Action::refuse:
        std::cerr << commandLine.text << std::endl;
        return 2;
    }
    // Before any thread: each relayed connection holds two descriptors, and the relay's cap
    // is sized from this limit.
    kestrova::platform::raiseDescriptorLimit();
    const auto env = kestrova::platform::processEnvironment();
    auto loaded = kestrova::loadSettings(env);
    kestrova::forgetSecretVariables();
    if (!loaded) {
        std::cerr << "Error: " << loaded.error().message << std::endl;
        return 0;
    }
    const kestrova::Settings& settings = loaded.value();

    kestrova::App app(settings.serverURL, settings.ngrokToken, kestrova::agentOptions(settings, env));
    kestrova::shell::WebShell shell(kestrova::shellOptions(settings, app, env));
    if (auto ran = shell.run(); !ran)
        std::cerr << "Error: " << ran.error().message << std::endl;
    return 0;
}
