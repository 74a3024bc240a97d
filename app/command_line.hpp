#pragma once
// What the program's arguments ask for: the window (no arguments), its version or its usage.

#include <string>
#include <vector>

namespace kestrova {

struct CommandLine {
    enum class Action { run, printVersion, printHelp, refuse };
    Action action = Action::run;
    std::string text; // what to print: the version line, the usage, or why the arguments are refused
};

CommandLine readCommandLine(const std::vector<std::string>& arguments);

} // namespace kestrova
