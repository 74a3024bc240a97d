// The program as the Debian package installed it (/usr/bin/kestrova) opens its page, signs a user up
// through the identity emulator and answers the page's bridge calls, against the installed server.
// Run by tests/packaging/package_install_test.sh after the packages are installed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchProgram, tempDir } from '../support/program.mjs';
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
