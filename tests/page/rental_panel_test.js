// The rental panel follows the backend's waiting request: ready the moment the address is
// reported, and every end told in words the moment it happens, without the page's own timers.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSuite, createAccount, signIn, bridgeCalls, waitUntil } = require('./harness');

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite?.close(); });

const isWaitingAsk = (url) => url.pathname === '/api/rentals/active' && url.searchParams.has('wait');
const panelShown = (page) => page.$eval('#activeRentalDashboard', (panel) => getComputedStyle(panel).display === 'block');
const workspaceLine = (page) => page.textContent('#activeRentalWorkspace');

test('the panel turns ready when the address is reported, with the page clock held still', async () => {
  const machineId = await suite.registerMachine({ gpuName: 'Instant GPU', hourlyRate: 30 });
  const account = await createAccount();
  await suite.fund(account, 100);
  const { page } = await suite.openPage({ clock: Date.now() });
  await signIn(page, account);
  await page.locator('.gpu-card', { has: page.locator('.gpu-name', { hasText: 'Instant GPU' }) })
    .getByRole('button', { name: 'Rent Now' }).click();
  await page.locator('#rentDialog').waitFor({ state: 'visible' });
  await page.getByRole('button', { name: 'Start Rental' }).click();
  await waitUntil(() => panelShown(page), 10000, 'the panel');
  assert.equal(await page.textContent('#rentalNote'), 'Success! Generating sandbox...');
  assert.equal(await workspaceLine(page), '⏳ Your workspace is starting…');

  // From here no timer of the page fires: only the waiting request can bring the news.
  await page.clock.pauseAt(Date.now() + 1000);
  await page.waitForTimeout(300); // the waiting request is at the backend
  await suite.reportAddress(machineId, `${suite.origin}/workspace?token=instant`);
  await waitUntil(async () => (await workspaceLine(page)) === '✅ Your workspace is ready: Connect to PC ↗', 5000,
    'ready without the 2 s check');
  assert.equal(await page.$eval('#rentalNote', (note) => getComputedStyle(note).display), 'none',
    'the start note gives way to the ready panel');
});

// The backend answers the waiting request with no rental; the ledger says how the rental ended.
test('every end clears the panel at once, says why, and refreshes the balance', async () => {
  const reasons = [
    ['stopped', 'Your rental was stopped.'],
    ['host_silent', 'Your rental ended: the host went silent.'],
    ['not_ready', 'Your rental ended: the workspace never became ready.'],
    ['wallet_empty', 'Your rental ended: your wallet ran out.'],
    ['max_time', 'Your rental stopped at the time you chose.'],
    ['idle', 'Your rental stopped: your notebook sat idle.'],
  ];
  for (const [reason, words] of reasons) {
    const rentalID = 'r-' + reason;
    const rental = { rental_id: rentalID, machine_id: 'm1', gpu_name: 'Ending GPU', hourly_rate: 60,
      connection_url: `${suite.origin}/workspace?token=end`, started_at: new Date(Date.now() - 600000).toISOString(),
      ready_at: new Date(Date.now() - 300000).toISOString(), max_minutes: null, idle_minutes: null };
    const billed = reason === 'not_ready' ? 0 : -5;
    const ledger = [{ kind: 'rental', at: new Date().toISOString(), amount: billed, rental_id: rentalID,
      gpu_name: 'Ending GPU', minutes: billed ? 5 : 0, end_reason: reason }];
    let ended = false;
    const held = [];
    let balanceReads = 0;
    const json = (route, body) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
    const { page } = await suite.openPage({
      // The last route registered is asked first.
      routes: [
        ['**/api/rentals/active', (route) => json(route, ended ? null : rental)],
        ['**/api/ledger', (route) => json(route, ended ? ledger : [])],
        ['**/api/users/balance', (route) => { balanceReads += 1; return json(route, { balance: ended ? 95 : 100 }); }],
        [isWaitingAsk, (route) => (ended ? json(route, null) : held.push(route))],
      ],
    });
    await signIn(page, await createAccount());
    await waitUntil(() => panelShown(page), 10000, `${reason}: the panel`);
    await waitUntil(() => held.length === 1, 5000, `${reason}: the waiting request`);
    const readsBefore = balanceReads;

    ended = true;
    await json(held.pop(), null);
    await waitUntil(async () => !(await panelShown(page)), 1000, `${reason}: panel cleared within a second`);
    await waitUntil(async () => (await page.textContent('#rentalNote')) !== '', 1000, `${reason}: the reason shown`);
    const expected = words + (billed ? ' Billed ₹5.00 for 5 min.' : ' Nothing was billed.');
    assert.equal(await page.textContent('#rentalNote'), expected, reason);
    assert.ok(balanceReads > readsBefore, `${reason}: the balance read again`);
    await waitUntil(async () => (await page.textContent('#userBalanceDisplay')) === '₹95.00', 2000, `${reason}: balance`);
    assert.equal((await bridgeCalls(page, 'workspaceEnded')).length, 1, `${reason}: the workspace window told`);
    await page.close();
  }
});
