// Program entry: prepares the start (settings and the marketplace's description), then runs the
// window until it goes away. A failed start is shown in the window as well as on the terminal.
// The window's run always ends with status 0; only arguments it does not know end it with 2.

#include "app/command_line.hpp"
#include "app/program.hpp"
#include "platform/descriptor_limit.hpp"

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
    auto fetch = kestrova::fetchFromMarketplace();
    auto startup = kestrova::prepareStartup(env, KESTROVA_MARKETPLACE_URL, fetch);
    kestrova::forgetSecretVariables();
    if (!startup.problem.empty())
        std::cerr << "Error: " << startup.problem << std::endl;
    kestrova::Program program(std::move(startup), env, std::move(fetch));
    if (auto ran = program.run(); !ran)
        std::cerr << "Error: " << ran.error().message << std::endl;
    return 0;
}
