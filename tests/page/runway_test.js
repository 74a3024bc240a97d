// The rental panel's runway: time used, cost so far and how long the wallet lasts, on a clock the
// test moves, with the active rental and the balance answered by the test.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSuite, createAccount, signIn, callPage, waitUntil } = require('./harness');

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite?.close(); });

const minute = 60000;
// A workspace already reported, so the rental panel's starting-state poll stays out of these tests.
const readyAddress = 'https://workspace.example/?token=ready';
// Rentals here started long before they became ready: billing counts from ready_at.
const longAgo = new Date(Date.now() - 3 * 3600000).toISOString();
const muted = 'rgb(107, 127, 163)';
const warning = 'rgb(251, 191, 36)';

function json(body) {
  return (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body.value) });
}

// A signed-in page whose clock stands still at `now`; the active rental and the balance are
// whatever `rental.value` and `balance.value` hold when the page asks.
async function pausedPage() {
  const rental = { value: null };
  const balance = { value: {} };
  const opened = await suite.openPage({
    clock: Date.now(),
    // The panel's waiting request is held, as a backend holds it while nothing changes (the last
    // route registered is asked first).
    routes: [['**/api/rentals/active', json(rental)], ['**/api/users/balance', json(balance)],
      [(url) => url.pathname === '/api/rentals/active' && url.searchParams.has('wait'), () => {}]],
  });
  await signIn(opened.page, await createAccount());
  const now = Date.now() + minute;
  await opened.page.clock.pauseAt(now);
  return { ...opened, rental, balance, now };
}

// What the panel shows after the page has refreshed the balance and the active rental.
async function refreshed(page) {
  await callPage(page, 'wallet', 'fetchLiveBalance');
  await callPage(page, 'rental', 'checkActiveRentals');
  return runway(page);
}

const runway = (page) => page.$eval('#activeRentalRunway', (box) => ({
  shown: getComputedStyle(box).display !== 'none',
  text: box.textContent,
  color: getComputedStyle(box).color,
}));

const activeTimers = (page) => page.evaluate(() => window.__activeIntervals());

test('runway text for balances and rates', async () => {
  const { page, rental, balance, now, pageErrors } = await pausedPage();
  const readyAgo = (ms) => new Date(now - ms).toISOString();
  const cases = [
    ['balance not known yet: no time left shown', readyAgo(12 * minute), 60, null,
      '12 min used · ₹12.00 so far (whole minutes)', muted],
    ['hours left', readyAgo(12 * minute), 60, 500,
      '12 min used · ₹12.00 so far (whole minutes) · about 8 h 8 min left', muted],
    ['a started minute is billed whole', readyAgo(12 * minute + 20000), 45, 100,
      '12 min used · ₹9.75 so far (whole minutes) · about 2 h left', muted],
    ['just started: one minute billed, to the paisa', readyAgo(10000), 18.5, 50,
      'under 1 min used · ₹0.31 so far (whole minutes) · about 2 h 41 min left', muted],
    ['rate and balance as numeric texts', readyAgo(90 * minute), '30', '1234.5',
      '1 h 30 min used · ₹45.00 so far (whole minutes) · about 39 h 39 min left', muted],
    ['ten minutes left is not low yet', readyAgo(45 * minute), 60, 55,
      '45 min used · ₹45.00 so far (whole minutes) · about 10 min left', muted],
    ['below ten minutes left', readyAgo(50 * minute), 60, 55,
      '50 min used · ₹50.00 so far (whole minutes) · low balance: about 5 min left', warning],
    ['under a minute left', readyAgo(54.5 * minute), 60, 55,
      '54 min used · ₹55.00 so far (whole minutes) · low balance: under 1 min left', warning],
    ['a balance that cannot pay a minute', readyAgo(0), 60, 0.5,
      'under 1 min used · ₹1.00 so far (whole minutes) · low balance: under 1 min left', warning],
    ['a free machine never runs out', readyAgo(12 * minute), 0, 10,
      '12 min used · ₹0.00 so far (whole minutes)', muted],
    ['a ready time ahead of this clock counts as just ready', new Date(now + 5 * minute).toISOString(), 60, 500,
      'under 1 min used · ₹1.00 so far (whole minutes) · about 8 h 20 min left', muted],
    ['a ready time with a zone offset', new Date(now - 30 * minute).toISOString().replace('Z', '+00:00'), 60, 500,
      '30 min used · ₹30.00 so far (whole minutes) · about 7 h 50 min left', muted],
  ];
  for (const [name, readyAt, rate, wallet, text, color] of cases) {
    rental.value = { rental_id: 'r1', machine_id: 'm1', gpu_name: 'Runway GPU', hourly_rate: rate, connection_url: readyAddress,
      started_at: longAgo, ready_at: readyAt };
    if (wallet !== null) balance.value = { balance: wallet };
    assert.deepEqual(await refreshed(page), { shown: true, text, color }, name);
  }

  const hidden = [
    ['ready_at a number', now - minute, 60],
    ['not a time', 'yesterday', 60],
    ['a date without a time', '2024-05-01', 60],
    ['a time without a zone', '2024-05-01T10:00:00', 60],
    ['the database form', '2024-05-01 10:00:00', 60],
    ['an impossible time', '2024-13-45T99:00:00Z', 60],
    ['a rate that is not a number', readyAgo(minute), 'sixty'],
    ['a negative rate', readyAgo(minute), -5],
  ];
  for (const [name, readyAt, rate] of hidden) {
    rental.value = { rental_id: 'r1', machine_id: 'm1', gpu_name: 'Runway GPU', hourly_rate: rate, connection_url: readyAddress,
      started_at: longAgo, ready_at: readyAt };
    const shown = await refreshed(page);
    assert.equal(shown.shown, false, name);
    assert.deepEqual(await activeTimers(page), [], `${name}: nothing ticks for a hidden runway`);
  }
  assert.equal(await page.textContent('#activeRentalDetails'), 'Runway GPU | ₹-5/hr', 'the rest of the panel stays');
  assert.deepEqual(pageErrors, []);
});

