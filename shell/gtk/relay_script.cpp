/*
 * Builds the script that carries messages between the page and WebKit's message handlers, by
 * filling four placeholders in a JavaScript template.
 */
#include "shell/gtk/relay_script.hpp"

#include "shell/page_scripts.hpp"

namespace kestrova::shell::gtk {
namespace {

// A call's id is not sent to the native side: the closure keeps it and marks the reply with it
// when the handler's promise settles, so replies may come in any order. The drag listener runs in
// the capture phase, ahead of listeners on the pressed element. The second press of a double click
// has detail 2 and is not reported. The trim is there because a custom property's value can keep
// surrounding spaces.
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

std::string relayScript(std::string_view origin)
{
    // scriptLiteral supplies the quotes, so the template has none around its placeholders.
    std::string script = substitute(std::string(relayTemplate), "@ORIGIN@", scriptLiteral(origin));
    script = substitute(std::move(script), "@BRIDGE_HANDLER@", scriptLiteral(bridgeHandler));
    script = substitute(std::move(script), "@WINDOW_HANDLER@", scriptLiteral(windowHandler));
    return substitute(std::move(script), "@DRAG_PROPERTY@", scriptLiteral(dragProperty));
}

} // namespace kestrova::shell::gtk
