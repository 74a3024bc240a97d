// The program as the Debian package installed it (/usr/bin/kestrova) opens its page, signs a user up
// through the identity emulator and answers the page's bridge calls, against the installed server.
// Run by tests/packaging/package_install_test.sh after the packages are installed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchProgram, tempDir, waitFor } from '../support/program.mjs';
import { startBackend, Window } from '../support/marketplace_walk.mjs';

const emulator = process.env.KESTROVA_TEST_AUTH_EMULATOR;

test('the installed program opens its page and its bridge answers', {
  skip: !emulator && 'needs KESTROVA_TEST_AUTH_EMULATOR',
}, async (t) => {
  const state = tempDir('installed');
  const backend = await startBackend(process.env.KESTROVA_SERVER, state);
  t.after(() => backend.stop());
  const dataDir = fs.mkdtempSync(path.join(state, 'user-'));
  const program = await launchProgram({ backend, dataDir, env: {
    KESTROVA_AUTH_EMULATOR_URL: `http://${emulator}`,
    KESTROVA_FIREBASE_CONFIG: JSON.stringify({ apiKey: 'demo-key', authDomain: 'demo-kestrova.firebaseapp.com',
      projectId: 'demo-kestrova', storageBucket: '', messagingSenderId: '', appId: 'demo' }),
    KESTROVA_PAYMENT_KEY: 'rzp_test_kestrovadev01',
    KESTROVA_CHECKOUT_SCRIPT_URL: `${backend.origin}/dev/checkout.js`,
  } });
  t.after(() => program.close());
  const window = new Window(program, 'installed');

  assert.equal(await program.driver.executeScript('return location.href'), 'app://localhost/');
  assert.ok(await window.shown('#app-header'), 'the page header is not shown');
  // The identity SDK shipped inside the program signs up against the emulator, and the installed
  // server takes the token it issues.
  await window.signUp('Ines Installed', `installed${Date.now()}@example.com`);
  assert.deepEqual(await backend.get('/api/users/balance', await window.token()), { balance: 0 });
  assert.deepEqual(await program.call('App.CheckHostState()'), { ok: true, value: 'not_hosting' });
  assert.deepEqual(await program.call('App.IsRented()'), { ok: true, value: false });
});

// As after `apt-get install` and a click on the menu entry: no settings file, no variables.
test('the installed program started with no settings at all asks for the marketplace, then works', {
  skip: !emulator && 'needs KESTROVA_TEST_AUTH_EMULATOR',
}, async (t) => {
  const state = tempDir('installed-first');
  const backend = await startBackend(process.env.KESTROVA_SERVER, state);
  t.after(() => backend.stop());
  const home = fs.mkdtempSync(path.join(state, 'home-'));
  const program = await launchProgram({ backend, dataDir: home, env: {
    KESTROVA_BACKEND_URL: null, KESTROVA_SETTINGS_FILE: null, KESTROVA_DATA_DIR: null, KESTROVA_TUNNEL: null,
    HOME: home, XDG_CONFIG_HOME: null, XDG_DATA_HOME: null,
  } });
  t.after(() => program.close());
  const window = new Window(program, 'first start');
  await waitFor('the first-run screen', () => window.shown('#startupScreen'));
  await window.find('#marketplaceAddress').sendKeys(backend.origin);
  await window.click('Connect');
  // While the page loads again its elements go stale: not there yet.
  await waitFor('the page', async () => {
    try { return !(await window.shown('#startupScreen')) && await window.shown('#loggedOutNav'); } catch { return false; }
  }, 30000);
  const settingsFile = path.join(home, '.config', 'kestrova', 'settings.json');
  assert.deepEqual(JSON.parse(fs.readFileSync(settingsFile, 'utf8')), { backendURL: backend.origin });
  assert.equal(fs.statSync(settingsFile).mode & 0o777, 0o600);
  await window.signUp('Nia Newcomer', `newcomer${Date.now()}@example.com`);
});
