// A program with no marketplace address asks for one in its window, and a start that fails says
// why in the window (and on the terminal) instead of only on a standard error nobody sees.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { launchProgram, freePort, tempDir, waitFor } from '../support/program.mjs';
import { startBackend, Window } from '../support/marketplace_walk.mjs';

const emulator = process.env.KESTROVA_TEST_AUTH_EMULATOR;
const servers = [];
after(async () => { for (const close of servers) await close(); });

// A loopback server answering every request with `reply(res)`; over TLS with a certificate nobody
// trusts when `tls` is set.
async function serve(reply, tls = false) {
  let server;
  if (tls) {
    const dir = tempDir('first-run-tls');
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
      '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem')], { stdio: 'ignore' });
    server = https.createServer({ key: fs.readFileSync(path.join(dir, 'key.pem')), cert: fs.readFileSync(path.join(dir, 'cert.pem')) },
      (req, res) => reply(res));
  } else {
    server = http.createServer((req, res) => reply(res));
  }
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  servers.push(() => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); }));
  return `${tls ? 'https' : 'http'}://127.0.0.1:${server.address().port}`;
}

const screenShown = (window) => window.shown('#startupScreen');
// While the page loads again its elements go stale: not there yet.
const settled = (check) => async () => { try { return await check(); } catch { return false; } };

async function connect(window, address) {
  const field = window.find('#marketplaceAddress');
  await field.clear();
  await field.sendKeys(address);
  await window.click('Connect');
}

test('no address: the first-run screen, a sentence per wrong address, then the page for the right one', { skip: !emulator && 'needs KESTROVA_TEST_AUTH_EMULATOR' }, async (t) => {
  const state = tempDir('first-run');
  const backend = await startBackend(process.env.KESTROVA_SERVER, state);
  t.after(() => backend.stop());
  const dataDir = fs.mkdtempSync(path.join(state, 'program-'));
  const settingsFile = path.join(dataDir, 'config', 'kestrova', 'settings.json');
  const program = await launchProgram({ backend, dataDir, env: { KESTROVA_BACKEND_URL: null, KESTROVA_SETTINGS_FILE: settingsFile } });
  t.after(() => program.close());
  const window = new Window(program, 'newcomer');

  await waitFor('the first-run screen', () => screenShown(window));
  assert.equal(await window.text('#startupTitle'), 'Which marketplace do you use?');
  assert.equal(await window.shown('#loggedOutNav'), false, 'nothing but the question until there is a marketplace');

  const notAMarketplace = await serve((res) => { res.writeHead(404, { 'content-type': 'text/html' }); res.end('<p>no</p>'); });
  const notJSON = await serve((res) => { res.writeHead(200, { 'content-type': 'text/html' }); res.end('<p>hello</p>'); });
  const lacking = await serve((res) => { res.writeHead(200, { 'content-type': 'application/json' }); res.end('{"name":"Half"}'); });
  const huge = await serve((res) => { res.writeHead(200, { 'content-type': 'application/json' }); res.end(`{"name":"${'x'.repeat(200000)}"}`); });
  const untrusted = await serve((res) => { res.writeHead(200); res.end('{}'); }, true);
  const cases = [
    { address: 'http://example.com', says: /https/ },
    { address: `${backend.origin}/api`, says: /without a path/ },
    { address: `http://someone:pw@127.0.0.1:${new URL(backend.origin).port}`, says: /user name or password/ },
    { address: notAMarketplace, says: /not a marketplace \(it answered HTTP 404\)/ },
    { address: notJSON, says: /not JSON/ },
    { address: lacking, says: /no identity configuration/ },
    { address: huge, says: /far more than a marketplace/ },
    { address: untrusted, says: /certificate is not trusted/ },
    { address: `http://127.0.0.1:${await freePort()}`, says: /could not be reached/ },
  ];
  for (const c of cases) {
    await connect(window, c.address);
    const sentence = await waitFor(`a sentence for ${c.address.slice(0, 60)}`, async () => window.text('#startupError'), 30000);
    assert.match(sentence, c.says, c.address);
    assert.doesNotMatch(sentence, /\n/, 'one sentence');
    assert.equal(await screenShown(window), true);
    assert.equal(fs.existsSync(settingsFile), false, `nothing written for ${c.address}`);
  }

  await connect(window, backend.origin);
  await waitFor('the page for the marketplace', settled(async () => !(await screenShown(window)) && window.shown('#loggedOutNav')), 30000);
  assert.deepEqual(JSON.parse(fs.readFileSync(settingsFile, 'utf8')), { backendURL: backend.origin });
  assert.equal(fs.statSync(settingsFile).mode & 0o777, 0o600);
  const page = await program.call('window.KESTROVA_SETTINGS');
  assert.equal(page.value.marketplaceName, 'Kestrova development marketplace');
  assert.equal(page.value.authEmulatorURL, `http://${emulator}`, 'the identity emulator, learnt from the marketplace');
  await window.signUp('First Runner', `first${Date.now()}@example.com`);

  // The settings view writes the program's switches to the same file, keeping the address.
  await window.click('Settings');
  await waitFor('the settings view', async () => (await window.find('#settingsAddress').getAttribute('value')) === backend.origin);
  // The view fades in; its switches take clicks once it is shown.
  await waitFor('the settings view shown', async () =>
    (await program.driver.executeScript("return getComputedStyle(document.getElementById('settingsDialog')).opacity")) === '1');
  const fileNow = () => JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
  await window.press(window.find('#warmWorkspaceSwitch'));
  await waitFor('the warm workspace switch saved', () => fileNow().warmWorkspace === false);
  // A select's own popup is the toolkit's, out of WebDriver's reach: choose as its change would.
  await program.driver.executeScript(`const choice = document.getElementById('accelerationChoice');
    choice.value = 'off'; choice.dispatchEvent(new Event('change'));`);
  await waitFor('the acceleration saved', () => fileNow().hardwareAcceleration === 'off');
  assert.deepEqual(fileNow(), { backendURL: backend.origin, warmWorkspace: false, hardwareAcceleration: 'off' });
  assert.equal(fs.statSync(settingsFile).mode & 0o777, 0o600);
  const address = window.find('#settingsAddress');
  await address.clear();
  await address.sendKeys(notJSON);
  await window.click('Change marketplace');
  await waitFor('the refusal', async () => /not JSON/.test(await window.text('#settingsMarketplaceNote')), 30000);
  assert.equal(fileNow().backendURL, backend.origin, 'a refused marketplace is not saved');
});

