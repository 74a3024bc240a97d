// Shared fixture for the page suites: the assembled page served with the program's own
// Content-Security-Policy and its settings defined before any page script (as the shell does), the
// dev backend, the identity emulator (started by the test command), headless Chromium, and per page
// a scripted stand-in for the shell's bridge and window commands. A test fails on any policy
// violation it does not take itself (Suite.takeViolations).
'use strict';
const { afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { chromium } = require('playwright-core');

const pageDir = requiredEnv('KESTROVA_PAGE_DIR');
const serverBinary = requiredEnv('KESTROVA_SERVER');
const pagePolicyBinary = requiredEnv('KESTROVA_PAGE_POLICY');
const emulatorHost = requiredEnv('KESTROVA_TEST_AUTH_EMULATOR');
const artifactDir = process.env.KESTROVA_TEST_ARTIFACTS || path.join(os.tmpdir(), 'kestrova-page-artifacts');
const projectId = 'demo-kestrova';
const apiKey = 'demo-key';

const chromiumFlags = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} must be set (run the suite through ctest)`);
  return value;
}

const contentTypes = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.woff2': 'font/woff2' };

// The policy the program serves its page with for these settings, from the program's own code. The
// program always has a checkout address: without one here, its default stands in.
const policies = new Map();
function pagePolicy(settings) {
  const file = JSON.stringify({ backendURL: settings.backendURL, authEmulatorURL: settings.authEmulatorURL,
    ...(settings.checkoutScriptURL ? { checkoutScriptURL: settings.checkoutScriptURL } : {}) });
  if (!policies.has(file)) policies.set(file, execFileSync(pagePolicyBinary, [file], { encoding: 'utf8' }).trim());
  return policies.get(file);
}

// Serves the page folder, every file with the policy for the current settings, as the shell does.
async function startPageServer() {
  const state = { settings: null };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://page');
    if (url.pathname === '/workspace') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!DOCTYPE html><title>workspace</title><p>workspace</p>');
      return;
    }
    const relative = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname.slice(1));
    const file = path.resolve(pageDir, relative);
    if (!file.startsWith(path.resolve(pageDir) + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': contentTypes[path.extname(file)] || 'application/octet-stream',
      'Content-Security-Policy': pagePolicy(state.settings) });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, state, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Signs the payment service's webhook events the suites deliver (deliverWebhook).
const webhookSecret = 'page-suite-webhook-secret';

// The suites register machines without an agent to poll for them: their hosts must not fall
// silent while a case runs.
async function startServer(allowOrigin) {
  const dbDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-page-db-'));
  const child = spawn(serverBinary, ['--listen', '127.0.0.1:0', '--db', path.join(dbDir, 'market.db'),
    '--project-id', projectId, '--allow-origin', allowOrigin, '--test-checkout', '--host-silence-limit', '3600',
    '--payment-webhook-secret', webhookSecret],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error('dev backend did not start: ' + seen)), 20000);
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = seen.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (match) { clearTimeout(timer); resolve(match[1]); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`dev backend exited ${code}: ${seen}`)); });
  });
  child.stdout.resume();
  const close = async () => {
    if (child.exitCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    }
    fs.rmSync(dbDir, { recursive: true, force: true });
  };
  return { url, close };
}

// Runs inside each page before its own scripts, as the shell's page script does: the settings,
// deep-frozen and not replaceable.
function defineSettings(settings) {
  const freeze = (value) => {
    if (value && typeof value === 'object') {
      Object.values(value).forEach(freeze);
      Object.freeze(value);
    }
    return value;
  };
  Object.defineProperty(window, 'KESTROVA_SETTINGS', { value: freeze(settings), enumerable: true });
}

// Runs inside each page before its own scripts: every policy violation goes to the suite.
function reportViolations() {
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__kestrovaViolation({ directive: event.effectiveDirective, blocked: event.blockedURI, sample: event.sample });
  });
}

// Runs inside each page before its own scripts: the bridge stand-in records calls and answers
// from a script the test can change; interval timers are tracked so tests can count live ones.
function bridgeStandIn({ withBridge, answers, softwareRendered }) {
  const bridge = { calls: [], answers };
  window.__bridge = bridge;
  const call = (op, args) => {
    bridge.calls.push({ op, args });
    const answer = bridge.answers[op];
    if (answer && answer.reject) return Promise.reject(new Error(answer.reject));
    if (answer && answer.pending) return new Promise(() => {});
    if (answer && answer.echo) return Promise.resolve(args[0]);
    return Promise.resolve(answer ? answer.value : undefined);
  };
  if (withBridge) {
    window.App = {};
    for (const op of ['CheckHostState', 'IsRented', 'StartHosting', 'StopHosting', 'HostActivity', 'IsPaused',
      'PauseForOwner', 'SetPauseForOwner', 'StartsWithComputer', 'SetStartsWithComputer']) {
      window.App[op] = (...args) => call(op, args);
    }
    window.KestrovaWindow = {
      softwareRendered,
      minimize: () => { bridge.calls.push({ op: 'minimize', args: [] }); },
      toggleMaximize: () => { bridge.calls.push({ op: 'toggleMaximize', args: [] }); },
      quit: () => { bridge.calls.push({ op: 'quit', args: [] }); },
      workspaceEnded: () => { bridge.calls.push({ op: 'workspaceEnded', args: [] }); },
    };
  }
  // What the page's scheduler repeats, as name/period; the list's and the background's own pace
  // are left out.
  window.__activeIntervals = async () => (await import('/modules/main.mjs')).modules.scheduler.scheduler.repeatingTasks()
    .filter(({ name }) => name !== 'machineList' && name !== 'backgroundFrame')
    .map(({ name, everyMs }) => `${name}/${everyMs}`).sort();
}

const defaultAnswers = {
  CheckHostState: { value: 'not_hosting' },
  IsRented: { value: false },
  StartHosting: { value: '✅ Hosting Started! Hardware: Stand-in RTX 4090' },
  StopHosting: { value: '🛑 Hosting stopped successfully. Machine removed from marketplace.' },
  HostActivity: { value: [] },
  IsPaused: { value: false },
  PauseForOwner: { value: true },
  SetPauseForOwner: { echo: true },
  StartsWithComputer: { value: false },
  SetStartsWithComputer: { value: '' },
};

// Records alert/prompt/confirm boxes in order; prompts are answered from a queue (null cancels).
function dialogRecorder(page, events) {
  const recorder = { seen: [], answers: [] };
  page.on('dialog', async (dialog) => {
    const entry = { type: dialog.type(), message: dialog.message(), defaultValue: dialog.defaultValue() };
    recorder.seen.push(entry);
    events.push('dialog:' + entry.message);
    if (dialog.type() !== 'prompt' && dialog.type() !== 'confirm') return dialog.accept();
    // A prompt takes the next answer (null: cancel); a question is accepted unless the answer is false.
    const answer = recorder.answers.shift();
    if (dialog.type() === 'confirm') return answer === false ? dialog.dismiss() : dialog.accept();
    return answer === null || answer === undefined ? dialog.dismiss() : dialog.accept(answer);
  });
  recorder.messages = () => recorder.seen.map((d) => d.message);
  recorder.waitFor = (message, timeout = 10000) =>
    waitUntil(() => recorder.messages().includes(message), timeout, `dialog "${message}"; saw ${JSON.stringify(recorder.messages())}`);
  return recorder;
}

async function waitUntil(check, timeout, what) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

let accountCounter = 0;
function uniqueEmail(prefix = 'user') {
  accountCounter += 1;
  return `${prefix}-${process.pid}-${Date.now()}-${accountCounter}@example.com`;
}

async function emulatorCall(method, body) {
  const response = await fetch(`http://${emulatorHost}/identitytoolkit.googleapis.com/v1/accounts:${method}?key=${apiKey}`,
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const reply = await response.json();
  assert.ok(response.ok, `emulator ${method}: ${JSON.stringify(reply)}`);
  return reply;
}

