// Measures the program and a minimal WebKitGTK window side by side on the same page:
// start → the page's first machine-list request (its script has run to the end), PSS summed
// over the process and its WebKit children, and CPU over an idle period. Prints figures.
import http from 'node:http';
import fs from 'node:fs';
import { spawn, execFileSync } from 'node:child_process';

const [program, minimal, pageDir, idleSeconds = '20'] = process.argv.slice(2);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

const listRequests = [];
const server = http.createServer((req, res) => {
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

async function measure(label, command, args, env) {
  const before = listRequests.length;
  const started = Date.now();
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: 'ignore' });
  let loadedMs = null;
  for (let waited = 0; waited < 60000 && loadedMs === null; waited += 20) {
    if (listRequests.length > before) loadedMs = listRequests[before] - started;
    else await sleep(20);
  }
  await sleep(5000); // let start-up work settle before the idle window
  const pids = tree(child.pid);
  const ticks0 = pids.map(ticksOf);
  await sleep(Number(idleSeconds) * 1000);
  const perProcess = pids.map((pid, i) => (ticksOf(pid) - ticks0[i]) / ticksPerSecond / Number(idleSeconds));
  const result = {
    label,
    loadedMs,
    pssMiB: pssKiB(pids) / 1024,
    cores: perProcess.reduce((a, b) => a + b, 0),
    processes: pids.map((pid, i) => `${nameOf(pid)} ${perProcess[i].toFixed(2)}`).join(', '),
  };
  child.kill('SIGTERM');
  await new Promise((resolve) => child.once('exit', resolve));
  return result;
}

const results = [];
const dataDir = fs.mkdtempSync('/tmp/kestrova-bench-');
for (const acceleration of ['auto', 'off', 'on']) {
  results.push(await measure(`kestrova (acceleration ${acceleration})`, program, [], {
    KESTROVA_SETTINGS_FILE: `${dataDir}/none.json`, KESTROVA_DATA_DIR: dataDir, KESTROVA_BACKEND_URL: backendURL,
    KESTROVA_FIREBASE_CONFIG: JSON.stringify(settings.firebaseConfig), KESTROVA_CHECKOUT_SCRIPT_URL: settings.checkoutScriptURL,
    KESTROVA_AUTH_EMULATOR_URL: settings.authEmulatorURL, KESTROVA_HARDWARE_ACCELERATION: acceleration,
  }));
}
results.push(await measure('minimal WebKitGTK window (defaults)', minimal,
  [`file://${pageDir}/index.html`, JSON.stringify(settings)], { XDG_DATA_HOME: `${dataDir}/minimal`, XDG_CACHE_HOME: `${dataDir}/minimal-cache` }));
server.close();
fs.rmSync(dataDir, { recursive: true, force: true });

console.log(`idle window: ${idleSeconds} s after a 5 s settle; load = start → the page's first machine-list request`);
for (const r of results) {
  console.log(`${r.label.padEnd(38)} load ${r.loadedMs === null ? 'n/a (page made no request)' : `${r.loadedMs} ms`}` +
    `   PSS ${r.pssMiB.toFixed(0)} MiB   CPU ${r.cores.toFixed(2)} cores`);
  console.log(`${''.padEnd(38)} cores per process: ${r.processes}`);
}
