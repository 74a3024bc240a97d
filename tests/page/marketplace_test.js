// Marketplace and renting against the dev backend: the card list, rent, connect, stop and bill.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { startSuite, createAccount, signIn, signOut, bridgeCalls, callPage, pageState, waitUntil, settingsFor } = require('./harness');

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite?.close(); });

const waitingAlert = '⏳ The secure tunnel is still building. Wait 5 seconds and click again.';
const noReason = 'The request failed and the server gave no reason.';

const gridNotes = (page) => page.$$eval('#live-marketplace > p', (notes) => notes.map((p) => ({
  text: p.textContent, color: getComputedStyle(p).color, column: getComputedStyle(p).gridColumn })));

const cards = (page) => page.$$eval('#live-marketplace .gpu-card', (list) => list.map((card) => ({
  badge: card.querySelector('.live-badge').textContent,
  name: card.querySelector('.gpu-name').textContent,
  vram: card.querySelector('.gpu-vram').textContent,
  price: card.querySelector('.gpu-price').textContent,
  unit: card.querySelector('.gpu-unit').textContent,
  button: card.querySelector('button').textContent,
})));

// The panel's waiting request, held as a backend holds it while nothing changes; registered last, so
// asked before a test's own route for the active rental.
const heldWaitingAsks = [(url) => url.pathname === '/api/rentals/active' && url.searchParams.has('wait'), () => {}];

const rentalPanel = (page) => page.evaluate(() => ({
  shown: getComputedStyle(document.getElementById('activeRentalDashboard')).display === 'block',
  details: document.getElementById('activeRentalDetails').textContent,
}));

const rentButtonFor = (page, gpuName) =>
  page.locator('.gpu-card', { has: page.locator('.gpu-name', { hasText: gpuName }) }).getByRole('button', { name: 'Rent Now' });

// "Rent Now" on the card, then the dialog's answers (left as they are unless given) and its confirm.
async function rent(page, gpuName, answers = {}) {
  await rentButtonFor(page, gpuName).first().click();
  await confirmRent(page, answers);
}

// A start is told in the panel's own line, not in a box that hides the panel until dismissed.
async function startNoteShown(page) {
  await waitUntil(async () => (await page.textContent('#rentalNote')) === 'Success! Generating sandbox...', 10000,
    'the start told in the panel');
}

async function confirmRent(page, { maxHours, idleMinutes } = {}) {
  await page.locator('#rentDialog').waitFor({ state: 'visible' });
  if (maxHours !== undefined) await page.fill('#rentMaxHours', maxHours);
  if (idleMinutes !== undefined) await page.fill('#rentIdleMinutes', idleMinutes);
  await page.getByRole('button', { name: 'Start Rental' }).click();
}

async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Each test lists machines of its own, named after it; the first test relies on starting empty.
const listMachine = (fields) => suite.registerMachine(fields);

test('grid notes: empty list, unreachable backend, a reply that is not a list', async () => {
  const { page } = await suite.openPage();
  await waitUntil(async () => (await gridNotes(page)).length === 1 && (await gridNotes(page))[0].text !== 'Loading live GPU network...',
    10000, 'list loaded');
  assert.deepEqual(await gridNotes(page), [{ text: 'No GPUs currently online.', color: 'rgb(107, 127, 163)', column: '1 / -1' }]);

  const saved = suite.settings;
  suite.settings = settingsFor(`http://127.0.0.1:${await closedPort()}`);
  try {
    const dead = await suite.openPage();
    await waitUntil(async () => (await gridNotes(dead.page))[0]?.text === 'Error connecting.', 10000, 'error note');
    assert.deepEqual(await gridNotes(dead.page), [{ text: 'Error connecting.', color: 'rgb(248, 113, 113)', column: 'auto' }]);
  } finally {
    suite.settings = saved;
  }

  for (const body of ['{"machines": []}', 'null', 'not json', '[null]']) {
    const odd = await suite.openPage({ routes: [[(url) => url.pathname === '/api/machines',
      (route) => route.fulfill({ status: 200, contentType: 'application/json', body })]] });
    await waitUntil(async () => (await gridNotes(odd.page))[0]?.text === 'Error connecting.', 10000, `error note for ${body}`);
  }
});

