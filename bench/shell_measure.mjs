// Measures the program and a minimal WebKitGTK window side by side on the same page:
// start → the page's first machine-list request (its script has run to the end), PSS summed
// over the process and its WebKit children, and CPU over an idle period with the window
// visible, hidden under another window, and minimised, with the frames per second the
// visible window shows (window-probe, Damage extension). Prints figures.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';

const [program, minimal, probe, pageDir, idleSeconds = '20'] = process.argv.slice(2);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

const listRequests = [];
// The minimal window gets the page over http: its modules do not load from file URLs.
const pageTypes = { '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript', '.css': 'text/css',
  '.woff2': 'font/woff2' };
const server = http.createServer((req, res) => {
  const pageFile = req.url.startsWith('/page/') && path.join(pageDir, path.normalize(decodeURIComponent(req.url.slice(6).split('?')[0])));
  if (pageFile && pageFile.startsWith(pageDir + path.sep) && fs.existsSync(pageFile)) {
    res.writeHead(200, { 'content-type': pageTypes[path.extname(pageFile)] || 'application/octet-stream' });
    res.end(fs.readFileSync(pageFile));
    return;
  }
  if (req.url.startsWith('/api/machines')) listRequests.push(Date.now());
  res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*', 'access-control-allow-headers': '*' });
  res.end(req.method === 'GET' ? '[]' : '{}');
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const backendURL = `http://127.0.0.1:${server.address().port}`;
const settings = {
  backendURL,
  firebaseConfig: { apiKey: 'bench-key', authDomain: 'demo-kestrova.firebaseapp.com', projectId: 'demo-kestrova' },
  paymentKey: '',
  checkoutScriptURL: `${backendURL}/checkout.js`,
  authEmulatorURL: 'http://127.0.0.1:9',
};

function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; ++i) {
    for (const task of safe(() => fs.readdirSync(`/proc/${all[i]}/task`), [])) {
      const children = safe(() => fs.readFileSync(`/proc/${all[i]}/task/${task}/children`, 'utf8'), '');
      all.push(...children.trim().split(/\s+/).filter(Boolean).map(Number));
    }
  }
  return all;
}
function safe(f, fallback) { try { return f(); } catch { return fallback; } }
const pssKiB = (pids) => pids.reduce((sum, p) =>
  sum + Number(safe(() => fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1], 0)), 0);
const ticksOf = (pid) => {
  const stat = safe(() => fs.readFileSync(`/proc/${pid}/stat`, 'utf8'), null);
  if (!stat) return 0;
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]); // utime, stime
};
const nameOf = (pid) => safe(() => fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(), '?');

// Cores per process of `pids` over the idle period.
async function idleCores(pids) {
  const ticks0 = pids.map(ticksOf);
  await sleep(Number(idleSeconds) * 1000);
  return pids.map((pid, i) => (ticksOf(pid) - ticks0[i]) / ticksPerSecond / Number(idleSeconds));
}
const sum = (values) => values.reduce((a, b) => a + b, 0);
const probeRun = (args) => new Promise((resolve) => {
  let out = '';
  const child = spawn(probe, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  child.stdout.on('data', (chunk) => { out += chunk; });
  child.once('exit', (code) => resolve(code === 0 ? out.trim() : null));
});

// Starts a window; resolves to it with start → its first machine-list request (null: none in 60 s).
async function startWindow(command, args, env) {
  const before = listRequests.length;
  const started = Date.now();
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: 'ignore' });
  let loadedMs = null;
  for (let waited = 0; waited < 60000 && loadedMs === null; waited += 20) {
    if (listRequests.length > before) loadedMs = listRequests[before] - started;
    else await sleep(20);
  }
  return { child, loadedMs };
}

async function stopWindow(child) {
  child.kill('SIGTERM');
  await new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.once('exit', resolve)));
}

async function measure(label, command, args, env) {
  const { child, loadedMs } = await startWindow(command, args, env);
  await sleep(5000); // let start-up work settle before the idle window
  const pids = tree(child.pid);
  const pid = String(child.pid);

  const frames = probeRun(['frames', pid, idleSeconds]);
  const visible = await idleCores(pids);
  const fps = await frames;

  const covered = probeRun(['cover', pid, String(Number(idleSeconds) + 3)]);
  await sleep(2000);
  const hidden = sum(await idleCores(pids));
  await covered;
  await sleep(2000);

  // Without a window manager nothing minimises the window; no figure then.
  let minimised = null;
  if ((await probeRun(['minimize', pid])) !== null) {
    await sleep(2000);
    minimised = sum(await idleCores(pids));
  }

  const result = {
    label,
    loadedMs,
    pssMiB: pssKiB(pids) / 1024,
    visible: sum(visible),
    fps,
    hidden,
    minimised,
    processes: pids.map((p, i) => `${nameOf(p)} ${visible[i].toFixed(2)}`).join(', '),
  };
  await stopWindow(child);
  return result;
}

