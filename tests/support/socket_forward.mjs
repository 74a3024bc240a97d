// Joins each connection to one address with a fresh connection to another. A filesystem socket
// reaches across network namespaces, a port does not: a test's process outside a namespace talks
// to a service inside one through a pair of forwards, one each side of a socket file, and the
// namespace's own network sees none of it.
// An address is `unix:/path/of.sock` or `host:port`.
// As a program (run inside the namespace): node socket_forward.mjs FROM TO; prints "forwarding"
// once it takes connections.
import net from 'node:net';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';

const endpoint = (address) => {
  if (address.startsWith('unix:')) return { path: address.slice('unix:'.length) };
  const colon = address.lastIndexOf(':');
  return { host: address.slice(0, colon), port: Number(address.slice(colon + 1)) };
};

// Resolves with the listening server once it takes connections; `server.address()` names a
// port chosen for `host:0`.
export function forward(from, to) {
  const listen = endpoint(from);
  if (listen.path) fs.rmSync(listen.path, { force: true });
  const server = net.createServer((client) => {
    const upstream = net.connect(endpoint(to));
    client.pipe(upstream);
    upstream.pipe(client);
    // Either side's end or failure ends both: a half-open pair would hold the peer's request forever.
    const end = () => { client.destroy(); upstream.destroy(); };
    client.on('error', end).on('close', end);
    upstream.on('error', end).on('close', end);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(listen, () => resolve(server));
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [from, to] = process.argv.slice(2);
  await forward(from, to);
  console.log('forwarding');
}
