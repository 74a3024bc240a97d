// A rental between two program windows on three networks (three_networks.sh builds them and runs
// this): the host's program in `home`, behind NAT and refusing every inbound connection, the
// renter's in `cafe`, the marketplace, its gateway and the identity service behind nginx in
// `cloud`. Both programs know only the marketplace's address; the rest they learn from it, and its
// workspace traffic goes through the gateway the host dialled out to. The renter's notebook holds
// its kernel's WebSocket from its first cell to its last, three minutes on, while the rest of the
// walk goes on beside it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launchProgram, tempDir, waitFor, sleep, screenshot } from '../support/program.mjs';
import { standInState } from '../support/stand_ins.mjs';
import { Window, processesWith, runCellInWorkspace, runInWorkspaceTerminal, runSixTimesSeven } from '../support/marketplace_walk.mjs';

const env = process.env;
const artifacts = env.KESTROVA_TEST_ARTIFACTS;
const marketplace = { origin: env.KESTROVA_MARKETPLACE_URL };
const namespaces = { host: env.KESTROVA_HOME_NAMESPACE, renter: env.KESTROVA_CAFE_NAMESPACE };
const downloadBytes = 200 * 1024 * 1024;
const holdMs = 180 * 1000;
const step = (what) => console.log(`step: ${what}`);

const skip = (!namespaces.host && 'run by three_networks.sh, which builds the networks')
  || (!artifacts && 'needs KESTROVA_TEST_ARTIFACTS, a folder under the build folder');

// A marketplace route as the window's user: from that window's network, with its sign-in.
function marketplaceGet(window, route) {
  return window.program.call(`firebase.auth().currentUser.getIdToken()
    .then((token) => fetch(${JSON.stringify(marketplace.origin + route)}, { headers: { Authorization: 'Bearer ' + token } }))
    .then((reply) => reply.json())`).then((reply) => {
    if (!reply.ok) throw new Error(`${window.name}: GET ${route}: ${reply.error}`);
    return reply.value;
  });
}

// The notebook's window reads a file of the workspace through the address, as its download would,
// counting the bytes without keeping them; the length as sent shows they crossed uncompressed.
const download = `
  const done = arguments[arguments.length - 1];
  const started = performance.now();
  fetch('/files/' + arguments[0]).then(async (reply) => {
    const reader = reply.body.getReader();
    let bytes = 0;
    for (let chunk = await reader.read(); !chunk.done; chunk = await reader.read()) bytes += chunk.value.length;
    done({ status: reply.status, length: reply.headers.get('content-length'), bytes, ms: performance.now() - started });
  }).catch((error) => done({ error: String(error) }));`;

// Whether the kernel still talks over the WebSocket noted as held: a reconnect makes a new one.
const sameKernelSocket = `return window.heldKernelSocket === Jupyter.notebook.kernel.ws
  && Jupyter.notebook.kernel.ws.readyState === WebSocket.OPEN`;

