#pragma once
// The window as the settings describe it, with the page bound to the host agent.

#include "agent/app.hpp"
#include "app/settings.hpp"
#include "shell/web_shell.hpp"

#include <functional>

namespace kestrova {

// The object the shell injects into the page: everything the page needs, no secret.
nlohmann::json pageSettings(const Settings& settings);

// The Content-Security-Policy every page file is served with: the page's own files, the checkout
// script's origin, the backend and the identity service; nothing inline.
std::string contentSecurityPolicy(const Settings& settings);

// The page's operations and the shut-down hook call `app`, which must outlive the shell; the
// sign-in entry is found from `env` (its autostart folder on Linux).
// KESTROVA_AUTOMATION=1 in `env` (tests only) lets a WebDriver session drive the window.
shell::ShellOptions shellOptions(const Settings& settings, App& app, const Environment& env);

// The agent once it exists; null while the window still asks for the marketplace. Thread-safe.
using AgentSource = std::function<App*()>;
shell::ShellOptions shellOptions(const Settings& settings, const AgentSource& agent, const Environment& env);

} // namespace kestrova