// Creates an account directly at the emulator; returns its uid, email, password and a token.
async function createAccount({ displayName, prefix } = {}) {
  const email = uniqueEmail(prefix);
  const password = 'secret-pass-1';
  const created = await emulatorCall('signUp', { email, password, returnSecureToken: true });
  if (displayName) await emulatorCall('update', { idToken: created.idToken, displayName, returnSecureToken: true });
  return { uid: created.localId, email, password, idToken: created.idToken };
}

async function startSuite() {
  const pageServer = await startPageServer();
  const backend = await startServer(pageServer.origin);
  pageServer.state.settings = settingsFor(backend.url);
  // Playwright gives the browser a fresh temporary profile of its own.
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: chromiumFlags });
  fs.mkdirSync(artifactDir, { recursive: true });
  const suite = new Suite(pageServer, backend, browser);
  suites.push(suite);
  return suite;
}

const suites = [];
afterEach(() => {
  const violations = suites.flatMap((suite) => suite.takeViolations());
  assert.deepEqual(violations, [], 'the page broke its Content-Security-Policy');
});

function settingsFor(backendURL) {
  return {
    backendURL,
    firebaseConfig: { apiKey, authDomain: `${projectId}.firebaseapp.com`, projectId, storageBucket: '',
      messagingSenderId: '', appId: 'demo' },
    paymentKey: 'rzp_test_pagesuite0000000',
    checkoutScriptURL: `${backendURL}/dev/checkout.js`,
    authEmulatorURL: `http://${emulatorHost}`,
  };
}

