#pragma once
// Starting a program when the user signs in to the computer, through the desktop's own per-user
// list: on Linux the freedesktop autostart folder ($XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart) holds `<name>.desktop`; on Windows the value `<name>` of
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run holds the quoted program path.
// Failures are values with their reason. Thread-safe; the environment is a plain value, so tests
// point the folder elsewhere.

#include "platform/environment.hpp"
#include "platform/result.hpp"

#include <string>

namespace kestrova::platform {

struct AutostartEntry {
    std::string name; // the entry's file or registry value name, e.g. "kestrova"
    std::string title; // what the desktop shows for it, e.g. "Kestrova"
    std::string program; // the absolute path of the program to start, without arguments
};

// Whether the entry is there and not switched off by the desktop (Hidden=true, or GNOME's own
// X-GNOME-Autostart-enabled=false).
bool autostartOn(const std::string& name, const Environment& env);

// Writes (`on`) or removes the entry; removing one that is not there is fine. Fails saying why
// in a few words ("cannot write /home/u/.config/autostart/kestrova.desktop: Permission denied").
Result<> setAutostart(const AutostartEntry& entry, bool on, const Environment& env);

// The running program's own file, as an absolute path; empty when the system cannot tell.
std::string runningProgramPath();

} // namespace kestrova::platform
