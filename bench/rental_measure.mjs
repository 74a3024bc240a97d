// Measures rentals between two program windows (see bench/rental.sh) and prints the figures.
// usage: node rental_measure.mjs RENTALS PULL_SECONDS IDLE_SECONDS RUN_SECONDS   (KESTROVA_PROGRAM,
// KESTROVA_SERVER and KESTROVA_TEST_AUTH_EMULATOR set)
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, until } from 'selenium-webdriver';
import { launchProgram, freePort, sleep, tempDir, waitFor } from '../tests/support/program.mjs';
import { standInCalls, standInState } from '../tests/support/stand_ins.mjs';
import {
  startBackend, Window, processesMentioning, processesWith, runCellInWorkspace,
} from '../tests/support/marketplace_walk.mjs';
import { watchHost } from './host_watch.mjs';
import { cpuUse, residentKiB, withDescendants } from './process_use.mjs';

const [rentals, pullSeconds, idleSeconds, runSeconds] = process.argv.slice(2).map(Number);
const emulator = process.env.KESTROVA_TEST_AUTH_EMULATOR;
// WAITING=0: the host's polls and the renter's panel are answered at once, as by a backend that
// does not wait (the 3 s and 2 s rhythms alone); WAITING=1: they wait. Unset: the local runner's
// rentals are measured both ways, the other runners' with waiting.
const waiting = process.env.WAITING !== '0';
const localWays = process.env.WAITING === undefined ? [true, false] : [waiting];

function settings(backend, runner, spare) {
  return {
    KESTROVA_WORKSPACE_RUNNER: runner,
    KESTROVA_WARM_WORKSPACE: spare ? '1' : '0',
    KESTROVA_AUTH_EMULATOR_URL: `http://${emulator}`,
    KESTROVA_FIREBASE_CONFIG: JSON.stringify({ apiKey: 'demo-key', authDomain: 'demo-kestrova.firebaseapp.com',
      projectId: 'demo-kestrova', storageBucket: '', messagingSenderId: '', appId: 'demo' }),
    KESTROVA_PAYMENT_KEY: 'rzp_test_kestrovadev01',
    KESTROVA_CHECKOUT_SCRIPT_URL: `${backend.origin}/dev/checkout.js`,
  };
}

// A host listing its machine and a funded renter, each in a window of its own. `spare`: whether
// the host keeps a spare workspace waiting; `notebookPort`: where the relay sends the traffic.
async function market(name, runner, { spare, standIns, notebookPort, extraEnv = {}, waits = waiting }) {
  const dir = tempDir(`bench-${name}`);
  const backend = await startBackend(process.env.KESTROVA_SERVER, dir);
  const env = { ...settings(backend, runner, spare), KESTROVA_RELAY_TARGET: `http://127.0.0.1:${notebookPort}`, ...extraEnv };
  const hostWatch = await watchHost(backend.origin, { waiting: waits });
  const renterPath = await watchHost(backend.origin, { waiting: waits });
  const dataDirs = {};
  const open = async (who, extra = {}) => {
    dataDirs[who] = fs.mkdtempSync(path.join(dir, `${who}-`));
    return new Window(await launchProgram({ backend, dataDir: dataDirs[who], env: { ...env, ...extra }, standIns }), who);
  };
  const host = await open('host', { KESTROVA_BACKEND_URL: hostWatch.origin });
  const stamp = `${Date.now()}${Math.floor(Math.random() * 1000)}`;
  await host.signUp('Bench Host', `host${stamp}@example.com`);
  await host.click('Start Hosting My GPU');
  await host.answerPrompt('60');
  await host.acceptAlert();
  // The development checkout pays at the origin it came from, which must be the page's backend.
  const renter = await open('renter', {
    KESTROVA_BACKEND_URL: renterPath.origin, KESTROVA_CHECKOUT_SCRIPT_URL: `${renterPath.origin}/dev/checkout.js` });
  await renter.signUp('Bench Renter', `renter${stamp}@example.com`);
  await renter.press(renter.find('button[title="Add Funds"]'));
  await renter.answerPrompt('2000');
  await renter.driver.wait(until.elementLocated(By.css('#devCheckoutPay')), 20000);
  await renter.press(renter.find('#devCheckoutPay'));
  await renter.acceptAlert();
  const token = await renter.token();
  return {
    backend, host, renter, token, notebookPort,
    workspaces: path.join(dataDirs.host, 'workspaces'),
    activityLog: path.join(dataDirs.host, 'activity.log'),
    hostWatch,
    async close() {
      await host.program.close();
      await renter.program.close();
      hostWatch.close();
      renterPath.close();
      backend.stop();
    },
  };
}

