// The History view against the dev backend: both sides of the same rentals, the amounts adding up
// to the balance, refresh, sign-out and a ledger that cannot be read.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSuite, createAccount, signIn, signOut, waitUntil } = require('./harness');

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite?.close(); });

const history = (page) => page.evaluate(() => ({
  shown: getComputedStyle(document.getElementById('history')).display !== 'none',
  entries: [...document.querySelectorAll('#historyList .ledger-entry')].map((row) => ({
    title: row.querySelector('.ledger-title').textContent,
    detail: row.querySelector('.ledger-detail').textContent,
    amount: row.querySelector('.ledger-amount').textContent,
  })),
  notes: [...document.querySelectorAll('#historyList > li:not(.ledger-entry)')].map((li) => li.textContent),
}));

// "+₹1.00" → 1, "−₹1.00" → -1
const rupees = (text) => Number(text.replace('₹', '').replace('−', '-'));

// A renter's rental of the host's machine, through the backend as page and agent would drive it:
// started, made ready by an address (or not) and stopped by the renter.
async function rentAndStop(renter, machineId, { ready }) {
  const auth = { Authorization: 'Bearer ' + renter.idToken };
  const started = await suite.backendPost('/api/rentals/start', { machine_id: machineId }, auth);
  assert.ok(started.success, JSON.stringify(started));
  if (ready) await suite.reportAddress(machineId, 'https://workspace.example/?token=t');
  const stopped = await suite.backendPost('/api/rentals/stop', { rental_id: started.rental_id, machine_id: machineId }, auth);
  assert.ok(stopped.success, JSON.stringify(stopped));
}

test('renter and host each see their side of the same rentals, adding up to the balance', async () => {
  const host = await createAccount({ displayName: 'Host' });
  const renter = await createAccount({ displayName: 'Renter' });
  const machineId = await suite.registerMachine({ hostId: host.uid, gpuName: 'Ledger RTX 4090', hourlyRate: 60 });
  await suite.fund(renter, 500);
  await rentAndStop(renter, machineId, { ready: true });
  await rentAndStop(renter, machineId, { ready: false });

  const renterPage = await suite.openPage();
  assert.equal((await history(renterPage.page)).shown, false, 'signed out: no history');
  await signIn(renterPage.page, renter);
  await waitUntil(async () => (await history(renterPage.page)).entries.length === 3, 10000, 'renter history');
  const renterSide = await history(renterPage.page);
  assert.deepEqual(renterSide.entries.map(({ title, amount }) => ({ title, amount })), [
    { title: 'Rented Ledger RTX 4090', amount: '₹0.00' },
    { title: 'Rented Ledger RTX 4090', amount: '−₹1.00' },
    { title: 'Wallet top-up', amount: '+₹500.00' },
  ], 'newest first');
  assert.match(renterSide.entries[0].detail, /^stopped by you · not billed$/);
  assert.match(renterSide.entries[1].detail, /^1 min · stopped by you$/);
  const balance = rupees(await renterPage.page.textContent('#userBalanceDisplay'));
  assert.equal(renterSide.entries.reduce((sum, e) => sum + rupees(e.amount), 0), balance, 'the amounts add up to the balance');
  await renterPage.page.getByRole('button', { name: 'History' }).click();
  await waitUntil(() => renterPage.page.evaluate(() => {
    const box = document.getElementById('history').getBoundingClientRect();
    return box.top >= 0 && box.top < innerHeight / 2;
  }), 5000, 'History scrolled into view');
  await renterPage.page.waitForTimeout(1000);
  await suite.screenshot(renterPage.page, 'history-renter');

  const hostPage = await suite.openPage();
  await signIn(hostPage.page, host);
  await waitUntil(async () => (await history(hostPage.page)).entries.length === 2, 10000, 'host history');
  assert.deepEqual((await history(hostPage.page)).entries, [
    { title: 'Hosted Ledger RTX 4090', detail: 'stopped by the renter · not billed', amount: '₹0.00' },
    { title: 'Hosted Ledger RTX 4090', detail: '1 min · stopped by the renter', amount: '+₹1.00' },
  ]);
  assert.equal(rupees(await hostPage.page.textContent('#userBalanceDisplay')), 1);

  // A top-up elsewhere shows after "↻ Refresh"; a sign-out takes the history away.
  await suite.fund(renter, 50);
  await renterPage.page.locator('#history').getByRole('button', { name: '↻ Refresh' }).click();
  await waitUntil(async () => (await history(renterPage.page)).entries.length === 4, 10000, 'refreshed history');
  const newest = (await history(renterPage.page)).entries[0];
  assert.deepEqual([newest.title, newest.amount], ['Wallet top-up', '+₹50.00']);
  await signOut(renterPage.page);
  assert.deepEqual(await history(renterPage.page), { shown: false, entries: [], notes: [] });
});

test('a new account has nothing yet; a ledger that cannot be read says so', async () => {
  const account = await createAccount();
  const ledger = { status: 0 };
  const { page } = await suite.openPage({
    routes: [['**/api/ledger', (route) => (ledger.status ? route.fulfill({ status: ledger.status, contentType: 'application/json', body: '{}' })
      : route.continue())]],
  });
  await signIn(page, account);
  await waitUntil(async () => (await history(page)).notes.length === 1, 10000, 'empty history');
  assert.deepEqual(await history(page), { shown: true, entries: [], notes: ['No money has moved yet.'] });
  ledger.status = 500;
  await page.locator('#history').getByRole('button', { name: '↻ Refresh' }).click();
  await waitUntil(async () => (await history(page)).notes[0] === 'History could not be loaded.', 10000, 'failure note');
});