test('cards show backend values as text, in reply order', async () => {
  const hostile = '<img src=x onerror="window.__injected=1"><b>RTX</b> & "4090"';
  await listMachine({ gpuName: hostile, vramGb: 24, hourlyRate: 45 });
  await listMachine({ gpuName: 'NVIDIA GeForce RTX 3060', vramGb: 12, hourlyRate: 18.5 });
  const account = await createAccount({ displayName: 'Renter' });
  const { page } = await suite.openPage();
  await waitUntil(async () => (await cards(page)).length === 2, 10000, 'two cards');
  const shown = await cards(page);
  const listed = await (await fetch(suite.backendURL + '/api/machines')).json();
  assert.deepEqual(shown.map((c) => c.name), listed.map((m) => m.gpu_name));
  assert.deepEqual(shown.map((c) => c.name).sort(), [hostile, 'NVIDIA GeForce RTX 3060'].sort());
  const byName = Object.fromEntries(shown.map((c) => [c.name, c]));
  assert.deepEqual(byName[hostile], { badge: 'LIVE NODE', name: hostile, vram: '24 GB VRAM', price: '₹45', unit: '/ hr', button: 'Rent Now' });
  assert.equal(byName['NVIDIA GeForce RTX 3060'].price, '₹18.5');
  assert.equal(await page.locator('#live-marketplace img, #live-marketplace b').count(), 0, 'no markup from the backend');
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  await signIn(page, account);
  await page.evaluate(() => document.getElementById('pricing').scrollIntoView({ behavior: 'instant' }));
  await suite.screenshot(page, 'signed-in-with-cards');
});

test("the signed-in host's own card says \"Your machine\" instead of Rent Now, and only while signed in", async () => {
  const host = await createAccount({ displayName: 'Host' });
  await listMachine({ hostId: host.uid, gpuName: 'Own card GPU', hourlyRate: 33 });
  await listMachine({ gpuName: 'Foreign card GPU', hourlyRate: 34 });
  const { page } = await suite.openPage();
  // What each of these two cards offers: its button's text, or the note that stands in for it.
  const actions = () => page.$$eval('#live-marketplace .gpu-card', (list) => Object.fromEntries(list
    .map((card) => [card.querySelector('.gpu-name').textContent,
      [...card.querySelectorAll('.gpu-price-row button, .gpu-price-row .gpu-own')].map((e) => e.textContent)])
    .filter(([name]) => name.endsWith(' card GPU'))));
  const offered = { 'Own card GPU': ['Rent Now'], 'Foreign card GPU': ['Rent Now'] };
  await waitUntil(async () => JSON.stringify(await actions()) === JSON.stringify(offered), 10000, 'both offered signed out');

  await signIn(page, host);
  const marked = { 'Own card GPU': ['Your machine'], 'Foreign card GPU': ['Rent Now'] };
  await waitUntil(async () => JSON.stringify(await actions()) === JSON.stringify(marked), 10000, 'own card marked');
  assert.deepEqual(await actions(), marked);

  await signOut(page);
  await waitUntil(async () => JSON.stringify(await actions()) === JSON.stringify(offered), 10000, 'offered again signed out');
});

test('Rent Now while signed out asks for a sign-in and sends nothing', async () => {
  await listMachine({ gpuName: 'Signed-out GPU', hourlyRate: 30 });
  const { page, dialogs, requests } = await suite.openPage();
  await rentButtonFor(page, 'Signed-out GPU').click();
  await dialogs.waitFor('Please sign in to rent!');
  await page.locator('#formSignIn').waitFor({ state: 'visible' });
  assert.ok(!requests.some((r) => r.startsWith('POST')));
});

