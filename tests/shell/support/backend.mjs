// Marketplace stand-in for window tests: records every request, answers the agent's machine
// requests, and serves foreign pages that try to reach the bridge from a popup and from a frame.
import http from 'node:http';

// Script of a foreign page that tries every way it has to reach the top page's bridge and
// reports what it saw with `report(steps)`.
export const probeScript = (kind, target, report) => `
  const call = { kestrova: 'call', id: 424242, op: 'StartHosting', args: ['intruder-${kind}', '1'] };
  const steps = {
    from: '${kind}',
    app: typeof window.App,
    handlers: typeof (window.webkit && window.webkit.messageHandlers),
    settings: typeof window.KESTROVA_SETTINGS,
  };
  try { ${target}.postMessage(call, '*'); steps.postTop = 'sent'; } catch (e) { steps.postTop = 'threw'; }
  try { ${target}.App.StartHosting('intruder-${kind}', '1'); steps.directApp = 'called'; } catch (e) { steps.directApp = 'threw'; }
  try { window.postMessage(call, '*'); steps.postSelf = 'sent'; } catch (e) { steps.postSelf = 'threw'; }
  ${report};
`;

const popupPage = `<!DOCTYPE html><html><body><p>popup</p><script>${probeScript(
  'popup', 'window.opener', "fetch('/report?' + new URLSearchParams(steps))")}</script></body></html>`;
const framePage = `<!DOCTYPE html><html><body><p>frame</p><script>${probeScript(
  'frame', 'window.parent', "fetch('/report?' + new URLSearchParams(steps))")}</script></body></html>`;

// A rented machine's notebook, as far as its window is concerned.
export const workspaceTitle = 'Home Page - Select or create a notebook';
const workspacePage = `<!DOCTYPE html><html><head><title>${workspaceTitle}</title></head><body><p>files</p></body></html>`;

// What the program learns from a marketplace at start.
export const description = {
  name: 'Stand-in marketplace',
  identity: { web_config: { apiKey: 'demo-key', authDomain: 'demo-kestrova.firebaseapp.com', projectId: 'demo-kestrova', appId: 'demo' } },
  payment: { key_id: 'rzp_test_standin', checkout_script_url: 'https://checkout.razorpay.com/v1/checkout.js', minimum_top_up: 50 },
  tunnel: { kind: 'local' },
};

export async function startBackend() {
  const requests = [];
  const delays = { register: 0, remove: 0 }; // ms before answering, changeable by tests
  const machine = { status: 'available' };    // what the status poll reads, changeable by tests
  const timers = new Set();
  const later = (ms, f) => {
    const timer = setTimeout(() => { timers.delete(timer); f(); }, ms);
    timers.add(timer);
  };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      const url = new URL(req.url, 'http://stand-in');
      const entry = { method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), body, at: Date.now() };
      requests.push(entry);
      const send = (status, value, type = 'application/json') => {
        res.writeHead(status, { 'content-type': type, 'access-control-allow-origin': '*' });
        res.end(type === 'application/json' ? JSON.stringify(value) : value);
      };
      if (req.method === 'OPTIONS') {
        res.writeHead(204, { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*', 'access-control-allow-methods': '*' });
        return res.end();
      }
      if (url.pathname === '/popup.html') return send(200, popupPage, 'text/html');
      if (url.pathname === '/frame.html') return send(200, framePage, 'text/html');
      if (url.pathname === '/workspace.html') return send(200, workspacePage, 'text/html');
      if (url.pathname === '/report') return send(200, {});
      if (req.method === 'GET' && url.pathname === '/api/client-config') return send(200, description);
      if (req.method === 'POST' && url.pathname === '/api/machines/register') {
        return later(delays.register, () => send(200, { machine_id: 'machine-7' }));
      }
      if (req.method === 'GET' && url.pathname === '/api/machines') return send(200, []);
      if (req.method === 'GET' && /^\/api\/machines\/[^/]+\/status$/.test(url.pathname)) return send(200, { status: machine.status });
      if (req.method === 'DELETE') {
        entry.answeredAt = null;
        later(delays.remove, () => { entry.answeredAt = Date.now(); send(200, {}); });
        return;
      }
      send(404, { error: 'not found' });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    requests,
    delays,
    machine,
    // Requests a window test cares about: everything the agent sends (the page's own machine
    // list request and the foreign pages' reports are not the agent's).
    agentRequests: () => requests.filter((r) => r.path.startsWith('/api/machines') && !(r.method === 'GET' && r.path === '/api/machines')),
    reports: () => requests.filter((r) => r.path === '/report').map((r) => r.query),
    close: () => new Promise((resolve) => {
      for (const timer of timers) clearTimeout(timer);
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
