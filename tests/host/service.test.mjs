// kestrova-host as its owner runs it: linked by a code confirmed over the marketplace API, then
// `run` with the local runner and tunnel hosts a rental whose renter runs print(6*7) in a real
// notebook kernel over its WebSocket; SIGTERM leaves nothing listed and no workspace running; an
// unlinked key then gets one log line and no listing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import WebSocket from 'ws';
import { startBackend } from '../support/marketplace_walk.mjs';
import { standInState } from '../support/stand_ins.mjs';
import { freePort, waitFor } from '../support/program.mjs';

const hostProgram = process.env.KESTROVA_HOST_PROGRAM;
const serverProgram = process.env.KESTROVA_SERVER;

// The identity emulator's unsigned token, which the backend takes in emulator mode.
function identityToken(uid) {
  const part = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const now = Math.floor(Date.now() / 1000);
  return `${part({ alg: 'none', typ: 'JWT' })}.${part({
    iss: 'https://securetoken.google.com/demo-kestrova', aud: 'demo-kestrova', sub: uid, user_id: uid,
    iat: now, exp: now + 3600,
  })}.`;
}

async function call(origin, method, route, user, body) {
  const reply = await fetch(origin + route, {
    method,
    headers: { ...(user ? { Authorization: `Bearer ${identityToken(user)}` } : {}), 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: reply.status, body: await reply.json() };
}

function refusesConnections(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(false); });
    socket.once('error', () => resolve(true));
  });
}

