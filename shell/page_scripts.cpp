/*
 * Builds the script that gives the page its App, KestrovaWindow and KESTROVA_SETTINGS objects.
 * pageApiScript runs substitute over a JavaScript template once per placeholder, with each value
 * first turned into a literal by scriptLiteral.
 */
#include "shell/page_scripts.hpp"

namespace kestrova::shell {
namespace {

// Each call stores its resolve and reject under a fresh id, and the reply with that id settles the
// promise; a second reply finds no entry and is dropped. If postMessage throws, as it does for an
// argument that cannot be cloned, the entry is removed and the promise rejects. The defined
// properties are neither writable nor configurable, so page code cannot replace them.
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
  for (const command of ['minimize', 'toggleMaximize', 'quit', 'workspaceEnded'])
    windowCommands[command] = () => send({ kestrova: 'window', command });
  const define = (name, value) => Object.defineProperty(window, name, { value: freeze(value), enumerable: true });
  define('KESTROVA_SETTINGS', @SETTINGS@);
  define('App', app);
  define('KestrovaWindow', windowCommands);
})();
)js";

} // namespace

std::string scriptLiteral(const nlohmann::json& value)
{
    // Text that is not valid UTF-8 gets replacement characters instead of making dump throw.
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string substitute(std::string text, std::string_view name, std::string_view value)
{
    // The search resumes behind the inserted value, so a value that contains `name` is not
    // expanded again. `name` must not be empty, as it would match without end.
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    return text;
}

std::string pageApiScript(std::string_view origin, const std::vector<std::string>& operations,
    const nlohmann::json& settings, bool softwareRendered)
{
    std::string script = substitute(std::string(pageApiTemplate), "@ORIGIN@", scriptLiteral(origin));
    script = substitute(std::move(script), "@OPERATIONS@", scriptLiteral(operations));
    script = substitute(std::move(script), "@SOFTWARE_RENDERED@", scriptLiteral(softwareRendered));
    // Settings go last: a placeholder name inside their text stays as it is, because no later pass
    // scans it.
    return substitute(std::move(script), "@SETTINGS@", scriptLiteral(settings));
}

} // namespace kestrova::shell
