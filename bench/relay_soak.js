// Soak traffic for the relay: CONNECTIONS clients for SECONDS of mixed work, each on a
// connection of its own: 80 % small requests (GET /tree), 10 % 1 MiB downloads and uploads in
// turn, 10 % WebSockets echoing a message every half second (reconnected when closed).
//   node relay_soak.js PORT CONNECTIONS SECONDS TOKEN
// Prints one JSON line of counts: requests by outcome, WebSocket echoes and reconnects.
'use strict';
const http = require('http');
const WebSocket = require('ws');

const [portText, countText, secondsText, token] = process.argv.slice(2);
const port = Number(portText);
const count = Number(countText);
const end = Date.now() + Number(secondsText) * 1000;
const headers = { Authorization: `token ${token}` };
const mebibyte = Buffer.alloc(1 << 20, 'u');

const counts = { requests: 0, ok: 0, badGateway: 0, otherStatus: 0, unanswered: 0, unansweredBodies: 0,
  wsEchoes: 0, wsBadEchoes: 0, wsReconnects: 0 };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function exchange(agent, options, body) {
  return new Promise((resolve) => {
    const request = http.request({ host: '127.0.0.1', port, agent, headers, ...options }, (response) => {
      let bytes = 0;
      response.on('data', (piece) => { bytes += piece.length; });
      response.on('end', () => resolve({ status: response.statusCode, bytes }));
      response.on('error', () => resolve({ status: 0 }));
      response.on('aborted', () => resolve({ status: 0 }));
    });
    request.on('error', () => resolve({ status: 0 }));
    request.end(body);
  });
}

function record(result, isBody) {
  counts.requests += 1;
  if (result.status === 200) counts.ok += 1;
  else if (result.status === 502) counts.badGateway += 1;
  else if (result.status === 0) { counts.unanswered += 1; if (isBody) counts.unansweredBodies += 1; }
  else counts.otherStatus += 1;
}

async function smallClient(i) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  while (Date.now() < end) {
    record(await exchange(agent, { path: `/tree?client=${i}` }), false);
    await sleep(50 + Math.random() * 100);
  }
  agent.destroy();
}

async function bodyClient() {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  for (let turn = 0; Date.now() < end; turn += 1) {
    const result = turn % 2
      ? await exchange(agent, { path: '/upload', method: 'POST', headers: { ...headers, 'Content-Length': mebibyte.length } }, mebibyte)
      : await exchange(agent, { path: `/download?bytes=${1 << 20}` });
    record(result, true);
    await sleep(100);
  }
  agent.destroy();
}

function webSocketClient(i) {
  return new Promise((resolve) => {
    let timer = null;
    const open = () => {
      const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`, { headers });
      let sent = 0;
      ws.on('open', () => {
        timer = setInterval(() => {
          if (Date.now() >= end) { clearInterval(timer); ws.close(); return; }
          ws.send(`ws ${i} ${++sent}`);
        }, 500);
      });
      ws.on('message', (data) => {
        if (String(data).startsWith(`ws ${i} `)) counts.wsEchoes += 1; else counts.wsBadEchoes += 1;
      });
      ws.on('error', () => {});
      ws.on('close', () => {
        clearInterval(timer);
        if (Date.now() < end) { counts.wsReconnects += 1; setTimeout(open, 100); } else resolve();
      });
    };
    open();
  });
}

(async () => {
  const clients = [];
  for (let i = 0; i < count; i += 1) {
    const kind = i % 10;
    clients.push(kind < 8 ? smallClient(i) : kind === 8 ? bodyClient() : webSocketClient(i));
  }
  await Promise.all(clients);
  console.log(JSON.stringify(counts));
  process.exit(0);
})();
