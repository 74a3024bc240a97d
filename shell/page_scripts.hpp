#pragma once
// The page-world script every engine injects at document start into the top frame of the
// page's own origin. It talks to the engine's relay (shell/<engine>/) with window.postMessage:
//   page → relay  {kestrova: "call", id, op, args}   {kestrova: "window", command}
//   relay → page  {kestrova: "reply", id, ok, value | error}
// Pure functions of their inputs.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::shell {

// CSS custom property that marks drag regions: a relay reports a primary press on an element
// whose computed value is "drag".
inline constexpr std::string_view dragProperty = "--kestrova-draggable";

// JSON text with every non-ASCII character escaped: a valid JavaScript literal.
std::string scriptLiteral(const nlohmann::json& value);

// Replaces every `name` in `text` with `value`.
std::string substitute(std::string text, std::string_view name, std::string_view value);

// window.KESTROVA_SETTINGS (deep-frozen `settings`), window.App with one promise-returning
// function per operation name, window.KestrovaWindow with the window commands and
// `softwareRendered` (the window is painted by the CPU, see paintsInSoftware). It talks only to
// documents of `origin`, the page's own.
std::string pageApiScript(std::string_view origin, const std::vector<std::string>& operations,
    const nlohmann::json& settings, bool softwareRendered);

} // namespace kestrova::shell
