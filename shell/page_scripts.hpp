#pragma once
// Scripts the shell injects at document start into the top frame of its own origin.
// Pure functions of their inputs.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::shell {

inline constexpr std::string_view pageOrigin = "app://localhost";
inline constexpr std::string_view bridgeWorld = "kestrova-bridge"; // isolated script world of the relay
inline constexpr std::string_view bridgeHandler = "kestrovaBridge"; // message handler with reply
inline constexpr std::string_view windowHandler = "kestrovaWindow"; // window commands and drags
inline constexpr std::string_view dragProperty = "--kestrova-draggable"; // values: drag, no-drag

// Page world: window.KESTROVA_SETTINGS (deep-frozen `settings`), window.App with one
// promise-returning function per operation name, window.KestrovaWindow with the window commands
// and `softwareRendered` (the window is painted by the CPU, see paintsInSoftware).
std::string pageApiScript(
    const std::vector<std::string>& operations, const nlohmann::json& settings, bool softwareRendered);

// Bridge world: forwards the page's own messages to the native handlers, answers with the
// reply, and reports a primary press on an element whose drag property is "drag".
std::string relayScript();

} // namespace kestrova::shell
