// A forwarder between a program and the development backend that notes when the host first hears
// its machine is rented and when its address report is taken: the time between is the host's own,
// without the wait for its next poll. With `waiting` false it drops the waiting requests' `wait` and
// `known`, so the backend answers them at once as one that does not wait would.
import http from 'node:http';

function withoutWaiting(target) {
  const url = new URL(target, 'http://forwarded');
  url.searchParams.delete('wait');
  url.searchParams.delete('known');
  return url.pathname + url.search;
}

export async function watchHost(backendOrigin, { waiting = true } = {}) {
  const backend = new URL(backendOrigin);
  const seen = { rented: null, reported: null };
  const server = http.createServer((request, response) => {
    const upstream = http.request({
      host: backend.hostname, port: backend.port, method: request.method,
      path: waiting ? request.url : withoutWaiting(request.url),
      headers: { ...request.headers, host: backend.host },
    }, (reply) => {
      const chunks = [];
      reply.on('data', (chunk) => chunks.push(chunk));
      reply.on('end', () => {
        const body = Buffer.concat(chunks);
        const now = Date.now();
        if (request.method === 'GET' && /^\/api\/machines\/[^/]+\/status(\?|$)/.test(request.url)
          && body.includes('"rented"')) seen.rented ??= now;
        if (request.method === 'POST' && request.url === '/api/machines/set-url' && reply.statusCode === 200) {
          seen.reported ??= now;
        }
        response.writeHead(reply.statusCode, reply.headers);
        response.end(body);
      });
    });
    upstream.on('error', () => response.destroy());
    request.pipe(upstream);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  server.unref();
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    // When the host first heard its machine is rented (ms since the epoch); null until then.
    rentedSeenAt: () => seen.rented,
    // When the backend took the host's address report (ms since the epoch); null until then.
    reportedAt: () => seen.reported,
    // Milliseconds from the host's sight of the rental to its address taken; null until both.
    ownMs: () => (seen.rented !== null && seen.reported !== null ? seen.reported - seen.rented : null),
    close: () => { server.closeAllConnections(); server.close(); },
  };
}