test('a rental across three networks between two program windows', { skip, timeout: 600000 }, async (t) => {
  const state = tempDir('networks');
  // Both users turned animations off: the page's drifting background then stands still, which on
  // a display without a GPU is most of what two idle windows cost through the long hold.
  const config = path.join(state, 'config');
  fs.mkdirSync(path.join(config, 'gtk-3.0'), { recursive: true });
  fs.writeFileSync(path.join(config, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
  const settings = {
    KESTROVA_TUNNEL: null, // the tunnel the marketplace names: its gateway
    KESTROVA_WORKSPACE_RUNNER: 'local',
    KESTROVA_RELAY_TARGET: 'http://127.0.0.1:8888',
    XDG_CONFIG_HOME: config,
  };
  const dataDirs = {};
  const open = async (name) => {
    dataDirs[name] = fs.mkdtempSync(path.join(state, `${name}-`));
    const standIns = standInState(path.join(dataDirs[name], 'stand-ins'), { gpuName: 'NVIDIA GeForce RTX 4090', gpuMemory: 24564 });
    const program = await launchProgram({ backend: marketplace, dataDir: dataDirs[name], env: settings, standIns, namespace: namespaces[name] });
    return new Window(program, name);
  };
  const host = await open('host');
  const workspaces = path.join(dataDirs.host, 'workspaces');
  let renter;
  t.after(async () => {
    fs.mkdirSync(artifacts, { recursive: true });
    fs.writeFileSync(path.join(artifacts, 'networks-host.stderr.log'), host.program.stderr());
    if (renter) fs.writeFileSync(path.join(artifacts, 'networks-renter.stderr.log'), renter.program.stderr());
    await host.program.close();
    if (renter) await renter.program.close();
    fs.rmSync(state, { recursive: true, force: true });
  });
  const stamp = Date.now();

  step('The host signs up and lists the machine; its program dials out to the gateway.');
  await host.signUp('Hema Host', `host${stamp}@example.com`);
  assert.equal(await host.startHosting(60), '✅ Hosting Started! Hardware: NVIDIA GeForce RTX 4090');
  assert.equal(await host.text('#hostSessionStatus'), 'Waiting for Renter...');

  step('The renter signs up in the cafe and tops up through the checkout.');
  renter = await open('renter');
  assert.equal(await renter.joinBesideAndTopUp(host, 'Ravi Renter', `renter${stamp}@example.com`, 500),
    'Success! ₹500 added.');

  step("The renter rents the host's machine.");
  const { cardText, rentedAt } = await renter.rentFirstCard();
  assert.match(cardText, /NVIDIA GeForce RTX 4090/);
  assert.match(cardText, /₹60/);
  await waitFor('the rental panel', () => renter.shown('#activeRentalDashboard'));
  await waitFor('the host status to turn active', async () =>
    (await host.text('#hostSessionStatus')) === '🟢 Active & Earning', 20000);

  step("The address is the rental's own name under the gateway; the cafe's hosts file learns it.");
  const active = await waitFor('the workspace address', async () => {
    const rental = await marketplaceGet(renter, '/api/rentals/active');
    return rental && rental.connection_url ? rental : null;
  }, 30000);
  const readyMs = Date.now() - rentedAt;
  const address = new URL(active.connection_url);
  assert.match(address.hostname, /^[a-z0-9]+\.gw1\.kestrova\.test$/);
  assert.equal(address.protocol, 'https:');
  fs.appendFileSync(`/etc/netns/${namespaces.renter}/hosts`, `${env.KESTROVA_CLOUD_ADDRESS} ${address.hostname}\n`);
  const activity = await host.program.call('window.App.HostActivity()');
  assert.match(JSON.stringify(activity), /Gateway connection up/);

  step('A file of 200 MiB waits in the rental\'s folder.');
  const rentalFolder = await waitFor('the rental folder', () =>
    fs.existsSync(workspaces) && fs.readdirSync(workspaces).map((name) => path.join(workspaces, name))[0]);
  const notebooks = path.join(rentalFolder, 'notebooks');
  await waitFor("the rental's notebook folder", () => fs.existsSync(notebooks));
  fs.writeFileSync(path.join(notebooks, 'big.bin'), '');
  fs.truncateSync(path.join(notebooks, 'big.bin'), downloadBytes);

  await waitFor('the panel to say the workspace is ready', async () =>
    (await renter.text('#activeRentalWorkspace')) === '✅ Your workspace is ready: Connect to PC ↗', 15000);

  step("'Connect to PC' opens the notebook from the cafe; its first cell prints 42.");
  let heldAt;
  let downloaded;
  await runCellInWorkspace(renter, {
    whileOpen: async ({ treeWindow, windows }) => {
      const { driver } = renter;
      const notebookWindow = windows[2];
      heldAt = Date.now();
      await driver.executeScript('window.heldKernelSocket = Jupyter.notebook.kernel.ws');
      screenshot(path.join(artifacts, 'networks-workspace-open.png'));

      step('The notebook downloads 200 MiB through the address while the kernel\'s WebSocket is held.');
      await driver.manage().setTimeouts({ script: 240000 });
      downloaded = await driver.executeAsyncScript(download, 'big.bin');
      assert.deepEqual({ status: downloaded.status, length: downloaded.length, bytes: downloaded.bytes },
        { status: 200, length: String(downloadBytes), bytes: downloadBytes }, JSON.stringify(downloaded));

      step('A terminal of the workspace answers from the cafe.');
      await runInWorkspaceTerminal(renter, treeWindow, windows);

      step('Three minutes on, the kernel has kept its WebSocket and runs a cell on it.');
      await driver.switchTo().window(notebookWindow);
      await sleep(Math.max(0, heldAt + holdMs - Date.now()));
      assert.equal(await driver.executeScript(sameKernelSocket), true, 'the kernel lost the WebSocket it started with');
      await runSixTimesSeven(renter);
      assert.equal(await driver.executeScript(sameKernelSocket), true, 'the kernel reconnected for the cell');
    },
  });
  const heldMs = Date.now() - heldAt;

  step('The renter stops and is billed; both windows show the money moved.');
  const { cost, minutes } = await renter.stopAndBill();
  assert.equal(cost, Math.round((minutes * 60 / 60) * 100) / 100);
  assert.ok(cost > 0, `billed ${cost} for ${minutes} min`);
  await waitFor('the rental panel to hide', async () => !(await renter.shown('#activeRentalDashboard')));
  await waitFor('the renter balance after the bill', async () =>
    (await renter.text('#userBalanceDisplay')) === `₹${(500 - cost).toFixed(2)}`);
  await waitFor('the notebook server to end', () => processesWith(rentalFolder).length === 0, 20000);
  await waitFor('the host status to return', async () =>
    (await host.text('#hostSessionStatus')) === 'Waiting for Renter...', 15000);
  await waitFor('the host earnings', async () =>
    (await host.text('#userBalanceDisplay')) === `₹${cost.toFixed(2)}`, 25000);
  assert.equal((await marketplaceGet(host, '/api/users/balance')).balance, cost);
  assert.equal(await marketplaceGet(renter, '/api/rentals/active'), null);

  step('The ended address is refused in the cafe.');
  const ended = execFileSync('ip', ['netns', 'exec', namespaces.renter, 'curl', '--silent', '--output', '/dev/null',
    '--write-out', '%{http_code}', '--max-time', '20', active.connection_url], { encoding: 'utf8' });
  assert.equal(ended, '410');

  const figures = [
    `figure: Rent Now to the address reported, across the networks: ${readyMs} ms`,
    `figure: 200 MiB downloaded in the renter's window: ${(downloaded.ms / 1000).toFixed(2)} s `
      + `(${(downloadBytes / downloaded.ms / 1000).toFixed(1)} MB/s)`,
    `figure: the kernel's WebSocket held ${(heldMs / 1000).toFixed(0)} s, through a cell at each end`,
  ];
  figures.forEach((line) => console.log(line));
  fs.writeFileSync(path.join(artifacts, 'networks-figures.txt'), figures.join('\n') + '\n');
});