// Each failed start opens the window saying what is wrong and where, and prints the same line.
test('a failed start is shown in the window and printed once on the terminal', async () => {
  const failing = await serve((res) => { res.writeHead(500, { 'content-type': 'application/json' }); res.end('{"error":"down"}'); });
  const cases = [
    { name: 'a marketplace answering with an error', file: '', env: { KESTROVA_BACKEND_URL: failing }, says: /not a marketplace \(it answered HTTP 500\).*backendURL/ },
    { name: 'settings file that is not JSON', file: '{oops', env: {}, says: /settings\.json: settings file is not a JSON object/ },
    { name: 'a bad value', file: '{"tunnel": 5}', env: {}, says: /"tunnel" must be a text/ },
    { name: 'plain http to a remote host', file: '', env: { KESTROVA_BACKEND_URL: 'http://example.com' }, says: /plain http.*KESTROVA_BACKEND_URL/ },
  ];
  for (const c of cases) {
    const dataDir = tempDir('failed-start');
    const settingsFile = path.join(dataDir, 'settings.json');
    if (c.file) fs.writeFileSync(settingsFile, c.file);
    const program = await launchProgram({ backend: { origin: failing }, dataDir, env: { KESTROVA_SETTINGS_FILE: settingsFile, ...c.env } });
    try {
      const window = new Window(program, c.name);
      await waitFor(`${c.name}: the start-up screen`, () => screenShown(window));
      const problem = await window.text('#startupProblem');
      assert.match(problem, c.says, c.name);
      assert.match(await window.text('#startupFolder'), new RegExp(`Settings folder: ${dataDir}`), `${c.name}: where to fix it`);
      assert.equal(await window.find('#marketplaceAddress').isDisplayed(), true, `${c.name}: the address can be changed`);
      const printed = await waitFor(`${c.name}: the terminal line`, () => program.stderr().split('\n').filter((line) => line.startsWith('Error: ')));
      assert.deepEqual(printed, [`Error: ${problem}`], c.name);
      if (c.file) assert.equal(fs.readFileSync(settingsFile, 'utf8'), c.file, `${c.name}: the file is left as it was`);
    } finally {
      await program.close();
    }
  }
});
