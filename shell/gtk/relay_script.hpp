#pragma once
// The WebKit half of the page protocol (shell/page_scripts.hpp): the relay that runs in an
// isolated script world, the only world that sees the native message handlers.

#include <string>
#include <string_view>

namespace kestrova::shell::gtk {

inline constexpr std::string_view bridgeWorld = "kestrova-bridge"; // isolated script world of the relay
inline constexpr std::string_view bridgeHandler = "kestrovaBridge"; // message handler with reply
inline constexpr std::string_view windowHandler = "kestrovaWindow"; // window commands and drags

// Forwards the messages of the page at `origin` to the native handlers, answers with the reply,
// and reports a primary press on an element whose drag property is "drag".
std::string relayScript(std::string_view origin);

} // namespace kestrova::shell::gtk