class Suite {
  constructor(pageServer, backend, browser) {
    this.pageServer = pageServer;
    this.backend = backend;
    this.machineTokens = new Map();
    this.browser = browser;
    this.contexts = [];
    this.violations = [];
  }

  // The policy violations seen since the last call; a test takes those it causes on purpose.
  takeViolations() {
    return this.violations.splice(0);
  }

  get origin() { return this.pageServer.origin; }
  get backendURL() { return this.backend.url; }
  get settings() { return this.pageServer.state.settings; }
  set settings(value) { this.pageServer.state.settings = value; }

  // A fresh browser profile (empty storage) per call, so sign-ins do not leak between tests.
  // `clock`: a start time for Playwright's controllable clock, installed before the page's scripts.
  // beforeLoad(page) runs before the page loads (init scripts, emulated media).
  async openPage({ withBridge = true, answers = {}, routes = [], clock, softwareRendered = false, beforeLoad } = {}) {
    const context = await this.browser.newContext({ viewport: { width: 1280, height: 800 } });
    this.contexts.push(context);
    await context.exposeFunction('__kestrovaViolation', (violation) => { this.violations.push(violation); });
    await context.addInitScript(reportViolations);
    await context.addInitScript(defineSettings, this.settings);
    if (clock !== undefined) await context.clock.install({ time: clock });
    const page = await context.newPage();
    const events = [];
    const dialogs = dialogRecorder(page, events);
    const requests = [];
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (url.origin === this.backendURL) {
        requests.push(`${request.method()} ${url.pathname}`);
        events.push(`request:${request.method()} ${url.pathname}`);
      }
    });
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await page.addInitScript(bridgeStandIn, { withBridge, answers: { ...defaultAnswers, ...answers }, softwareRendered });
    for (const [pattern, handler] of routes) await page.route(pattern, handler);
    await beforeLoad?.(page);
    const response = await page.goto(this.origin + '/');
    return { page, context, dialogs, requests, events, pageErrors, policy: response.headers()['content-security-policy'] };
  }

  async screenshot(page, name) {
    await page.screenshot({ path: path.join(artifactDir, `${name}.png`) });
  }

  async backendPost(pathName, body, headers = {}) {
    const response = await fetch(this.backendURL + pathName, {
      method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body) });
    return response.json();
  }

  // Delivers a payment service event to the backend's webhook, signed as the service signs it.
  async deliverWebhook(event, eventId) {
    const body = JSON.stringify(event);
    const signature = require('node:crypto').createHmac('sha256', webhookSecret).update(body).digest('hex');
    const response = await fetch(this.backendURL + '/api/payments/webhook', {
      method: 'POST', body,
      headers: { 'Content-Type': 'application/json', 'X-Razorpay-Signature': signature, 'X-Razorpay-Event-Id': eventId } });
    return response.status;
  }

  // Credits an account the way a completed test-mode checkout does: order, pay, verify.
  async fund(account, rupees) {
    const auth = { Authorization: 'Bearer ' + account.idToken };
    const order = await this.backendPost('/api/payments/create-order', { amount: rupees }, auth);
    const payment = await this.backendPost('/dev/checkout/pay', { order_id: order.id });
    const verified = await this.backendPost('/api/payments/verify', { ...payment, amount_paid: rupees }, auth);
    assert.ok(verified.success, `fund: ${JSON.stringify({ order, payment, verified })}`);
  }

  // Lists a machine as a host's agent does; its machine token is kept for the agent's later requests.
  async registerMachine({ hostId = 'host-fixture', gpuName, vramGb = 24, hourlyRate = 40 }) {
    const reply = await this.backendPost('/api/machines/register',
      { host_id: hostId, gpu_name: gpuName, vram_gb: vramGb, hourly_rate: hourlyRate });
    assert.ok(reply.machine_id && reply.machine_token, `register: ${JSON.stringify(reply)}`);
    this.machineTokens.set(reply.machine_id, reply.machine_token);
    return reply.machine_id;
  }

  agentAuth(machineId) { return { Authorization: 'Bearer ' + this.machineTokens.get(machineId) }; }

  async removeMachine(machineId) {
    await fetch(`${this.backendURL}/api/machines/${encodeURIComponent(machineId)}`,
      { method: 'DELETE', headers: this.agentAuth(machineId) });
  }

  // The host's agent reporting its workspace address for the machine's running rental.
  async reportAddress(machineId, url) {
    const reply = await this.backendPost('/api/machines/set-url', { machine_id: machineId, url }, this.agentAuth(machineId));
    assert.ok(reply.success, `set-url: ${JSON.stringify(reply)}`);
  }

  async close() {
    for (const context of this.contexts) await context.close().catch(() => {});
    await this.browser.close().catch(() => {});
    await this.backend.close();
    await this.pageServer.close();
  }
}

