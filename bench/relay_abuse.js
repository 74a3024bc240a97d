// Abuse of the relay as a stranger would try it, with a renter's requests timed meanwhile.
//   node relay_abuse.js MODE PORT ATTACKERS SECONDS TOKEN RELAY_PID REOPEN
// MODE stalled-upload: each attacker sends a head with Content-Length: 1000000000000 and ten
//   bytes, then nothing. MODE slow-head: each attacker sends a head one byte a second, never
//   finishing it. With REOPEN 1 an attacker the relay closes is opened again at once, so ATTACKERS
//   stay in play (a flood); with 0 the attackers only hold what they opened.
// A renter opens a fresh connection every 200 ms and asks GET /tree with the token; a renter
// request the relay closes unanswered is tried again at once, timed from its first try. After
// SECONDS the attackers leave and the renter is timed a few more times.
// Prints one JSON line of figures.
'use strict';
const net = require('net');
const fs = require('fs');

const [mode, portText, countText, secondsText, token, relayPid, reopenText] = process.argv.slice(2);
const reopen = reopenText === '1';
const port = Number(portText);
const count = Number(countText);
const seconds = Number(secondsText);

const head = (method, path, more = '') =>
  `${method} ${path} HTTP/1.1\r\nHost: w\r\nAuthorization: token ${token}\r\n${more}\r\n`;

let attacking = true;
let attackersOpened = 0;
let attackersClosedByRelay = 0;
const attackers = new Set();

function attack() {
  if (!attacking) return;
  const socket = net.connect(port, '127.0.0.1');
  attackersOpened += 1;
  attackers.add(socket);
  let timer = null;
  socket.on('connect', () => {
    if (mode === 'stalled-upload') {
      socket.write(head('POST', '/upload', 'Content-Length: 1000000000000\r\n') + '0123456789');
    } else {
      const bytes = Buffer.from(head('GET', '/tree').slice(0, -2));
      let sent = 0;
      const next = () => { if (sent < bytes.length) socket.write(bytes.subarray(sent, ++sent)); };
      next();
      timer = setInterval(next, 1000);
    }
  });
  socket.on('error', () => {});
  socket.on('close', () => {
    clearInterval(timer);
    attackers.delete(socket);
    if (attacking) {
      attackersClosedByRelay += 1;
      if (reopen) setImmediate(attack);
    }
  });
}

function residentMiB() {
  try {
    const kib = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${relayPid}/status`, 'utf8'))[1]);
    return kib / 1024;
  } catch { return NaN; }
}

// One renter request on a fresh connection; resolves with true once answered, false if closed unanswered.
function renterTry() {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.write(head('GET', '/tree')));
    let received = '';
    socket.on('data', (piece) => {
      received += piece;
      if (/^HTTP\/1\.1 200/.test(received) && received.includes('\r\n0\r\n\r\n')) { socket.destroy(); resolve(true); }
    });
    socket.on('error', () => {});
    socket.on('close', () => resolve(false));
  });
}

async function renterRequest() {
  const start = process.hrtime.bigint();
  let tries = 0;
  for (;;) {
    tries += 1;
    if (await renterTry()) return { ms: Number(process.hrtime.bigint() - start) / 1e6, tries };
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : NaN;
};
const round = (v) => Math.round(v * 10) / 10;

(async () => {
  const baseMiB = residentMiB();
  for (let i = 0; i < count; i += 1) attack();
  let peakMiB = baseMiB;
  const sampler = setInterval(() => { peakMiB = Math.max(peakMiB, residentMiB()); }, 100);
  await sleep(1000); // the attackers are in
  const during = [];
  let retried = 0;
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    const r = await renterRequest();
    during.push(r.ms);
    retried += r.tries - 1;
    await sleep(200);
  }
  const held = attackers.size;
  attacking = false;
  for (const s of attackers) s.destroy();
  await sleep(200);
  const after = [];
  for (let i = 0; i < 10; i += 1) after.push((await renterRequest()).ms);
  clearInterval(sampler);
  console.log(JSON.stringify({
    mode, reopen, attackers: count, heldAtEnd: held, attackerConnections: attackersOpened,
    closedByRelay: attackersClosedByRelay,
    renterRequests: during.length, renterRetries: retried,
    renterP50ms: round(percentile(during, 0.5)), renterMaxMs: round(Math.max(...during)),
    afterP50ms: round(percentile(after, 0.5)), afterMaxMs: round(Math.max(...after)),
    relayMiBBefore: round(baseMiB), relayMiBPeak: round(peakMiB), relayMiBEnd: round(residentMiB()),
  }));
  process.exit(0);
})();