test('the Rent Now dialog: when the rental stops by itself, remembered for next time', async () => {
  const machineId = await listMachine({ gpuName: 'Dialog GPU', hourlyRate: 60 });
  const account = await createAccount();
  await suite.fund(account, 500);
  const { page, dialogs } = await suite.openPage();
  const starts = [];
  page.on('request', (request) => {
    if (request.method() === 'POST' && new URL(request.url()).pathname === '/api/rentals/start') starts.push(request.postDataJSON());
  });
  await signIn(page, account);
  const fields = () => page.evaluate(() => ({
    maxHours: document.getElementById('rentMaxHours').value,
    idleMinutes: document.getElementById('rentIdleMinutes').value,
    error: document.getElementById('rentDialogError').textContent,
  }));
  const dialogShown = () => page.locator('#rentDialog').isVisible();

  // The first time: no time limit, 30 idle minutes. Cancelled, nothing is sent.
  await rentButtonFor(page, 'Dialog GPU').click();
  await page.locator('#rentDialog').waitFor({ state: 'visible' });
  assert.deepEqual(await fields(), { maxHours: '', idleMinutes: '30', error: '' });
  assert.ok(await page.getByText('Stop automatically after').isVisible());
  assert.ok(await page.getByText('Stop when the notebook is idle for').isVisible());
  await suite.screenshot(page, 'rent-dialog');
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.locator('#rentDialog').waitFor({ state: 'hidden' });
  await page.waitForTimeout(300);
  assert.deepEqual(starts, []);
  assert.deepEqual(dialogs.messages(), []);

  // Answers that cannot be sent keep the dialog open with the reason, and send nothing.
  const refused = [
    [{ maxHours: 'two' }, 'Stop after: type the hours as a number, such as 2 or 1.5 (at most 720), or leave it empty.'],
    [{ maxHours: '721' }, 'Stop after: type the hours as a number, such as 2 or 1.5 (at most 720), or leave it empty.'],
    [{ maxHours: '', idleMinutes: '2.5' }, 'Idle time: type whole minutes, such as 30 (at most 43200), or 0 to never stop for it.'],
  ];
  await rentButtonFor(page, 'Dialog GPU').click();
  for (const [answers, error] of refused) {
    await confirmRent(page, answers);
    assert.equal((await fields()).error, error, JSON.stringify(answers));
    assert.ok(await dialogShown(), JSON.stringify(answers));
  }
  assert.deepEqual(starts, []);

  // Decimal hours go as whole minutes; the runway says when the rental stops.
  await confirmRent(page, { maxHours: '1.5', idleMinutes: '45' });
  await startNoteShown(page);
  assert.deepEqual(starts, [{ machine_id: String(machineId), max_minutes: 90, idle_minutes: 45 }]);
  await page.locator('#rentDialog').waitFor({ state: 'hidden' });
  await waitUntil(async () => (await rentalPanel(page)).shown, 10000, 'rental panel');
  assert.equal(await page.textContent('#activeRentalRunway'),
    'Billing starts when your workspace is ready. It stops automatically 1 h 30 min after that, or after 45 min idle.');
  await suite.reportAddress(machineId, `${suite.origin}/workspace?token=dialog`);
  await waitUntil(async () => (await page.textContent('#activeRentalRunway')).endsWith(
    ' · stops automatically in 1 h 29 min or after 45 min idle'), 10000, 'the runway with the stop');

  // The answers outlive the page: after a reload the dialog opens with them.
  await page.reload();
  const asked = callPage(page, 'rent_dialog', 'askStopChoices');
  await page.locator('#rentDialog').waitFor({ state: 'visible' });
  assert.deepEqual(await fields(), { maxHours: '1.5', idleMinutes: '45', error: '' });
  await page.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await asked, null, 'a cancelled dialog starts nothing');
});