// The program with its output gathered line by line.
function startHost(args, env) {
  const child = spawn(hostProgram, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  for (const stream of [child.stdout, child.stderr]) {
    readline.createInterface({ input: stream }).on('line', (line) => lines.push(line));
  }
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return { child, lines, exited };
}

function executeRequest(id, code) {
  return {
    header: { msg_id: id, username: 'renter', session: 'renter-session', msg_type: 'execute_request', version: '5.3',
      date: new Date().toISOString() },
    parent_header: {}, metadata: {},
    content: { code, silent: false, store_history: false, user_expressions: {}, allow_stdin: false, stop_on_error: true },
    buffers: [], channel: 'shell',
  };
}

// What the kernel prints for `code`, run over the notebook's kernel channels at `address`.
async function runInNotebook(address, code) {
  const url = new URL(address);
  const token = url.searchParams.get('token');
  const base = `${url.protocol}//${url.host}`;
  const started = await fetch(`${base}/api/kernels`, {
    method: 'POST', headers: { Authorization: `token ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ name: 'python3' }),
  });
  assert.equal(started.status, 201);
  const kernel = (await started.json()).id;
  const ws = new WebSocket(`ws://${url.host}/api/kernels/${kernel}/channels`, { headers: { Authorization: `token ${token}` } });
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  const printed = new Promise((resolve, reject) => {
    let text = '';
    // The reply (shell channel) may come before the cell's output (iopub); the kernel's idle
    // status follows all of its output.
    let replied = false;
    let idle = false;
    const timer = setTimeout(() => reject(new Error(`no output from the kernel; so far "${text}"`)), 120000);
    ws.on('message', (data) => {
      const message = JSON.parse(data.toString());
      if (message.parent_header?.msg_id !== 'run-1') return;
      const type = message.header.msg_type;
      if (type === 'stream') text += message.content.text;
      if (type === 'execute_reply') replied = true;
      if (type === 'status' && message.content.execution_state === 'idle') idle = true;
      if (replied && idle) { clearTimeout(timer); resolve(text); }
    });
  });
  ws.send(JSON.stringify(executeRequest('run-1', code)));
  const text = await printed;
  ws.close();
  return text;
}

test('a linked kestrova-host serves a rental and leaves the market on SIGTERM', { timeout: 400000 }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-host-'));
  const backend = await startBackend(serverProgram, dir);
  const running = [];
  t.after(() => {
    for (const child of running) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    backend.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const notebookPort = await freePort();
  const state = path.join(dir, 'state');
  fs.writeFileSync(path.join(dir, 'host.conf'), [
    'price = 60', 'name = rack-e2e', 'runner = local', 'tunnel = local', 'local_tunnel_address = 127.0.0.1:0',
    `relay_target = http://127.0.0.1:${notebookPort}`, `state_dir = ${state}`, 'warm_workspace = no',
    'pause_for_owner = no', '',
  ].join('\n'));
  const env = {
    ...process.env, ...standInState(path.join(dir, 'stand-ins'), { gpuName: 'RTX 4090' }), HOME: dir,
    KESTROVA_HOST_CONFIG: path.join(dir, 'host.conf'),
  };
  const origin = backend.origin;

  // Linking: the code the program prints, looked up and confirmed by the signed-in owner.
  const link = startHost(['link', '--marketplace', origin], env);
  running.push(link.child);
  const code = await waitFor('the link code', () => link.lines.map((line) => line.trim().match(/^[A-Z2-9]{4}-[A-Z2-9]{4}$/)).find(Boolean)?.[0], 20000);
  assert.deepEqual((await call(origin, 'POST', '/api/host-links/look-up', 'owner', { user_code: code })).body,
    { name: 'rack-e2e', gpu_name: 'RTX 4090' });
  assert.equal((await call(origin, 'POST', '/api/host-links/approve', 'owner', { user_code: code })).status, 200);
  assert.deepEqual(await link.exited, { code: 0, signal: null }, link.lines.join('\n'));
  assert.ok(link.lines.includes('Linked to owner'), link.lines.join('\n'));
  assert.equal(fs.statSync(path.join(state, 'host.key')).mode & 0o777, 0o600);

  // Running: listed as the owner's machine.
  const host = startHost(['run'], env);
  running.push(host.child);
  const machines = await waitFor('the listing', async () => {
    const list = (await call(origin, 'GET', '/api/machines')).body;
    return list.length === 1 ? list : null;
  }, 30000);
  assert.equal(machines[0].gpu_name, 'RTX 4090');
  assert.equal(machines[0].hourly_rate, 60);
  assert.equal((await call(origin, 'POST', '/api/rentals/start', 'owner', { machine_id: machines[0].id })).status, 403);

  // A renter with a balance rents it and runs a cell in its notebook.
  const order = (await call(origin, 'POST', '/api/payments/create-order', 'renter', { amount: 100 })).body;
  const paid = (await call(origin, 'POST', '/dev/checkout/pay', null, { order_id: order.id })).body;
  assert.equal((await call(origin, 'POST', '/api/payments/verify', 'renter', { ...paid, amount_paid: 100 })).status, 200);
  assert.equal((await call(origin, 'POST', '/api/rentals/start', 'renter', { machine_id: machines[0].id })).status, 200);
  const address = await waitFor('the workspace address', async () => (await call(origin, 'GET', '/api/rentals/active', 'renter')).body?.connection_url, 180000);
  assert.equal(await runInNotebook(address, 'print(6*7)'), '42\n');
  const servers = (await call(origin, 'GET', '/api/linked-servers', 'owner')).body;
  assert.equal(servers.length, 1);
  assert.equal(servers[0].state, 'rented');
  assert.equal(servers[0].name, 'rack-e2e');

  // SIGTERM: nothing listed, the rental ended, no workspace left.
  host.child.kill('SIGTERM');
  assert.deepEqual(await host.exited, { code: 0, signal: null }, host.lines.join('\n'));
  assert.deepEqual((await call(origin, 'GET', '/api/machines')).body, []);
  assert.equal((await call(origin, 'GET', '/api/rentals/active', 'renter')).body, null);
  assert.equal((await call(origin, 'GET', '/api/linked-servers', 'owner')).body[0].state, 'offline');
  assert.ok(await refusesConnections(notebookPort), 'the notebook server still answers');
  assert.ok(await refusesConnections(Number(new URL(address).port)), 'the endpoint still answers');

  // `status` tells what the service left.
  const status = startHost(['status'], env);
  assert.deepEqual(await status.exited, { code: 0, signal: null });
  assert.ok(status.lines.includes('Linked to owner as "rack-e2e" on ' + origin), status.lines.join('\n'));
  assert.ok(status.lines.includes('Listed: no'), status.lines.join('\n'));

  // Unlinked: the key is refused with one log line, however often the service retries.
  assert.equal((await call(origin, 'DELETE', `/api/linked-servers/${servers[0].id}`, 'owner')).status, 200);
  const revoked = startHost(['run'], env);
  running.push(revoked.child);
  await waitFor('the refusal', () => revoked.lines.some((line) => line.startsWith('Not listed')), 20000);
  await new Promise((resolve) => setTimeout(resolve, 12000)); // two retries, at 5 s and 10 s more
  assert.equal(revoked.lines.filter((line) => line.startsWith('Not listed')).length, 1, revoked.lines.join('\n'));
  assert.ok(revoked.lines.find((line) => line.startsWith('Not listed')).includes('revoked'), revoked.lines.join('\n'));
  assert.deepEqual((await call(origin, 'GET', '/api/machines')).body, []);
  revoked.child.kill('SIGTERM');
  assert.deepEqual(await revoked.exited, { code: 0, signal: null });
});

test('a bad configuration ends kestrova-host with status 2 and one line per problem', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-host-conf-'));
  try {
    fs.writeFileSync(path.join(dir, 'host.conf'), 'price = cheap\nrunner = podman\n');
    const run = startHost(['run'], { ...process.env, HOME: dir, KESTROVA_HOST_CONFIG: path.join(dir, 'host.conf') });
    assert.deepEqual(await run.exited, { code: 2, signal: null });
    assert.equal(run.lines.length, 2, run.lines.join('\n'));
    assert.match(run.lines[0], /host\.conf:1: price: /);
    assert.match(run.lines[1], /host\.conf:2: runner: /);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
