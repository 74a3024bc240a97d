#include "platform/windows_command_line.hpp"

namespace kestrova::platform {

namespace {

void appendQuoted(std::string& line, const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += argument;
        return;
    }
    line += '"';
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

} // namespace

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& arguments)
{
    std::string line = program.find_first_of(" \t") == std::string::npos ? program : '"' + program + '"';
    for (const auto& argument : arguments) {
        line += ' ';
        appendQuoted(line, argument);
    }
    return line;
}

} // namespace kestrova::platform
