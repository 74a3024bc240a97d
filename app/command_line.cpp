/*
 * Maps the argument list to one action and the text that goes with it, leaving the printing and
 * the exit status to main. The list must come without the program's own name, since an empty list
 * is what asks for the window.
 */
#include "app/command_line.hpp"

namespace kestrova {

namespace {

constexpr const char* usage = R"(Usage: kestrova [--version | --help]
Rent GPU computers by the hour, or host your own, in one window.

Settings come from ~/.config/kestrova/settings.json (or the file named in KESTROVA_SETTINGS_FILE)
and KESTROVA_* variables; see the settings sample in /usr/share/doc/kestrova and man kestrova.

  --version  print the version and exit
  --help     print this help and exit
)";

} // namespace

CommandLine readCommandLine(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return {};
    // A known option counts only when it stands alone; a second argument leads to the refusal
    // below.
    if (arguments.size() == 1 && arguments[0] == "--version")
        return {CommandLine::Action::printVersion, std::string("kestrova ") + KESTROVA_VERSION};
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h"))
        return {CommandLine::Action::printHelp, usage};
    return {CommandLine::Action::refuse,
        "kestrova: unknown argument '" + arguments[0] + "' (kestrova --help lists the arguments)"};
}

} // namespace kestrova