test('rent, connect before and after the address, stop and bill', async () => {
  const machineId = await listMachine({ gpuName: 'Flow RTX 4090', vramGb: 24, hourlyRate: 60 });
  const account = await createAccount();
  await suite.fund(account, 500);
  const { page, context, dialogs, requests, events } = await suite.openPage();
  const bodies = {};
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (request.method() === 'POST') bodies[url.pathname] = request.postDataJSON();
  });
  await signIn(page, account);
  await page.waitForTimeout(300);
  assert.equal((await rentalPanel(page)).shown, false, 'no rental: panel hidden after sign-in');

  const listLoads = () => requests.filter((r) => r === 'GET /api/machines').length;
  const loadsBefore = listLoads();
  await rent(page, 'Flow RTX 4090');
  await startNoteShown(page);
  assert.deepEqual(bodies['/api/rentals/start'], { machine_id: String(machineId), idle_minutes: 30 });
  await waitUntil(async () => (await rentalPanel(page)).shown, 10000, 'rental panel');
  assert.equal((await rentalPanel(page)).details, 'Flow RTX 4090 | ₹60/hr');
  await waitUntil(() => listLoads() > loadsBefore, 5000, 'list reloaded after renting');

  const runwayLine = () => page.textContent('#activeRentalRunway');
  assert.equal(await runwayLine(), 'Billing starts when your workspace is ready. It stops automatically after 30 min idle.');
  await page.getByRole('button', { name: 'Connect to PC ↗' }).click();
  await dialogs.waitFor(waitingAlert);

  const workspace = `${suite.origin}/workspace?token=abc`;
  await suite.reportAddress(machineId, workspace);
  await waitUntil(async () => (await runwayLine()).startsWith('under 1 min used · ₹1.00 so far (whole minutes) · about '), 10000,
    'the runway once the workspace is ready');
  const activeAsks = () => requests.filter((r) => r === 'GET /api/rentals/active').length;
  let popup = context.waitForEvent('page');
  await page.getByRole('button', { name: 'Connect to PC ↗' }).click();
  assert.equal((await popup).url(), workspace);
  const asksAfterFirstOpen = activeAsks();
  popup = context.waitForEvent('page');
  await page.getByRole('button', { name: 'Connect to PC ↗' }).click();
  assert.equal((await popup).url(), workspace);
  assert.equal(activeAsks(), asksAfterFirstOpen, 'a remembered address opens without asking the backend');
  assert.equal(await (await popup).evaluate(() => window.opener), null, 'workspace window has no opener');
  await page.evaluate(() => document.getElementById('pricing').scrollIntoView({ behavior: 'instant' }));
  await suite.screenshot(page, 'active-rental');

  const { rentalID: rentalId, machineID: activeMachineId } = await pageState(page, 'lastRental');
  const filesNote = "The workspace's files are deleted when the rental ends: save what you need first with the notebook's own Download.";
  assert.equal(await page.textContent('#activeRentalFilesNote'), filesNote, 'the warning stands under the panel');
  dialogs.answers.push(false);
  await page.getByRole('button', { name: 'Stop & Bill Me' }).click();
  await dialogs.waitFor('Stop this rental and bill it now?\n\n' + filesNote);
  await page.waitForTimeout(500);
  assert.equal(bodies['/api/rentals/stop'], undefined, 'a declined stop sends nothing');
  assert.equal((await rentalPanel(page)).shown, true);
  assert.deepEqual(await bridgeCalls(page, 'workspaceEnded'), [], 'the rental runs on');

  events.length = 0;
  await page.getByRole('button', { name: 'Stop & Bill Me' }).click();
  const billed = await waitUntil(() => dialogs.messages().find((m) => m.startsWith('Rental Stopped!')), 10000, 'bill alert');
  assert.match(billed, /^Rental Stopped! Billed ₹\d+\.\d{2} for \d+ min\.$/);
  const cost = Number(billed.match(/₹([\d.]+)/)[1]);
  await waitUntil(async () => (await page.textContent('#userBalanceDisplay')) === `₹${(500 - cost).toFixed(2)}`,
    10000, `balance after a bill of ${cost}`);
  assert.deepEqual(bodies['/api/rentals/stop'], { rental_id: rentalId, machine_id: activeMachineId });
  await waitUntil(async () => !(await rentalPanel(page)).shown, 10000, 'panel hides');
  await waitUntil(() => ['GET /api/rentals/active', 'GET /api/machines', 'GET /api/users/balance']
    .every((r) => events.includes('request:' + r)), 10000, 'refreshes after the bill');
  await callPage(page, 'rental', 'checkActiveRentals');
  assert.equal((await bridgeCalls(page, 'workspaceEnded')).length, 1, 'the workspace window hears of the end once');
  // The waiting request may bring the end before the stop's own reply: the refreshes follow the stop.
  // (A timer's ask may come before it on a slow machine; each refresh must still come after it.)
  const stopAt = events.indexOf('request:POST /api/rentals/stop');
  assert.ok(stopAt >= 0, 'the stop was sent');
  for (const refresh of ['GET /api/rentals/active', 'GET /api/machines', 'GET /api/users/balance'])
    assert.ok(events.lastIndexOf('request:' + refresh) > stopAt, `${refresh} follows the stop`);
});

