// Starts the real program under WebKitWebDriver and hands back the session and the process; used by
// the window suites (tests/shell) and the end-to-end rental (tests/e2e).
import { Builder } from 'selenium-webdriver';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { standInCalls, standInState } from './stand_ins.mjs';
import { forward } from './socket_forward.mjs';

const forwardProgram = path.join(path.dirname(fileURLToPath(import.meta.url)), 'socket_forward.mjs');

export const programPath = process.env.KESTROVA_PROGRAM;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// `intervalMs`: the pause between looks, short where the moment itself is measured.
export async function waitFor(what, condition, timeoutMs = 15000, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(intervalMs);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function childrenOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

// Gone, or a zombie its parent has not reaped yet: either way the program has ended.
export function processEnded(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

const authtoken = 'ngrokTokenNeverShown_0123456789abcdefghijklmnopq';

// Starts WebKitWebDriver on `port` (in the network namespace `namespace`, if named) and resolves
// with the process, the driver's address for this process and a close for what joins the two. In
// a namespace the driver listens on the namespace's loopback, reached through a socket file in
// `dataDir` and a forward each side of it.
async function startDriver({ port, env, namespace, dataDir }) {
  // `ip netns exec` execs the command: the process is the driver itself, the program its child.
  const inNamespace = (args) => (namespace ? ['ip', 'netns', 'exec', namespace, ...args] : args);
  const [command, ...args] = inNamespace(['WebKitWebDriver', `--port=${port}`, '--host=127.0.0.1']);
  const driverProcess = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  if (!namespace) return { driverProcess, origin: `http://127.0.0.1:${port}`, closeForwards: () => {} };

  const socket = path.join(dataDir, 'driver.sock');
  const [forwardCommand, ...forwardArgs] = inNamespace([process.execPath, forwardProgram, `unix:${socket}`, `127.0.0.1:${port}`]);
  const inside = spawn(forwardCommand, forwardArgs, { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    inside.stdout.once('data', resolve);
    inside.once('exit', (code) => reject(new Error(`the driver's forward in ${namespace} ended with ${code}`)));
  });
  const outside = await forward('127.0.0.1:0', `unix:${socket}`);
  return {
    driverProcess,
    origin: `http://127.0.0.1:${outside.address().port}`,
    closeForwards: () => { outside.close(); inside.kill('SIGTERM'); },
  };
}

// env: extra settings for the program (KESTROVA_* variables; null: unset). dataDir: its web storage.
// standIns: the stand-in programs' environment (standInState); by default one GPU with a
// recognisable name, and a docker that notes the authtoken should it leak into its environment.
// namespace: the network namespace the driver and the program run in; none: this process's.
export async function launchProgram({ backend, dataDir, env = {}, standIns, namespace }) {
  const port = await freePort();
  const standInFolder = path.join(dataDir, 'stand-ins');
  const driverEnv = {
    ...process.env,
    ...(standIns || standInState(standInFolder, { gpuName: 'Test GPU 24GB', gpuMemory: 24576, secret: authtoken })),
    KESTROVA_AUTOMATION: '1',
    KESTROVA_SETTINGS_FILE: path.join(dataDir, 'no-settings.json'),
    KESTROVA_BACKEND_URL: backend.origin,
    KESTROVA_NGROK_AUTHTOKEN: authtoken,
    KESTROVA_DATA_DIR: dataDir,
    KESTROVA_TUNNEL: 'local', // a rental's endpoint listens on loopback instead of calling out
    ...env,
  };
  // null in `env` leaves a variable out, e.g. the backend's address for a first start.
  for (const [name, value] of Object.entries(driverEnv)) if (value === null) delete driverEnv[name];
  const { driverProcess, origin, closeForwards } = await startDriver({ port, env: driverEnv, namespace, dataDir });
  let stderr = '';
  driverProcess.stderr.on('data', (chunk) => { stderr += chunk; });
  driverProcess.stdout.on('data', () => {});
  // Asked end to end, so that a forward in between cannot stand in for the driver.
  await waitFor('WebKitWebDriver', () => fetch(`${origin}/status`).then((reply) => reply.ok, () => false));

  const capabilities = {
    browserName: 'kestrova',
    'webkitgtk:browserOptions': { binary: programPath, args: [] },
  };
  const driver = await new Builder().usingServer(origin).withCapabilities(capabilities).build();
  const pid = await waitFor('the program process', () => childrenOf(driverProcess.pid)[0]);
  await waitFor('the page', async () => (await driver.executeScript('return document.readyState')) === 'complete');

  return {
    driver,
    pid,
    stderr: () => stderr,
    // The docker command lines run, one per line; "secret in the environment" where one leaked.
    dockerLog: () => standInCalls(driverEnv.KESTROVA_STAND_IN_STATE).filter((call) => call.program !== 'nvidia-smi')
      .map((call) => `${call.program === 'docker' ? call.args.join(' ') : call.program}\n`).join(''),
    // Runs an async page expression; resolves to {ok, value} or {ok: false, error}.
    call: (expression) => driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       Promise.resolve().then(() => ${expression}).then(
         (value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error && error.message || error) }));`),
    waitForExit: (timeoutMs = 20000) => waitFor('the program to end', () => processEnded(pid), timeoutMs),
    async close() {
      if (!processEnded(pid)) await driver.quit().catch(() => {});
      await waitFor('the program to end', () => processEnded(pid), 20000).catch(() => process.kill(pid, 'SIGKILL'));
      driverProcess.kill('SIGTERM');
      await new Promise((resolve) => (driverProcess.exitCode !== null ? resolve() : driverProcess.once('exit', resolve)));
      closeForwards();
    },
  };
}

export function tempDir(name) {
  return fs.mkdtempSync(path.join(process.env.KESTROVA_TEST_TMP || '/tmp', `kestrova-${name}-`));
}

export function screenshot(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('import', ['-window', 'root', file]);
}
