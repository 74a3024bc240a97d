#include "shell/page_scripts.hpp"

namespace kestrova::shell {
namespace {

// JSON text with every non-ASCII character escaped is a valid JavaScript literal.
std::string literal(const nlohmann::json& value)
{
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string substitute(std::string text, std::string_view name, std::string_view value)
{
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    return text;
}

constexpr std::string_view pageApiTemplate = R"js((() => {
  'use strict';
  const origin = @ORIGIN@;
  const freeze = (value) => {
    if (value && typeof value === 'object') {
      Object.values(value).forEach(freeze);
      Object.freeze(value);
    }
    return value;
  };
  const pending = new Map();
  let nextId = 1;
  window.addEventListener('message', (event) => {
    const m = event.data;
    if (event.source !== window || event.origin !== origin || !m || m.kestrova !== 'reply') return;
    const call = pending.get(m.id);
    if (!call) return;
    pending.delete(m.id);
    if (m.ok) call.resolve(m.value); else call.reject(new Error(m.error));
  });
  const send = (message) => window.postMessage(message, origin);
  const call = (op, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      send({ kestrova: 'call', id, op, args });
    } catch (error) {
      pending.delete(id);
      reject(error);
    }
  });
  const app = {};
  for (const op of @OPERATIONS@) app[op] = (...args) => call(op, args);
  const windowCommands = { softwareRendered: @SOFTWARE_RENDERED@ };
  for (const command of ['minimize', 'toggleMaximize', 'quit'])
    windowCommands[command] = () => send({ kestrova: 'window', command });
  const define = (name, value) => Object.defineProperty(window, name, { value: freeze(value), enumerable: true });
  define('KESTROVA_SETTINGS', @SETTINGS@);
  define('App', app);
  define('KestrovaWindow', windowCommands);
})();
)js";

constexpr std::string_view relayTemplate = R"js((() => {
  'use strict';
  const origin = @ORIGIN@;
  const handlers = window.webkit.messageHandlers;
  const bridge = handlers[@BRIDGE_HANDLER@];
  const windowChannel = handlers[@WINDOW_HANDLER@];
  const reply = (id, ok, payload) => window.postMessage(
      ok ? { kestrova: 'reply', id, ok, value: payload }
         : { kestrova: 'reply', id, ok, error: String(payload && payload.message || payload) },
      origin);
  // Only the top document of our own origin talks to the shell: an iframe or a popup posting
  // here has another source window, a foreign page another origin.
  window.addEventListener('message', (event) => {
    const m = event.data;
    if (event.source !== window || event.origin !== origin || !m || typeof m !== 'object') return;
    if (m.kestrova === 'call') {
      bridge.postMessage({ op: m.op, args: m.args }).then(
          (value) => reply(m.id, true, value), (error) => reply(m.id, false, error));
    } else if (m.kestrova === 'window' && typeof m.command === 'string') {
      windowChannel.postMessage(m.command);
    }
  });
  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.detail !== 1 || !(event.target instanceof Element)) return;
    const mark = getComputedStyle(event.target).getPropertyValue(@DRAG_PROPERTY@).trim();
    if (mark === 'drag') windowChannel.postMessage('drag');
  }, true);
})();
)js";

} // namespace

std::string pageApiScript(
    const std::vector<std::string>& operations, const nlohmann::json& settings, bool softwareRendered)
{
    std::string script = substitute(std::string(pageApiTemplate), "@ORIGIN@", literal(pageOrigin));
    script = substitute(std::move(script), "@OPERATIONS@", literal(operations));
    script = substitute(std::move(script), "@SOFTWARE_RENDERED@", literal(softwareRendered));
    return substitute(std::move(script), "@SETTINGS@", literal(settings));
}

std::string relayScript()
{
    std::string script = substitute(std::string(relayTemplate), "@ORIGIN@", literal(pageOrigin));
    script = substitute(std::move(script), "@BRIDGE_HANDLER@", literal(bridgeHandler));
    script = substitute(std::move(script), "@WINDOW_HANDLER@", literal(windowHandler));
    return substitute(std::move(script), "@DRAG_PROPERTY@", literal(dragProperty));
}

} // namespace kestrova::shell