test('while the workspace starts the panel says so and asks every 2 s, until the wait ends', async () => {
  const workspaceLine = (page) => page.evaluate(() => {
    const line = document.getElementById('activeRentalWorkspace');
    return { text: line.textContent, color: getComputedStyle(line).color };
  });
  const starting = { text: '⏳ Your workspace is starting…', color: 'rgb(251, 191, 36)' };
  const ready = { text: '✅ Your workspace is ready: Connect to PC ↗', color: 'rgb(16, 185, 129)' };
  const cases = [
    { name: 'the address arrives', line: ready,
      end: (page, machineId) => suite.reportAddress(machineId, `${suite.origin}/workspace?token=ready`) },
    { name: 'the rental is stopped', line: starting,
      end: async (page) => {
        await page.getByRole('button', { name: 'Stop & Bill Me' }).click();
        await waitUntil(async () => !(await rentalPanel(page)).shown, 10000, 'panel hides');
      } },
    { name: 'the renter signs out', line: starting, end: (page) => signOut(page) },
  ];
  for (const c of cases) {
    const gpuName = `Waiting GPU ${cases.indexOf(c)}`;
    const machineId = await listMachine({ gpuName, hourlyRate: 30 });
    const account = await createAccount();
    await suite.fund(account, 100);
    const { page, dialogs, requests } = await suite.openPage();
    const activeAsks = () => requests.filter((r) => r === 'GET /api/rentals/active').length;
    await signIn(page, account);
    await page.waitForTimeout(2500);
    const asksWithoutRental = activeAsks();
    await page.waitForTimeout(2500);
    assert.equal(activeAsks(), asksWithoutRental, `${c.name}: asked without a rental`);

    await rent(page, gpuName);
    await startNoteShown(page);
    await waitUntil(async () => (await rentalPanel(page)).shown, 10000, `${c.name}: panel`);
    assert.deepEqual(await workspaceLine(page), starting, c.name);
    const asksAtStart = activeAsks();
    await page.waitForTimeout(4500);
    assert.ok(activeAsks() - asksAtStart >= 2, `${c.name}: ${activeAsks() - asksAtStart} asks in 4.5 s of waiting`);

    await c.end(page, machineId);
    await page.waitForTimeout(2500); // an ask already under way may still land
    const asksAfterEnd = activeAsks();
    await page.waitForTimeout(4500);
    assert.equal(activeAsks(), asksAfterEnd, `${c.name}: the asking went on`);
    assert.deepEqual(await workspaceLine(page), c.line, c.name);
    await page.close();
  }
});

test('rental start failures', async () => {
  const machineId = await listMachine({ gpuName: 'Contested GPU', hourlyRate: 20 });
  const first = await createAccount();
  const second = await createAccount();
  await suite.fund(first, 100);
  await suite.fund(second, 100);
  const firstPage = await suite.openPage();
  await signIn(firstPage.page, first);
  await rent(firstPage.page, 'Contested GPU');
  await startNoteShown(firstPage.page);

  const startReply = { body: null };
  const { page, dialogs } = await suite.openPage({
    routes: [['**/api/rentals/start', (route) => (startReply.body === null ? route.continue()
      : startReply.body === 'abort' ? route.abort()
        : route.fulfill({ status: 200, contentType: 'application/json', body: startReply.body }))]],
  });
  await signIn(page, second);
  const cases = [
    ['machine already rented (backend error)', null, /^Error: .+/],
    ['reply without error', '{"success": false}', new RegExp(`^Error: ${noReason}$`)],
    ['reply that is JSON null', 'null', /^Network error\.$/],
    ['unreachable', 'abort', /^Network error\.$/],
  ];
  for (const [name, body, expected] of cases) {
    dialogs.seen.length = 0;
    startReply.body = body;
    const started = callPage(page, 'rental', 'startRental', machineId);
    await confirmRent(page);
    await started;
    await waitUntil(() => dialogs.seen.length === 1, 10000, name);
    assert.match(dialogs.messages()[0], expected, name);
    assert.doesNotMatch(dialogs.messages()[0], /undefined/, name);
  }
  assert.equal((await rentalPanel(page)).shown, false);
});

test('a failed Rent Now reloads the list at once, so the card of a machine gone from the market leaves', async () => {
  const gone = await listMachine({ gpuName: 'Vanishing GPU', hourlyRate: 20 });
  await listMachine({ gpuName: 'Vanishing GPU staying', hourlyRate: 20 });
  const account = await createAccount();
  await suite.fund(account, 100);
  const { page, dialogs } = await suite.openPage();
  await signIn(page, account);
  await page.fill('#machineSearch', 'vanishing');
  await waitUntil(async () => (await cards(page)).length === 2, 10000, 'two cards');
  await suite.removeMachine(gone);
  await rent(page, 'Vanishing GPU');
  await waitUntil(() => dialogs.messages().some((m) => m.startsWith('Error: ')), 10000, 'refusal');
  await waitUntil(async () => (await cards(page)).length === 1, 10000, 'the card leaves');
  assert.deepEqual((await cards(page)).map((c) => c.name), ['Vanishing GPU staying']);
  assert.equal(await page.inputValue('#machineSearch'), 'vanishing', 'the filter stays');
});

