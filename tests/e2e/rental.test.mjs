// The whole marketplace on one machine: a host and a renter, each in a real program window,
// against the development backend, the identity emulator, the local tunnel, a stand-in for the
// GPU tool and the local workspace runner (Debian's real notebook server). Every step is checked
// from what the windows show, what the backend records and what runs on the machine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchProgram, freePort, tempDir, waitFor, sleep, screenshot } from '../support/program.mjs';
import { standInCalls, standInState } from '../support/stand_ins.mjs';
import { startBackend, Window, processesWith, runCellInWorkspace, runInWorkspaceTerminal } from '../support/marketplace_walk.mjs';

// Screenshots, logs and figures: CTest points this into the build folder.
const artifacts = process.env.KESTROVA_TEST_ARTIFACTS;
const emulator = process.env.KESTROVA_TEST_AUTH_EMULATOR;
// Each stage of the walk is announced, so a failure's output names where the walk stopped.
const step = (what) => console.log(`step: ${what}`);

const skip = (!emulator && 'needs KESTROVA_TEST_AUTH_EMULATOR')
  || (!artifacts && 'needs KESTROVA_TEST_ARTIFACTS, a folder under the build folder');

test('a rental from end to end between two program windows', { skip },
  async (t) => {
    const state = tempDir('e2e');
    const backend = await startBackend(process.env.KESTROVA_SERVER, state);
    const notebookPort = await freePort();
    const standIns = standInState(state, { gpuName: 'NVIDIA GeForce RTX 4090', gpuMemory: 24564 });
    const settings = {
      KESTROVA_TUNNEL: 'local',
      KESTROVA_WORKSPACE_RUNNER: 'local',
      KESTROVA_RELAY_TARGET: `http://127.0.0.1:${notebookPort}`,
      KESTROVA_AUTH_EMULATOR_URL: `http://${emulator}`,
      KESTROVA_FIREBASE_CONFIG: JSON.stringify({ apiKey: 'demo-key', authDomain: 'demo-kestrova.firebaseapp.com',
        projectId: 'demo-kestrova', storageBucket: '', messagingSenderId: '', appId: 'demo' }),
      KESTROVA_PAYMENT_KEY: 'rzp_test_kestrovadev01',
      KESTROVA_CHECKOUT_SCRIPT_URL: `${backend.origin}/dev/checkout.js`,
    };
    const dataDirs = {};
    const open = async (name) => {
      dataDirs[name] = fs.mkdtempSync(path.join(state, `${name}-`));
      return new Window(await launchProgram({ backend, dataDir: dataDirs[name], env: settings, standIns }), name);
    };

    const host = await open('host');
    const workspaces = path.join(dataDirs.host, 'workspaces');
    let renter;
    t.after(async () => {
      fs.mkdirSync(artifacts, { recursive: true });
      fs.writeFileSync(path.join(artifacts, 'host.stderr.log'), host.program.stderr());
      if (renter) fs.writeFileSync(path.join(artifacts, 'renter.stderr.log'), renter.program.stderr());
      await host.program.close();
      if (renter) await renter.program.close();
      backend.stop();
    });
    const stamp = Date.now();

    step('The host signs up and lists the machine.');
    await host.signUp('Hema Host', `host${stamp}@example.com`);
    assert.equal(await host.startHosting(60), '✅ Hosting Started! Hardware: NVIDIA GeForce RTX 4090');
    assert.ok(await host.shown('#hostActiveUI'));
    assert.equal(await host.text('#hostActiveRate'), '₹60/hr');
    assert.equal(await host.text('#hostSessionStatus'), 'Waiting for Renter...');

    step('The renter opens a second window, signs up and tops up through the checkout.');
    renter = await open('renter');
    assert.equal(await renter.joinBesideAndTopUp(host, 'Ravi Renter', `renter${stamp}@example.com`, 500),
      'Success! ₹500 added.');

    step("The renter sees the host's card and rents it.");
    const { cardText, rentedAt } = await renter.rentFirstCard();
    assert.match(cardText, /NVIDIA GeForce RTX 4090/);
    assert.match(cardText, /24 GB VRAM/);
    assert.match(cardText, /₹60/);
    // The note stays only until the workspace is ready, which on a slow display may come first.
    await waitFor('the start told in the panel', async () =>
      (await renter.text('#rentalNote')) === 'Success! Generating sandbox...'
        || (await renter.text('#activeRentalWorkspace')).startsWith('✅'));
    await waitFor('the rental panel', () => renter.shown('#activeRentalDashboard'));
    assert.equal(await renter.text('#activeRentalDetails'), 'NVIDIA GeForce RTX 4090 | ₹60/hr');

    step("Within a few seconds the host's watcher has the notebook server up in a folder of the rental's own.");
    await waitFor('the host status to turn active', async () =>
      (await host.text('#hostSessionStatus')) === '🟢 Active & Earning', 15000);
    const rentalFolder = await waitFor('the rental folder', () =>
      fs.existsSync(workspaces) && fs.readdirSync(workspaces).map((name) => path.join(workspaces, name))[0]);
    assert.ok(processesWith(rentalFolder).some((line) => line.includes('jupyter-notebook')), 'no notebook server');
    assert.deepEqual(standInCalls(state).filter((call) => call.program === 'docker'), [], 'Docker was asked');

    step('The address the backend hands the renter opens the notebook through the relay, with the token only.');
    const renterToken = await renter.token();
    const active = await waitFor('the workspace address', async () => {
      const rental = await backend.get('/api/rentals/active', renterToken);
      return rental && rental.connection_url ? rental : null;
    }, 20000);
    const addressMs = Date.now() - rentedAt;
    const address = new URL(active.connection_url);
    const rentalToken = address.searchParams.get('token');
    assert.match(rentalToken, /^[0-9a-f]{64}$/);
    assert.equal(address.pathname, '/');
    assert.deepEqual(processesWith(rentalToken), [], 'the token is on a command line');
    const status = (query) => fetch(`${address.origin}/api/status${query}`).then((r) => r.status, () => 0);
    await waitFor('the notebook answering', async () => (await status(`?token=${rentalToken}`)) === 200, 30000);
    const firstAnswerMs = Date.now() - rentedAt;
    assert.equal(await status(''), 403, 'the notebook opened without the token');

    step('The rental panel has followed the workspace to ready on its own.');
    await waitFor('the panel to say the workspace is ready', async () =>
      (await renter.text('#activeRentalWorkspace')) === '✅ Your workspace is ready: Connect to PC ↗', 10000);

    step("'Connect to PC' opens the notebook in a new window; a new notebook there runs a cell.");
    let cellMs;
    await runCellInWorkspace(renter, {
      whileOpen: async ({ treeWindow, windows }) => {
        cellMs = Date.now() - rentedAt;
        screenshot(path.join(artifacts, 'e2e-workspace-open.png'));
        step('New → Terminal in the workspace opens a shell that answers.');
        await runInWorkspaceTerminal(renter, treeWindow, windows, {
          whileOpen: async () => screenshot(path.join(artifacts, 'e2e-workspace-terminal.png')),
        });
      },
    });
    assert.ok(fs.readdirSync(path.join(rentalFolder, 'notebooks')).some((name) => name.endsWith('.ipynb')),
      "the notebook is not in the rental's folder");
    assert.equal(await renter.driver.executeScript('return location.href'), 'app://localhost/');

    step('The renter stops and is billed.');
    const stoppedAt = Date.now();
    const { cost, minutes } = await renter.stopAndBill();
    assert.equal(cost, Math.round((minutes * 60 / 60) * 100) / 100);
    await waitFor('the notebook server to end', () => processesWith(rentalFolder).length === 0, 20000);
    const notebookStopMs = Date.now() - stoppedAt;
    // The folder goes right after the server is reaped; a fresh spare's folder takes its place.
    await waitFor("the rental's files to go", () => !fs.existsSync(rentalFolder), 5000);
    await waitFor('the rental panel to hide', async () => !(await renter.shown('#activeRentalDashboard')));
    await waitFor('the renter balance after the bill', async () =>
      (await renter.text('#userBalanceDisplay')) === `₹${(500 - cost).toFixed(2)}`);

    step('The host is waiting again and its balance shows the earnings.');
    await waitFor('the host status to return', async () =>
      (await host.text('#hostSessionStatus')) === 'Waiting for Renter...', 15000);
    await waitFor('the host earnings', async () =>
      (await host.text('#userBalanceDisplay')) === `₹${cost.toFixed(2)}`, 25000);
    const hostToken = await host.token();
    assert.equal((await backend.get('/api/users/balance', hostToken)).balance, cost);
    assert.equal(await backend.get('/api/rentals/active', renterToken), null);
    assert.equal((await backend.get('/api/users/balance', renterToken)).balance.toFixed(2), (500 - cost).toFixed(2));

    step('The host quits with the window button; the machine leaves the market.');
    await host.pressToQuit(host.find('#window-controls button[title="Quit"]'));
    assert.deepEqual(await backend.get('/api/machines'), []);
    await renter.driver.executeScript('setTimeout(() => location.reload(), 0)');
    await sleep(500);
    await waitFor('the empty market', async () =>
      (await renter.text('#live-marketplace')) === 'No GPUs currently online.');

    // Figures, not assertions: printed, and kept beside the screenshots.
    const figures = [
      `figure: Rent Now to the address reported: ${addressMs} ms`,
      `figure: Rent Now to the notebook answering through the address: ${firstAnswerMs} ms`,
      `figure: Rent Now to the cell result in the window (including the test's clicks): ${cellMs} ms`,
      `figure: Stop & Bill Me to the notebook server's end: ${notebookStopMs} ms`,
    ];
    figures.forEach((line) => console.log(line));
    fs.writeFileSync(path.join(artifacts, 'figures.txt'), figures.join('\n') + '\n');
  });