// Signs an existing account in through the page's own SDK and waits for the signed-in header.
async function signIn(page, account) {
  await page.evaluate(([email, password]) => firebase.auth().signInWithEmailAndPassword(email, password),
    [account.email, account.password]);
  await page.locator('#loggedInNav').waitFor({ state: 'visible' });
}

async function signOut(page) {
  await page.evaluate(() => firebase.auth().signOut());
  await page.locator('#loggedOutNav').waitFor({ state: 'visible' });
}

function bridgeCalls(page, op) {
  return page.evaluate((name) => window.__bridge.calls.filter((c) => !name || c.op === name), op);
}

function setBridgeAnswers(page, answers) {
  return page.evaluate((update) => Object.assign(window.__bridge.answers, update), answers);
}

// Calls an export of one of the page's modules: the instance the page itself runs, reached through
// the assembled entry's `modules`.
function callPage(page, module, name, ...args) {
  return page.evaluate(async ([file, exported, values]) => (await import('/modules/main.mjs')).modules[file][exported](...values),
    [module, name, args]);
}

// Reads one member of the page's state.
function pageState(page, key) {
  return page.evaluate(async (member) => (await import('/modules/main.mjs')).modules.state.state.get()[member], key);
}

module.exports = { startSuite, createAccount, signIn, signOut, bridgeCalls, setBridgeAnswers, callPage, pageState, waitUntil,
  settingsFor };