test('stop failures show only the reply error and keep the panel', async () => {
  const rental = { rental_id: 'r-fixture', machine_id: 'm-fixture', gpu_name: 'Fixture GPU', hourly_rate: 10, connection_url: '' };
  const stopReply = { body: '{}' };
  const account = await createAccount();
  const { page, dialogs } = await suite.openPage({
    routes: [
      ['**/api/rentals/active', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(rental) })],
      ['**/api/rentals/stop', (route) => (stopReply.body === 'abort' ? route.abort()
        : route.fulfill({ status: 200, contentType: 'application/json', body: stopReply.body }))],
      heldWaitingAsks,
    ],
  });
  await signIn(page, account);
  await waitUntil(async () => (await rentalPanel(page)).shown, 10000, 'panel');
  const cases = [
    ['backend error', '{"error": "No such rental"}', ['No such rental']],
    ['reply without error', '{}', [noReason]],
    ['cost that is not a number', '{"success": true, "cost": "12", "minutes": 3}', []],
    ['not JSON', 'oops', []],
    ['unreachable', 'abort', []],
    ['cost rounded to two decimals', '{"success": true, "cost": 12.345678, "minutes": 74}', ['Rental Stopped! Billed ₹12.35 for 74 min.']],
    ['whole cost', '{"success": true, "cost": 5, "minutes": 30}', ['Rental Stopped! Billed ₹5.00 for 30 min.']],
  ];
  for (const [name, body, expected] of cases) {
    dialogs.seen.length = 0;
    stopReply.body = body;
    await page.getByRole('button', { name: 'Stop & Bill Me' }).click();
    if (expected.length) await dialogs.waitFor(expected[0]);
    else await page.waitForTimeout(400);
    assert.deepEqual(dialogs.seen.filter((d) => d.type === 'alert').map((d) => d.message), expected, name);
    assert.equal((await rentalPanel(page)).shown, true, `${name}: panel stays (the backend still reports the rental)`);
  }
});

test('only web addresses are opened as workspaces', async () => {
  const rental = { rental_id: 'r1', machine_id: 'm1', gpu_name: 'Odd GPU', hourly_rate: 10, connection_url: '' };
  const account = await createAccount();
  const { page, context, dialogs } = await suite.openPage({
    routes: [['**/api/rentals/active', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(rental) })],
      heldWaitingAsks],
  });
  const popups = [];
  context.on('page', (p) => popups.push(p));
  await signIn(page, account);
  for (const address of ['javascript:alert(document.domain)', 'data:text/html,<script>alert(1)</script>',
    'file:///etc/passwd', 'not an address']) {
    rental.connection_url = address;
    await callPage(page, 'rental', 'checkActiveRentals');
    dialogs.seen.length = 0;
    await page.getByRole('button', { name: 'Connect to PC ↗' }).click();
    await dialogs.waitFor(waitingAlert);
    assert.deepEqual(dialogs.messages(), [waitingAlert], address);
  }
  assert.equal(popups.length, 0);
});

test('after sign-out the panel stays, Connect opens the remembered address, Stop does nothing', async () => {
  const machineId = await listMachine({ gpuName: 'Signout GPU', hourlyRate: 25 });
  const workspace = `${suite.origin}/workspace?after=signout`;
  const account = await createAccount();
  await suite.fund(account, 100);
  const { page, context, dialogs, requests } = await suite.openPage();
  await signIn(page, account);
  await rent(page, 'Signout GPU');
  await startNoteShown(page);
  await waitUntil(async () => (await rentalPanel(page)).shown, 10000, 'panel');
  // The address belongs to the running rental: the host reports it once the rental has begun.
  await suite.reportAddress(machineId, workspace);
  await callPage(page, 'rental', 'checkActiveRentals');
  await waitUntil(async () => (await pageState(page, 'lastRental'))?.connectionURL, 5000, 'remembered address');

  await signOut(page);
  assert.equal((await rentalPanel(page)).shown, true);
  const popup = context.waitForEvent('page');
  await page.getByRole('button', { name: 'Connect to PC ↗' }).click();
  assert.equal((await popup).url(), workspace);
  requests.length = 0;
  dialogs.seen.length = 0;
  await page.getByRole('button', { name: 'Stop & Bill Me' }).click();
  await page.waitForTimeout(400);
  // The machine list reloads by itself every 15 s, whatever the buttons do.
  assert.deepEqual(requests.filter((r) => r !== 'GET /api/machines'), []);
  assert.deepEqual(dialogs.messages(), []);
  assert.equal((await rentalPanel(page)).shown, true);
});
