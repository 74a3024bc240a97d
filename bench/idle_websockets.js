// Opens N WebSockets to URL, checks that each echoes once, then holds them idle.
// Prints "open N" when all are up; closes them and exits on SIGTERM or when stdin ends.
//   node idle_websockets.js ws://127.0.0.1:PORT/ws N
'use strict';
const WebSocket = require('ws');

const [url, countText] = process.argv.slice(2);
const count = Number(countText);
const sockets = [];
let ready = 0;

for (let i = 0; i < count; i += 1) {
  const ws = new WebSocket(url, { headers: { Host: 'workspace.example' } });
  ws.once('open', () => ws.send(`ping ${i}`));
  ws.once('message', (data) => {
    if (String(data) !== `ping ${i}`) { console.error(`bad echo on ${i}`); process.exit(1); }
    ready += 1;
    if (ready === count) console.log(`open ${count}`);
  });
  ws.on('error', (e) => { console.error(`socket ${i}: ${e.message}`); process.exit(1); });
  sockets.push(ws);
}

const finish = () => { for (const ws of sockets) ws.terminate(); process.exit(0); };
process.on('SIGTERM', finish);
process.stdin.on('end', finish);
process.stdin.resume();
