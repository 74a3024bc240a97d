// Measures rentals between two program windows (see bench/rental.sh) and prints the figures.
// usage: node rental_measure.mjs RENTALS PULL_SECONDS   (KESTROVA_PROGRAM, KESTROVA_SERVER and
// KESTROVA_TEST_AUTH_EMULATOR set)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, until } from 'selenium-webdriver';
import { launchProgram, freePort, tempDir, waitFor } from '../tests/support/program.mjs';
import { standInState } from '../tests/support/stand_ins.mjs';
import { startBackend, Window, processesWith, runCellInWorkspace } from '../tests/support/marketplace_walk.mjs';

const [rentals, pullSeconds] = process.argv.slice(2).map(Number);
const emulator = process.env.KESTROVA_TEST_AUTH_EMULATOR;

function settings(backend, runner) {
  return {
    KESTROVA_WORKSPACE_RUNNER: runner,
    KESTROVA_AUTH_EMULATOR_URL: `http://${emulator}`,
    KESTROVA_FIREBASE_CONFIG: JSON.stringify({ apiKey: 'demo-key', authDomain: 'demo-kestrova.firebaseapp.com',
      projectId: 'demo-kestrova', storageBucket: '', messagingSenderId: '', appId: 'demo' }),
    KESTROVA_PAYMENT_KEY: 'rzp_test_kestrovadev01',
    KESTROVA_CHECKOUT_SCRIPT_URL: `${backend.origin}/dev/checkout.js`,
  };
}

// A host listing its machine and a funded renter, each in a window of its own.
async function market(name, runner, standIns) {
  const dir = tempDir(`bench-${name}`);
  const backend = await startBackend(process.env.KESTROVA_SERVER, dir);
  const notebookPort = await freePort();
  const env = { ...settings(backend, runner), KESTROVA_RELAY_TARGET: `http://127.0.0.1:${notebookPort}` };
  const dataDirs = {};
  const open = async (who) => {
    dataDirs[who] = fs.mkdtempSync(path.join(dir, `${who}-`));
    return new Window(await launchProgram({ backend, dataDir: dataDirs[who], env, standIns }), who);
  };
  const host = await open('host');
  const stamp = `${Date.now()}${Math.floor(Math.random() * 1000)}`;
  await host.signUp('Bench Host', `host${stamp}@example.com`);
  await host.click('Start Hosting My GPU');
  await host.answerPrompt('60');
  await host.acceptAlert();
  const renter = await open('renter');
  await renter.signUp('Bench Renter', `renter${stamp}@example.com`);
  await renter.press(renter.find('button[title="Add Funds"]'));
  await renter.answerPrompt('2000');
  await renter.driver.wait(until.elementLocated(By.css('#devCheckoutPay')), 20000);
  await renter.press(renter.find('#devCheckoutPay'));
  await renter.acceptAlert();
  const token = await renter.token();
  return {
    backend, host, renter, token, notebookPort, workspaces: path.join(dataDirs.host, 'workspaces'),
    async close() {
      await host.program.close();
      await renter.program.close();
      backend.stop();
    },
  };
}

// "Rent Now" on the first card and its dialog's confirm; resolves with the moment of the confirm,
// when the rental starts.
async function rentNow({ renter }) {
  const button = await waitFor('a card to rent', async () => (await renter.driver.findElements(
    By.xpath("//*[@id='live-marketplace']//button[normalize-space()='Rent Now']")))[0], 20000);
  await renter.press(button);
  const at = Date.now();
  await renter.confirmRent();
  await renter.acceptAlert();
  return at;
}

// The address is reported once the workspace is ready: the notebook answers through the relay.
async function reportedAddress({ backend, token }) {
  return waitFor('the workspace address', async () => {
    const rental = await backend.get('/api/rentals/active', token);
    return rental && rental.connection_url ? new URL(rental.connection_url) : null;
  }, 600000);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const line = (what, values) => console.log(
  `${what}: median ${median(values)} ms, worst ${Math.max(...values)} ms  (each: ${values.join(', ')})`);

// Each rental in a market of its own: the development backend keeps a machine's last address
// across rentals, which would hand a second renter the first one's closed address.
async function localRentals() {
  const figures = { address: [], answering: [], cell: [] };
  for (let i = 0; i < rentals; ++i) {
    const m = await market(`local-${i}`, 'local');
    try {
      const at = await rentNow(m);
      const address = await reportedAddress(m);
      figures.address.push(Date.now() - at);
      const token = address.searchParams.get('token');
      await waitFor('the notebook answering', async () =>
        (await fetch(`${address.origin}/api/status?token=${token}`).then((r) => r.status, () => 0)) === 200, 60000);
      figures.answering.push(Date.now() - at);
      await runCellInWorkspace(m.renter, { whileOpen: async () => { figures.cell.push(Date.now() - at); } });
      console.log(`rental ${i + 1}: ${figures.address[i]} / ${figures.answering[i]} / ${figures.cell[i]} ms`);
    } finally {
      await m.close();
    }
    await waitFor('the notebook server to end', () => processesWith(m.workspaces).length === 0, 30000);
  }
  console.log(`local runner, ${rentals} rentals (release build):`);
  line('  Rent Now → ready (address reported)', figures.address);
  line('  Rent Now → notebook answering through the address', figures.answering);
  line('  Rent Now → cell result in the window (includes the driven clicks and typing)', figures.cell);
}

// What the stand-in container leaves out: a notebook on the relay's target, with the token the
// agent gave `docker run` in its environment. It starts as soon as the run has begun, before the
// stand-in's download ends, so the figure is the download and the agent's own steps.
async function notebookOfTheContainer(state, port) {
  const tokenFile = path.join(state, 'docker-run.token');
  await waitFor('docker run', () => fs.existsSync(tokenFile) && fs.statSync(tokenFile).size > 0, 60000);
  const token = fs.readFileSync(tokenFile, 'utf8');
  const script = path.join(path.dirname(fileURLToPath(import.meta.url)), '../tests/support/fixtures/notebook_standin.js');
  return spawn('node', [script, token, '60000', String(port)], { stdio: 'ignore' });
}

// The first rental with the docker runner and a slow image download, with and without the pull.
async function firstDockerRental(pullWorks) {
  const state = tempDir('bench-docker-stand-ins');
  const standIns = standInState(state, { gpuName: 'Bench GPU', gpuMemory: 24576 });
  fs.writeFileSync(path.join(state, 'docker-pull.sleep'), `${pullSeconds}\n`);
  if (!pullWorks) fs.writeFileSync(path.join(state, 'docker-pull.exit'), '1\n');
  const m = await market(pullWorks ? 'pull' : 'nopull', 'docker', standIns);
  try {
    // The renter arrives after the download would have finished.
    await waitFor('the pre-pull', () => !pullWorks || fs.existsSync(path.join(state, 'image-present')), 600000);
    const at = await rentNow(m);
    const notebook = await notebookOfTheContainer(state, m.notebookPort);
    try {
      await reportedAddress(m);
      return Date.now() - at;
    } finally {
      notebook.kill('SIGTERM');
    }
  } finally {
    await m.close();
  }
}

await localRentals();
const withPull = await firstDockerRental(true);
const withoutPull = await firstDockerRental(false);
console.log(`docker runner, stand-in image download of ${pullSeconds} s, first rental Rent Now → ready (address reported):`);
console.log(`  with the image pulled while hosting: ${withPull} ms`);
console.log(`  without (the pull fails, docker run downloads): ${withoutPull} ms`);