// The host's own word that its spare answers on loopback.
async function spareReady({ activityLog }) {
  await waitFor('the spare workspace', () => fs.existsSync(activityLog)
    && fs.readFileSync(activityLog, 'utf8').split('\n').some((line) => {
      const [, kind, text] = line.split('\t');
      return kind === 'workspace' && text.startsWith('Spare workspace ready');
    }), 600000);
}

// The host asks the marketplace about its machine every 3 s; a renter arrives at any point of
// that cycle, not always at the same one after the market's set-up.
const hostPollMs = 3000;

// "Rent Now" on the first card and its dialog's confirm; resolves with the moment "Rent Now" was
// pressed.
async function rentNow({ renter }) {
  await sleep(Math.random() * hostPollMs);
  const button = await waitFor('a card to rent', async () => (await renter.driver.findElements(
    By.xpath("//*[@id='live-marketplace']//button[normalize-space()='Rent Now']")))[0], 20000);
  await renter.press(button);
  const at = Date.now();
  await renter.confirmRent();
  return at;
}

// The page notes the moment its panel first shows ready; read with panelReadyAt. Noted as the text
// lands, before it is painted, and not when a look at the window happens to come.
const notePanelReady = `
  const panel = document.getElementById('activeRentalWorkspace');
  window.benchPanelReadyAt = null;
  const look = () => {
    if (window.benchPanelReadyAt === null && panel.textContent.startsWith('✅') && panel.getClientRects().length)
      window.benchPanelReadyAt = Date.now();
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`;

const panelReadyAt = ({ renter }) => waitFor('the panel showing ready',
  () => renter.driver.executeScript('return window.benchPanelReadyAt'), 600000);