test('before the workspace is ready the panel says billing has not started, then the runway counts from ready', async () => {
  const { page, rental, balance, now } = await pausedPage();
  balance.value = { balance: 100 };
  for (const readyAt of [null, undefined]) {
    rental.value = { rental_id: 'r1', machine_id: 'm1', gpu_name: 'Starting GPU', hourly_rate: 60, connection_url: '',
      started_at: new Date(now - 4 * minute).toISOString(), ready_at: readyAt };
    assert.deepEqual(await refreshed(page), { shown: true, text: 'Billing starts when your workspace is ready.', color: muted },
      `ready_at ${readyAt}`);
    assert.deepEqual(await activeTimers(page), ['rentalCheck/2000'], 'only the workspace wait asks; no runway tick');
  }
  rental.value = { ...rental.value, connection_url: readyAddress, ready_at: new Date(now - 90000).toISOString() };
  assert.deepEqual(await refreshed(page), { shown: true, text: '1 min used · ₹2.00 so far (whole minutes) · about 1 h 38 min left', color: muted },
    'the four minutes of start-up are not billed');
  assert.deepEqual(await activeTimers(page), ['rentalRunway/15000']);
});

test('the runway ticks every 15 s while a rental is active, and only then', async () => {
  const { page, rental, balance, now } = await pausedPage();
  assert.deepEqual(await activeTimers(page), [], 'no rental, no runway timer');
  balance.value = { balance: 100 };
  rental.value = { rental_id: 'r1', machine_id: 'm1', gpu_name: 'Ticking GPU', hourly_rate: 60, connection_url: readyAddress,
    started_at: longAgo, ready_at: new Date(now - 12 * minute).toISOString() };
  assert.equal((await refreshed(page)).text, '12 min used · ₹12.00 so far (whole minutes) · about 1 h 28 min left');
  await callPage(page, 'rental', 'checkActiveRentals');
  assert.deepEqual(await activeTimers(page), ['rentalRunway/15000'], 'one timer, however often the rental is read');

  await page.clock.runFor(14000);
  assert.equal((await runway(page)).text, '12 min used · ₹12.00 so far (whole minutes) · about 1 h 28 min left');
  await page.clock.runFor(1000);
  assert.equal((await runway(page)).text, '12 min used · ₹13.00 so far (whole minutes) · about 1 h 27 min left',
    'after 15 s the next minute is under way');
  await page.evaluate(() => document.getElementById('pricing').scrollIntoView({ behavior: 'instant' }));
  await suite.screenshot(page, 'rental-runway');

  rental.value = null;
  await callPage(page, 'rental', 'checkActiveRentals');
  assert.equal((await runway(page)).shown, false);
  assert.deepEqual(await activeTimers(page), [], 'the timer ends with the rental');
});

