// "Link a server" and the owner's linked servers against the dev backend: a code looked up and
// confirmed links the waiting server, the list shows it as its machine stands, "Unlink" revokes it.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSuite, createAccount, signIn, signOut, waitUntil } = require('./harness');

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite?.close(); });

const panel = (page) => page.evaluate(() => ({
  shown: getComputedStyle(document.getElementById('linkedServers')).display !== 'none',
  entering: getComputedStyle(document.getElementById('linkEnter')).display !== 'none',
  confirming: getComputedStyle(document.getElementById('linkConfirm')).display !== 'none',
  question: document.getElementById('linkConfirmText').textContent,
  note: document.getElementById('linkNote').textContent,
  servers: [...document.querySelectorAll('#linkedServerList .linked-server')].map((row) => ({
    name: row.querySelector('.linked-server-name').textContent,
    detail: row.querySelector('.linked-server-detail').textContent,
    state: row.querySelector('.linked-server-state').textContent,
  })),
}));

// A server asking to be linked, as kestrova-host does.
const startLink = (name) => suite.backendPost('/api/host-links/start', { name, gpu_name: 'RTX 4090' });
const pollLink = (link) => suite.backendPost('/api/host-links/poll', { device_code: link.device_code });

async function enterCode(page, code) {
  await page.fill('#linkCodeInput', code);
  await page.getByRole('button', { name: 'Link a server' }).click();
}

test('a code is looked up, confirmed and links the server; wrong codes say why', async () => {
  const owner = await createAccount();
  const { page } = await suite.openPage();
  assert.equal((await panel(page)).shown, false, 'signed out: no linked servers');
  await signIn(page, owner);
  await waitUntil(async () => (await panel(page)).shown, 5000, 'the linked servers');
  assert.deepEqual((await panel(page)).servers, []);

  const wrong = [
    ['nothing typed', '', 'Type the code kestrova-host shows.'],
    ['unknown code', 'ZZZZ-ZZZZ', 'That code is unknown, used or expired'],
    ['not a code', 'KQ4', 'That code is unknown, used or expired'],
  ];
  for (const [name, code, note] of wrong) {
    await enterCode(page, code);
    await waitUntil(async () => (await panel(page)).note === note, 5000, `${name}: the note`);
    assert.equal((await panel(page)).confirming, false, name);
  }

  const link = await startLink('rack-page');
  // Typed loosely: lower case, without the dash.
  await enterCode(page, link.user_code.replace('-', '').toLowerCase());
  await waitUntil(async () => (await panel(page)).confirming, 5000, 'the confirmation');
  assert.equal((await panel(page)).question, 'Link rack-page (RTX 4090)?');
  assert.equal((await pollLink(link)).status, 'pending', 'nothing is linked before the confirmation');

  // Cancelled, nothing is linked; confirmed, the server's next poll gets its key.
  await page.getByRole('button', { name: 'Cancel' }).click();
  assert.equal((await panel(page)).entering, true);
  await enterCode(page, link.user_code);
  await waitUntil(async () => (await panel(page)).confirming, 5000, 'the confirmation again');
  await page.getByRole('button', { name: 'Confirm' }).click();
  await waitUntil(async () => (await panel(page)).note.startsWith('Linked rack-page'), 5000, 'the linked note');
  // The server is listed once it has its key, at its next poll; "↻ Refresh" reads the list again.
  await new Promise((resolve) => setTimeout(resolve, 5000)); // the poll interval since the first poll
  const linked = await pollLink(link);
  assert.equal(linked.status, 'linked', JSON.stringify(linked));
  assert.equal(linked.owner_id, owner.uid);
  await page.locator('#linkedServers').getByRole('button', { name: '↻ Refresh' }).click();
  await waitUntil(async () => (await panel(page)).servers.length === 1, 5000, 'the list');
  assert.deepEqual((await panel(page)).servers,
    [{ name: 'rack-page', detail: 'RTX 4090 · earned ₹0', state: 'Offline · not run yet' }]);

  // The same code again, from this page: used.
  await enterCode(page, link.user_code);
  await waitUntil(async () => (await panel(page)).note === 'That code is unknown, used or expired', 5000, 'used code');

  // Another account cannot see the server.
  await signOut(page);
  assert.equal((await panel(page)).shown, false);
  const stranger = await createAccount();
  await signIn(page, stranger);
  await waitUntil(async () => (await panel(page)).shown, 5000, 'the stranger\'s list');
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual((await panel(page)).servers, []);
});

test('the list follows the server\'s machine and "Unlink" revokes its key', async () => {
  const owner = await createAccount();
  const link = await startLink('rack-unlink');
  const auth = { Authorization: 'Bearer ' + owner.idToken };
  assert.equal((await suite.backendPost('/api/host-links/approve', { user_code: link.user_code }, auth)).name, 'rack-unlink');
  const key = (await pollLink(link)).host_key;
  const register = (bearer) => suite.backendPost('/api/machines/register',
    { host_id: 'ignored', gpu_name: 'RTX 4090', vram_gb: 24, hourly_rate: 55 }, { Authorization: 'Bearer ' + bearer });
  assert.ok((await register(key)).machine_id);

  const { page, dialogs } = await suite.openPage();
  await signIn(page, owner);
  await waitUntil(async () => (await panel(page)).servers.length === 1, 5000, 'the list');
  assert.deepEqual((await panel(page)).servers, [{ name: 'rack-unlink', detail: 'RTX 4090 · ₹55/hr · earned ₹0', state: 'Listed' }]);

  // Declined, nothing changes; accepted, the server is gone and its key refused.
  dialogs.answers.push(false);
  await page.getByRole('button', { name: 'Unlink' }).click();
  await dialogs.waitFor('Unlink rack-unlink? It leaves the market at once and a running rental on it ends now.');
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal((await panel(page)).servers.length, 1);
  dialogs.answers.push(true);
  await page.getByRole('button', { name: 'Unlink' }).click();
  await waitUntil(async () => (await panel(page)).servers.length === 0, 5000, 'the unlinked list');
  assert.match((await register(key)).error, /revoked/);
  const market = await (await fetch(suite.backendURL + '/api/machines')).json();
  assert.equal(market.filter((machine) => machine.hourly_rate === 55).length, 0);
});