const results = [];
const dataDir = fs.mkdtempSync('/tmp/kestrova-bench-');
const programEnv = (acceleration) => ({
  KESTROVA_SETTINGS_FILE: `${dataDir}/none.json`, KESTROVA_DATA_DIR: dataDir, KESTROVA_BACKEND_URL: backendURL,
  KESTROVA_FIREBASE_CONFIG: JSON.stringify(settings.firebaseConfig), KESTROVA_CHECKOUT_SCRIPT_URL: settings.checkoutScriptURL,
  KESTROVA_AUTH_EMULATOR_URL: settings.authEmulatorURL, KESTROVA_HARDWARE_ACCELERATION: acceleration,
});
const minimalArgs = [`${backendURL}/page/index.html`, JSON.stringify(settings)];
const minimalEnv = { XDG_DATA_HOME: `${dataDir}/minimal`, XDG_CACHE_HOME: `${dataDir}/minimal-cache` };
for (const acceleration of ['auto', 'off', 'on']) {
  results.push(await measure(`kestrova (acceleration ${acceleration})`, program, [], programEnv(acceleration)));
}
results.push(await measure('minimal WebKitGTK window (defaults)', minimal, minimalArgs, minimalEnv));

// LOAD_RUNS=n: n more starts of the program (acceleration auto) and the minimal window, taking
// turns, for the load figure alone; on a machine shared with other work one start says little.
const loadRuns = Number(process.env.LOAD_RUNS || 0);
const loads = { program: [], minimal: [] };
for (let run = 0; run < loadRuns; ++run) {
  for (const [name, command, args, env] of [['program', program, [], programEnv('auto')], ['minimal', minimal, minimalArgs, minimalEnv]]) {
    const { child, loadedMs } = await startWindow(command, args, env);
    await stopWindow(child);
    loads[name].push(loadedMs);
  }
}
server.close();
fs.rmSync(dataDir, { recursive: true, force: true });

console.log(`idle: ${idleSeconds} s per state after a 5 s settle (2 s after hiding or minimising); ` +
  'load = start → the page\'s first machine-list request; CPU in cores, program + WebKit processes');
console.log(`${''.padEnd(38)} ${'load'.padStart(8)} ${'PSS'.padStart(8)} ${'visible'.padStart(8)} ${'fps'.padStart(6)}` +
  ` ${'hidden'.padStart(7)} ${'minimised'.padStart(10)}`);
const figure = (value, digits, width) => (value === null ? 'n/a' : Number(value).toFixed(digits)).padStart(width);
for (const r of results) {
  console.log(`${r.label.padEnd(38)} ${(r.loadedMs === null ? 'n/a' : `${r.loadedMs} ms`).padStart(8)}` +
    ` ${`${r.pssMiB.toFixed(0)} MiB`.padStart(8)} ${figure(r.visible, 2, 8)} ${figure(r.fps, 1, 6)}` +
    ` ${figure(r.hidden, 2, 7)} ${figure(r.minimised, 2, 10)}`);
  console.log(`${''.padEnd(38)} visible, cores per process: ${r.processes}`);
}
if (loadRuns > 0) {
  const median = (values) => {
    const sorted = values.filter((v) => v !== null).sort((a, b) => a - b);
    return sorted.length ? sorted[Math.floor((sorted.length - 1) / 2)] : null;
  };
  const [programMs, minimalMs] = [median(loads.program), median(loads.minimal)];
  console.log(`load over ${loadRuns} more starts each, in turns (ms): kestrova (auto) ${loads.program.join(' ')}; ` +
    `minimal ${loads.minimal.join(' ')}`);
  console.log(`median: kestrova (auto) ${programMs} ms, minimal ${minimalMs} ms, ` +
    `ratio ${programMs && minimalMs ? (programMs / minimalMs).toFixed(2) : 'n/a'}`);
}