test('a top-up shows in the runway at once', async () => {
  const { page, rental, balance, now } = await pausedPage();
  balance.value = { balance: 10 };
  rental.value = { rental_id: 'r1', machine_id: 'm1', gpu_name: 'Top-up GPU', hourly_rate: 60, connection_url: readyAddress,
    started_at: longAgo, ready_at: new Date(now - 5 * minute).toISOString() };
  assert.equal((await refreshed(page)).text, '5 min used · ₹5.00 so far (whole minutes) · low balance: about 5 min left');
  balance.value = { balance: 510 };
  await callPage(page, 'wallet', 'fetchLiveBalance');
  await waitUntil(async () => (await runway(page)).color === muted, 5000, 'runway after the top-up');
  assert.equal((await runway(page)).text, '5 min used · ₹5.00 so far (whole minutes) · about 8 h 25 min left');
});

test('a rental the backend ended when the wallet ran out leaves the panel at the next tick', async () => {
  const { page, rental, balance, now } = await pausedPage();
  balance.value = { balance: 3 };
  rental.value = { rental_id: 'r1', machine_id: 'm1', gpu_name: 'Dry GPU', hourly_rate: 60, connection_url: readyAddress,
    started_at: longAgo, ready_at: new Date(now - 2.5 * minute).toISOString() };
  assert.equal((await refreshed(page)).text, '2 min used · ₹3.00 so far (whole minutes) · low balance: under 1 min left');
  let asked = 0;
  await page.route('**/api/rentals/active', (route) => { asked += 1; return json(rental)(route); });

  await page.clock.runFor(15000);
  assert.equal(asked, 0, 'while the wallet lasts the tick reads nothing');
  rental.value = null;
  balance.value = { balance: 0 };
  await page.clock.runFor(15000);
  await waitUntil(async () => !(await runway(page)).shown, 5000, 'runway hidden after the automatic end');
  assert.equal(asked, 1);
  assert.equal(await page.$eval('#activeRentalDashboard', (panel) => getComputedStyle(panel).display), 'none');
  assert.deepEqual(await activeTimers(page), [], 'the timer ends with the rental');
});

test('the runway says when the rental stops by itself, and the panel follows the stop', async () => {
  const { page, rental, balance, now } = await pausedPage();
  balance.value = { balance: 500 };
  const active = (fields) => ({ rental_id: 'r1', machine_id: 'm1', gpu_name: 'Chosen GPU', hourly_rate: 60,
    connection_url: readyAddress, started_at: longAgo, ready_at: new Date(now - 12 * minute).toISOString(), ...fields });
  const cases = [
    ['a time and an idle time chosen', { max_minutes: 20, idle_minutes: 30 },
      '12 min used · ₹12.00 so far (whole minutes) · about 8 h 8 min left · stops automatically in 8 min or after 30 min idle'],
    ['only an idle time', { max_minutes: null, idle_minutes: 15 },
      '12 min used · ₹12.00 so far (whole minutes) · about 8 h 8 min left · stops automatically after 15 min idle'],
    ['neither', { max_minutes: null, idle_minutes: null }, '12 min used · ₹12.00 so far (whole minutes) · about 8 h 8 min left'],
    ['before ready', { max_minutes: 90, idle_minutes: 30, ready_at: null, connection_url: '' },
      'Billing starts when your workspace is ready. It stops automatically 1 h 30 min after that, or after 30 min idle.'],
  ];
  for (const [name, fields, text] of cases) {
    rental.value = active(fields);
    assert.deepEqual(await refreshed(page), { shown: true, text, color: muted }, name);
  }

  // Once the chosen time is up the tick reads the rental again, and the ended rental leaves.
  rental.value = active({ max_minutes: 13, idle_minutes: null });
  assert.equal((await refreshed(page)).text, '12 min used · ₹12.00 so far (whole minutes) · about 8 h 8 min left · stops automatically in 1 min');
  let asked = 0;
  await page.route('**/api/rentals/active', (route) => { asked += 1; return json(rental)(route); });
  await page.clock.runFor(45000);
  assert.equal(asked, 0, 'before the time is up the tick reads nothing');
  rental.value = null;
  await page.clock.runFor(15000);
  await waitUntil(async () => !(await runway(page)).shown, 5000, 'runway hidden after the chosen time');
  assert.equal(asked, 1);
});