// The address is reported once the workspace is ready: the notebook answers through the relay.
async function reportedAddress({ backend, token }) {
  return waitFor('the workspace address', async () => {
    const rental = await backend.get('/api/rentals/active', token);
    return rental && rental.connection_url ? new URL(rental.connection_url) : null;
  }, 600000);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const summary = (values) =>
  `median ${median(values)} ms, worst ${Math.max(...values)} ms  (each: ${values.join(', ')})`;
const bothWays = { true: 'with the spare', false: 'without the spare' };

// Runs `rental(spare, i)` `rentals` times with the spare and as often without, alternating, so
// that other work on the machine weighs on both alike; each rental's figures go into its side's
// lists. `rental` resolves with {figure name: milliseconds} and whether the spare was taken.
async function bothSides(rental) {
  const sides = { true: { taken: 0 }, false: { taken: 0 } };
  for (let i = 0; i < rentals; ++i) {
    for (const spare of [true, false]) {
      const { taken, ...figures } = await rental(spare, i);
      for (const [name, ms] of Object.entries(figures)) (sides[spare][name] ||= []).push(ms);
      if (taken) ++sides[spare].taken;
      console.log(`  rental ${i + 1} ${bothWays[spare]}: ${Object.values(figures).join(' / ')} ms`);
    }
  }
  return sides;
}

const hostHears = (waits) => `Rent Now → the host's ${waits ? 'waiting request answers' : 'next poll sees'} the rental`;
const hostsOwn = "the host's own part: it sees the rental → its address report taken";

function printSides(sides, names) {
  for (const [name, what] of Object.entries(names)) {
    console.log(`  ${what}`);
    for (const spare of [true, false]) console.log(`    ${bothWays[spare]}: ${summary(sides[spare][name])}`);
  }
  console.log(`  the rental took the waiting spare: ${sides.true.taken} of ${rentals}`);
}

// The local runner's notebook servers: their process ids, in order.
const notebookServers = ({ workspaces }) => processesMentioning(workspaces).map(({ pid }) => pid).sort((a, b) => a - b);

// Each rental in a market of its own: the development backend keeps a machine's last address
// across rentals, which would hand a second renter the first one's closed address. `waits`: whether
// the backend's waiting requests wait.
const localRental = (waits) => async (spare, i) => {
  const m = await market(`local-${spare ? 'spare' : 'cold'}-${i}`, 'local', { spare, notebookPort: await freePort(), waits });
  try {
    if (spare) await spareReady(m);
    const waiting = notebookServers(m);
    if (!spare && waiting.length) throw new Error('a notebook server waits with the spare off');
    await m.renter.driver.executeScript(notePanelReady);
    const at = await rentNow(m);
    const address = await reportedAddress(m);
    // The address counts as reported when the backend took the host's report.
    const figures = { address: m.hostWatch.reportedAt() - at, panel: (await panelReadyAt(m)) - at,
      poll: m.hostWatch.rentedSeenAt() - at, own: m.hostWatch.ownMs() };
    // Taken: the server that answers is the one that was waiting, and no other was started.
    figures.taken = spare && waiting.length > 0 && notebookServers(m).join() === waiting.join();
    const token = address.searchParams.get('token');
    await waitFor('the notebook answering', async () =>
      (await fetch(`${address.origin}/api/status?token=${token}`).then((r) => r.status, () => 0)) === 200, 60000);
    figures.answering = Date.now() - at;
    await runCellInWorkspace(m.renter, { whileOpen: async () => { figures.cell = Date.now() - at; } });
    return figures;
  } finally {
    await m.close();
    await waitFor('the notebook server to end', () => processesWith(m.workspaces).length === 0, 30000);
  }
};

// The local runner's spare while it waits: the idle notebook server and its children.
async function waitingSpare() {
  const m = await market('local-idle', 'local', { spare: true, notebookPort: await freePort() });
  try {
    await spareReady(m);
    const servers = notebookServers(m);
    const { share, seconds } = await cpuUse(servers, idleSeconds);
    const processes = withDescendants(servers);
    return { processes: processes.length, kib: residentKiB(processes), share, seconds };
  } finally {
    await m.close();
  }
}

// What each stand-in container leaves out: a notebook on the relay's target, with the token the
// agent gave its `docker run`, from the moment the run succeeds until the container is stopped.
function containerNotebooks(state, port) {
  const script = path.join(path.dirname(fileURLToPath(import.meta.url)), '../tests/support/fixtures/notebook_standin.js');
  const container = path.join(state, 'container');
  const end = (child) => new Promise((resolve) => {
    if (child.exitCode !== null) return resolve();
    child.once('exit', resolve);
    child.kill('SIGTERM');
  });
  let running = null; // {token, child}
  let stopping = false;
  const readToken = () => {
    try { return fs.readFileSync(container, 'utf8'); } catch { return null; } // stopped meanwhile
  };
  const watch = (async () => {
    while (!stopping) {
      const token = readToken();
      if (token !== '') { // empty: being written
        // The port is free again only once the last container's notebook has gone.
        if (running && running.token !== token) running = await end(running.child).then(() => null);
        if (token && !running) running = { token, child: spawn('node', [script, token, '60000', String(port)], { stdio: 'ignore' }) };
      }
      await sleep(50);
    }
    if (running) await end(running.child);
  })();
  return async () => { stopping = true; await watch; };
}

// A market whose host runs the stand-in docker; its image download takes `pullSeconds`, a pull
// fails unless `pullWorks`, and a container takes `runSeconds` to start.
async function dockerMarket(name, { spare, pullSeconds = 0, pullWorks = true, runSeconds = 0 }) {
  const state = tempDir(`bench-${name}-stand-ins`);
  const standIns = standInState(state, { gpuName: 'Bench GPU', gpuMemory: 24576 });
  if (pullSeconds) fs.writeFileSync(path.join(state, 'docker-pull.sleep'), `${pullSeconds}\n`);
  if (runSeconds) fs.writeFileSync(path.join(state, 'docker-run.sleep'), `${runSeconds}\n`);
  if (!pullWorks) fs.writeFileSync(path.join(state, 'docker-pull.exit'), '1\n');
  const notebookPort = await freePort();
  const stopNotebooks = containerNotebooks(state, notebookPort);
  const m = await market(name, 'docker', { spare, standIns, notebookPort }).catch(async (error) => {
    await stopNotebooks();
    throw error;
  });
  return { ...m, state, async close() { await m.close(); await stopNotebooks(); } };
}

// A rental with the docker runner, its image downloaded at once and its container started in
// `runSeconds`.
async function dockerRental(spare, i) {
  const m = await dockerMarket(`docker-${spare ? 'spare' : 'cold'}-${i}`, { spare, runSeconds });
  try {
    if (spare) await spareReady(m);
    const at = await rentNow(m);
    await reportedAddress(m);
    const address = m.hostWatch.reportedAt() - at;
    const poll = m.hostWatch.rentedSeenAt() - at;
    const own = m.hostWatch.ownMs();
    const runs = standInCalls(m.state).filter((call) => call.program === 'docker' && call.args[0] === 'run');
    if (!spare && runs.some((run) => run.at < at)) throw new Error('a container ran with the spare off');
    // Taken: the rental ran no container of its own.
    return { address, poll, own, taken: spare && !runs.some((run) => run.at >= at) };
  } finally {
    await m.close();
  }
}

// The first rental with the docker runner, no spare and a slow image download, with and without
// the pull while hosting.
async function firstDockerRental(pullWorks) {
  const m = await dockerMarket(pullWorks ? 'pull' : 'nopull', { spare: false, pullSeconds, pullWorks });
  try {
    // The renter arrives after the download would have finished.
    await waitFor('the pre-pull', () => !pullWorks || fs.existsSync(path.join(m.state, 'image-present')), 600000);
    const at = await rentNow(m);
    await reportedAddress(m);
    return m.hostWatch.reportedAt() - at;
  } finally {
    await m.close();
  }
}

// A rental with the machine's real engine (ENGINE, e.g. podman) and the workspace image of
// scripts/workspace-image.sh; the container publishes the notebook on 127.0.0.1:8888.
const engineEnv = { KESTROVA_CONTAINER_ENGINE: process.env.ENGINE, KESTROVA_CONTAINER_GPUS: 'none' };
async function engineRental(spare, i) {
  const m = await market(`engine-${spare ? 'spare' : 'cold'}-${i}`, 'docker', { spare, notebookPort: 8888, extraEnv: engineEnv });
  try {
    if (spare) await spareReady(m);
    const waiting = containerID();
    const at = await rentNow(m);
    await reportedAddress(m);
    const address = m.hostWatch.reportedAt() - at;
    // Taken: the rental is served by the container that waited.
    return { address, poll: m.hostWatch.rentedSeenAt() - at, own: m.hostWatch.ownMs(), taken: spare && waiting !== '' && containerID() === waiting };
  } finally {
    await m.close();
    await waitFor('the workspace container to go', () => !containerRuns(), 60000);
  }
}

function engineOutput(args) {
  const run = spawnSync(process.env.ENGINE, args, { encoding: 'utf8' });
  return run.status === 0 ? run.stdout.trim() : '';
}
const containerID = () => engineOutput(['ps', '--filter', 'name=^gpu_workspace$', '--format', '{{.ID}}']);
const containerRuns = () => containerID() !== '';

// The waiting spare container's memory as its control group counts it.
async function waitingSpareContainer() {
  const m = await market('engine-idle', 'docker', { spare: true, notebookPort: 8888, extraEnv: engineEnv });
  try {
    await spareReady(m);
    await sleep(10000);
    return engineOutput(['stats', '--no-stream', '--format', '{{.MemUsage}}', 'gpu_workspace']);
  } finally {
    await m.close();
  }
}

if (process.env.ENGINE) {
  console.log(`${process.env.ENGINE} with the Debian-built image, ${rentals} rentals each way; rental N: address / poll wait / host's own:`);
  printSides(await bothSides(engineRental), {
    address: 'Rent Now → ready (address reported)',
    poll: hostHears(waiting),
    own: hostsOwn,
  });
  console.log(`a waiting spare container (${process.env.ENGINE}): memory ${await waitingSpareContainer()}`);
}

for (const waits of localWays) {
  console.log(`local runner, ${rentals} rentals each way (release build), ${waits ? 'with' : 'without'} waiting requests; `
    + "rental N: address / panel / poll wait / host's own / answering / cell:");
  printSides(await bothSides(localRental(waits)), {
    address: 'Rent Now → ready (address reported)',
    panel: "Rent Now → the renter's panel shows ready",
    poll: hostHears(waits),
    own: hostsOwn,
    answering: 'Rent Now → notebook answering through the address',
    cell: 'Rent Now → cell result in the window (includes the driven clicks and typing)',
  });
}

const idle = await waitingSpare();
console.log(`a waiting spare (local runner: the idle notebook server and its children, ${idle.processes} process(es)):`);
console.log(`  resident memory ${(idle.kib / 1024).toFixed(1)} MiB; CPU over ${idleSeconds} s idle: ${idle.seconds.toFixed(2)} s, `
  + `${idle.share.toFixed(2)} % of one core`);

console.log(`docker runner (stand-in, image download at once, container start of ${runSeconds} s), `
  + `${rentals} rentals each way; rental N: address / poll wait / host's own:`);
printSides(await bothSides(dockerRental), {
  address: 'Rent Now → ready (address reported)',
  poll: hostHears(waiting),
  own: hostsOwn,
});

const withPull = await firstDockerRental(true);
const withoutPull = await firstDockerRental(false);
console.log(`docker runner, no spare, stand-in image download of ${pullSeconds} s, first rental Rent Now → ready (address reported):`);
console.log(`  with the image pulled while hosting: ${withPull} ms`);
console.log(`  without (the pull fails, docker run downloads): ${withoutPull} ms`);
