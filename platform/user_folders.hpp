#pragma once
// The per-user folders of this program, from the environment given (a plain value, so tests
// need not touch the process environment). Paths use the platform's own separator.
//   POSIX:   settings $XDG_CONFIG_HOME/kestrova (else ~/.config/kestrova),
//            data     $XDG_DATA_HOME/kestrova (else ~/.local/share/kestrova)
//   Windows: settings %APPDATA%\Kestrova (roams with the user), data %LOCALAPPDATA%\Kestrova
// Pure; thread-safe.

#include "platform/environment.hpp"

#include <string>

namespace kestrova::platform {

std::string settingsFolder(const Environment& env);
std::string dataFolder(const Environment& env);

} // namespace kestrova::platform