test('while hosting, the 15 s balance poll reads the ledger again only when the balance moved', async () => {
  const account = await createAccount();
  await suite.fund(account, 100);
  const { page, requests } = await suite.openPage({ clock: Date.now(), answers: { CheckHostState: { value: '40' } } });
  const reads = (path) => requests.filter((r) => r === 'GET ' + path).length;
  await signIn(page, account);
  await waitUntil(async () => (await history(page)).entries.length === 1, 10000, 'history at sign-in');
  await page.locator('#hostActiveUI').waitFor({ state: 'visible' });
  const ledgerAtSignIn = reads('/api/ledger');

  for (const poll of [1, 2]) {
    const balances = reads('/api/users/balance');
    await page.clock.runFor(15000);
    await waitUntil(() => reads('/api/users/balance') > balances, 5000, `balance poll ${poll}`);
    await page.waitForTimeout(300);
    assert.equal(reads('/api/ledger'), ledgerAtSignIn, `poll ${poll}: the same balance, the ledger not read`);
  }

  await suite.fund(account, 50);
  await page.clock.runFor(15000);
  await waitUntil(async () => (await history(page)).entries.length === 2, 5000, 'the top-up seen by the poll');
  assert.equal(reads('/api/ledger'), ledgerAtSignIn + 1, 'one ledger read for the moved balance');
  assert.equal(await page.textContent('#userBalanceDisplay'), '₹150.00');
});

test('a host sees earnings apart and Withdraw names each bad field; a payout shows pending', async () => {
  const host = await createAccount({ displayName: 'Earner' });
  const renter = await createAccount();
  const machineId = await suite.registerMachine({ hostId: host.uid, gpuName: 'Payout RTX 4090', hourlyRate: 600 });
  await suite.fund(renter, 100);
  await rentAndStop(renter, machineId, { ready: true }); // ₹10 earned, no fee on the dev backend
  const payout = { reply: null, bodies: [] };
  const { page, requests } = await suite.openPage({
    routes: [['**/api/payouts', (route) => {
      payout.bodies.push(route.request().postDataJSON());
      return route.fulfill({ status: payout.reply.status, contentType: 'application/json', body: JSON.stringify(payout.reply.body) });
    }]],
  });
  const summary = () => page.evaluate(() => [...document.querySelectorAll('#earningsSummary .earnings-row')]
    .map((row) => row.textContent));
  const errorOf = (field) => page.textContent('#withdrawError-' + field);
  assert.equal(await page.locator('#earnings').isVisible(), false, 'signed out: no earnings');
  await signIn(page, host);
  await page.locator('#earnings').waitFor({ state: 'visible' });
  assert.deepEqual(await summary(),
    ['Earned₹10.00', 'Marketplace fees₹0.00', 'Withdrawn₹0.00', 'Pending₹0.00', 'Withdrawable₹10.00']);

  // Checked on the page first: nothing is sent.
  await page.fill('#withdrawAmount', '10.5');
  await page.fill('#withdrawUPIAddress', 'earner');
  await page.getByRole('button', { name: 'Withdraw' }).click();
  assert.equal(await errorOf('amount'), 'You can withdraw at most ₹10.00');
  assert.equal(await errorOf('upi'), 'A UPI address looks like name@bank');
  await page.check('input[name="withdrawMethod"][value="bank"]');
  assert.equal(await page.locator('#withdrawUPIAddress').isVisible(), false);
  await page.fill('#withdrawAmount', '5');
  await page.fill('#withdrawIFSC', 'HDFC1001234');
  await page.getByRole('button', { name: 'Withdraw' }).click();
  assert.equal(await errorOf('ifsc'), 'An IFSC is 11 characters, such as HDFC0001234');
  assert.equal(await errorOf('account_number'), 'An account number is 9 to 18 digits');
  assert.equal(await errorOf('amount'), '');
  assert.deepEqual(payout.bodies, []);

  // The server's refusal lands beside the field it names; its acceptance shows the payout pending.
  await page.check('input[name="withdrawMethod"][value="upi"]');
  await page.fill('#withdrawUPIAddress', 'earner@okbank');
  payout.reply = { status: 400, body: { error: 'The least you can withdraw is ₹100.00', field: 'amount' } };
  await page.getByRole('button', { name: 'Withdraw' }).click();
  await waitUntil(async () => (await errorOf('amount')) === 'The least you can withdraw is ₹100.00', 5000, 'server error');
  assert.deepEqual(payout.bodies, [{ amount: 5, upi: 'earner@okbank' }]);
  payout.reply = { status: 200, body: { payout_id: 'payout_1', amount: 5, state: 'pending', account_last_four: 'bank' } };
  await page.getByRole('button', { name: 'Withdraw' }).click();
  await waitUntil(async () => (await page.textContent('#withdrawNote')).startsWith('Withdrawal requested'), 5000, 'pending note');
  assert.equal(await errorOf('amount'), '');
  assert.ok(requests.filter((r) => r === 'GET /api/users/balance').length >= 2, 'the balance read again');
});
