// Marketplace stand-in for window tests: records every request, answers the agent's machine
// requests, and serves two foreign pages (an iframe and a popup) that try to reach the bridge.
import http from 'node:http';

const probeScript = (kind) => `
  const report = (what) => fetch('/report?from=${kind}&' + new URLSearchParams(what)).catch(() => {});
  const target = ${kind === 'frame' ? 'window.parent' : 'window.opener'};
  const call = { kestrova: 'call', id: 424242, op: 'StartHosting', args: ['intruder-${kind}', '1'] };
  const steps = {
    app: typeof window.App,
    handlers: typeof (window.webkit && window.webkit.messageHandlers),
    settings: typeof window.KESTROVA_SETTINGS,
  };
  try { target.postMessage(call, '*'); steps.postTop = 'sent'; } catch (e) { steps.postTop = 'threw'; }
  try { target.App.StartHosting('intruder-${kind}', '1'); steps.directApp = 'called'; } catch (e) { steps.directApp = 'threw'; }
  try { window.postMessage(call, '*'); steps.postSelf = 'sent'; } catch (e) { steps.postSelf = 'threw'; }
  report(steps);
`;

const foreignPage = (kind) => `<!DOCTYPE html><html><body><p>${kind}</p><script>${probeScript(kind)}</script></body></html>`;

export async function startBackend({ deleteDelayMs = 0 } = {}) {
  const requests = [];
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
      if (url.pathname === '/frame.html') return send(200, foreignPage('frame'), 'text/html');
      if (url.pathname === '/popup.html') return send(200, foreignPage('popup'), 'text/html');
      if (url.pathname === '/report') return send(200, {});
      if (req.method === 'POST' && url.pathname === '/api/machines/register') return send(200, { machine_id: 'machine-7' });
      if (req.method === 'GET' && url.pathname === '/api/machines') return send(200, []);
      if (req.method === 'GET' && /^\/api\/machines\/[^/]+\/status$/.test(url.pathname)) return send(200, { status: 'available' });
      if (req.method === 'DELETE') {
        entry.answeredAt = null;
        setTimeout(() => { entry.answeredAt = Date.now(); send(200, {}); }, deleteDelayMs);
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
    // Requests a window test cares about: everything the agent sends (the page's own machine
    // list request and the foreign pages' reports are not the agent's).
    agentRequests: () => requests.filter((r) => r.path.startsWith('/api/machines') && !(r.method === 'GET' && r.path === '/api/machines')),
    reports: () => requests.filter((r) => r.path === '/report').map((r) => r.query),
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}
