#pragma once
// A Windows command line from a program and its arguments, quoted so that the C runtime's
// parser (and CommandLineToArgvW) gives every argument back unchanged. Windows passes a child
// one string, not an argument vector; there is no shell in between. Pure; thread-safe.

#include <string>
#include <vector>

namespace kestrova::platform {

// The program is quoted as a whole when it holds a space or tab (a program name cannot hold a
// quote). Arguments: bare when they hold no space, tab, newline, vertical tab or quote and are
// not empty; else quoted, with each quote escaped and the backslashes before a quote, or before
// the closing quote, doubled.
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& arguments);

} // namespace kestrova::platform
