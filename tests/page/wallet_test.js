// Wallet: the balance display and top-ups through the dev backend's test-mode checkout.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSuite, createAccount, signIn, signOut, callPage, waitUntil, settingsFor } = require('./harness');

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite?.close(); });

const balanceText = (page) => page.textContent('#userBalanceDisplay');

test('balance display: two decimals, failed refreshes keep the old text', async () => {
  const account = await createAccount();
  let reply = { status: 200, body: JSON.stringify({ balance: 0 }) };
  const { page } = await suite.openPage({
    routes: [['**/api/users/balance', (route) => (reply === 'abort' ? route.abort() : route.fulfill(
      { status: reply.status, contentType: 'application/json', body: reply.body }))]],
  });
  const consoleErrors = [];
  page.on('console', (message) => { if (message.type() === 'error') consoleErrors.push(message.text()); });
  await signIn(page, account);
  await waitUntil(async () => (await balanceText(page)) === '₹0.00', 10000, 'first balance');
  const json = (value) => ({ status: 200, body: JSON.stringify(value) });
  const cases = [
    ['number', json({ balance: 1234.5 }), '₹1234.50', false],
    ['negative number', json({ balance: -12.5 }), '₹-12.50', false],
    ['numeric text with leading space and trailing words', json({ balance: '  42.25 rupees' }), '₹42.25', false],
    ['large number without grouping', json({ balance: 1234567.891 }), '₹1234567.89', false],
    ['text that is not a number', json({ balance: 'abc' }), '₹1234567.89', true],
    ['missing balance', json({ other: 1 }), '₹1234567.89', true],
    ['JSON null', json(null), '₹1234567.89', true],
    ['not JSON', { status: 500, body: 'Internal error' }, '₹1234567.89', true],
    ['unreachable', 'abort', '₹1234567.89', true],
  ];
  for (const [name, nextReply, expected, fails] of cases) {
    reply = nextReply;
    const errorsBefore = consoleErrors.length;
    await callPage(page, 'wallet', 'fetchLiveBalance');
    assert.equal(await balanceText(page), expected, name);
    const logged = consoleErrors.slice(errorsBefore).some((text) => text.includes('Balance sync failed'));
    assert.equal(logged, fails, `${name}: console note`);
  }
  await signOut(page);
  reply = json({ balance: 5 });
  await callPage(page, 'wallet', 'fetchLiveBalance');
  assert.equal(await balanceText(page), '₹1234567.89', 'signed out: no refresh');
});

test('top-up amounts through the test checkout credit the balance', async () => {
  const account = await createAccount();
  const { page, events, dialogs } = await suite.openPage();
  const orders = [];
  page.on('request', (request) => {
    if (request.url().endsWith('/api/payments/create-order')) orders.push(request.postDataJSON());
  });
  await signIn(page, account);
  await waitUntil(async () => (await balanceText(page)) === '₹0.00', 10000, 'first balance');
  const cases = [
    // [answer typed into the prompt (null cancels), rupees added or null when refused]
    [null, null], ['', null], ['49', null], ['0', null], ['-60', null], [' -60', null], ['abc', null],
    ['50', 50], ['75.9', 75], ['60', 60], ['0x64', 100],
  ];
  let expectedBalance = 0;
  for (const [answer, added] of cases) {
    const label = JSON.stringify(answer);
    dialogs.seen.length = 0;
    events.length = 0;
    orders.length = 0;
    dialogs.answers.push(answer);
    await page.locator('.add-funds').click();
    if (added === null) {
      await dialogs.waitFor('Minimum amount is ₹50.');
      await page.waitForTimeout(200);
      assert.deepEqual(orders, [], `${label}: no order`);
      assert.equal(await page.locator('#devCheckout').count(), 0, `${label}: no checkout`);
      continue;
    }
    await page.locator('#devCheckoutPay').click();
    await dialogs.waitFor(`Success! ₹${added} added.`);
    expectedBalance += added;
    await waitUntil(async () => (await balanceText(page)) === `₹${expectedBalance.toFixed(2)}`, 10000,
      `${label}: balance ₹${expectedBalance}`);
    assert.deepEqual(orders, [{ amount: added }], `${label}: order amount as a JSON number`);
    const alertAt = events.indexOf(`dialog:Success! ₹${added} added.`);
    const refreshAt = events.indexOf('request:GET /api/users/balance');
    assert.ok(alertAt >= 0 && refreshAt > alertAt, `${label}: success alert before the refresh: ${events}`);
  }
  const prompt = dialogs.seen.find((d) => d.type === 'prompt');
  assert.deepEqual([prompt.message, prompt.defaultValue], ['How many credits (₹) would you like to add?', '500']);
  await suite.screenshot(page, 'signed-in-topped-up');
});

test('a paid top-up whose verify never arrives shows as on its way until the webhook credits it', async () => {
  const account = await createAccount();
  // The network goes between "Pay" and the page's verify.
  const { page, dialogs } = await suite.openPage({ routes: [['**/api/payments/verify', (route) => route.abort()]] });
  const verifies = [];
  page.on('request', (request) => {
    if (request.url().endsWith('/api/payments/verify')) verifies.push(request.postDataJSON());
  });
  const note = page.locator('#topUpNote');
  await signIn(page, account);
  await waitUntil(async () => (await balanceText(page)) === '₹0.00', 10000, 'first balance');
  assert.equal(await note.isVisible(), false, 'no note before a payment');
  dialogs.answers.push('120');
  await page.locator('.add-funds').click();
  await page.locator('#devCheckoutPay').click();
  await note.waitFor({ state: 'visible' });
  assert.equal(await note.textContent(), 'Payment received — adding it to your wallet…');
  await waitUntil(() => verifies.length === 1, 5000, 'the verify the network lost');
  await page.waitForTimeout(3500);
  assert.equal(await note.isVisible(), true, 'shown while the balance lacks it');
  assert.equal(await balanceText(page), '₹0.00');

  const { razorpay_order_id: orderId, razorpay_payment_id: paymentId } = verifies[0];
  const captured = { entity: 'event', event: 'payment.captured', payload: { payment: { entity: {
    id: paymentId, entity: 'payment', amount: 12000, currency: 'INR', status: 'captured', order_id: orderId } } } };
  assert.equal(await suite.deliverWebhook(captured, 'evt_' + orderId), 200);
  await waitUntil(async () => (await balanceText(page)) === '₹120.00', 10000, 'the webhook credit in the balance');
  await note.waitFor({ state: 'hidden' });
  assert.ok(!dialogs.messages().some((m) => m.startsWith('Success!')), 'no success alert: verify never answered');
});

test('a checkout the user closes credits nothing and shows nothing', async () => {
  const account = await createAccount();
  const { page, dialogs, requests } = await suite.openPage();
  await signIn(page, account);
  dialogs.answers.push('300');
  await page.locator('.add-funds').click();
  await page.locator('#devCheckoutCancel').click();
  await page.waitForTimeout(500);
  assert.deepEqual(dialogs.messages(), ['How many credits (₹) would you like to add?']);
  assert.ok(!requests.includes('POST /api/payments/verify'));
  await callPage(page, 'wallet', 'fetchLiveBalance');
  assert.equal(await balanceText(page), '₹0.00');
});

test('top-up failures before the checkout show their alerts', async () => {
  const account = await createAccount();
  const orderRoute = { reply: null };
  const { page, dialogs } = await suite.openPage({
    routes: [['**/api/payments/create-order', (route) => (orderRoute.reply === null ? route.continue()
      : orderRoute.reply === 'abort' ? route.abort()
        : route.fulfill({ status: 200, contentType: 'application/json', body: orderRoute.reply }))]],
  });
  await callPage(page, 'wallet', 'addCredits', 100);
  await dialogs.waitFor('Please sign in first.');
  await signIn(page, account);
  const cases = [['unreachable', 'abort'], ['JSON null', 'null'], ['not JSON', '<html>']];
  for (const [name, reply] of cases) {
    dialogs.seen.length = 0;
    orderRoute.reply = reply;
    await callPage(page, 'wallet', 'addCredits', 100);
    assert.deepEqual(dialogs.messages(), ['Payment error.'], name);
  }
});

test('without the checkout script a top-up ends in the payment error', async () => {
  const account = await createAccount();
  const saved = suite.settings;
  suite.settings = { ...settingsFor(suite.backendURL), checkoutScriptURL: '' };
  try {
    const { page, dialogs } = await suite.openPage();
    await signIn(page, account);
    dialogs.answers.push('100');
    await page.locator('.add-funds').click();
    await dialogs.waitFor('Payment error.');
  } finally {
    suite.settings = saved;
  }
});

test('a checkout script that fails to load ends the top-up in the payment error, before any order', async () => {
  const account = await createAccount();
  const { page, dialogs, requests } = await suite.openPage({ routes: [['**/dev/checkout.js', (route) => route.abort()]] });
  await signIn(page, account);
  dialogs.answers.push('100');
  await page.locator('.add-funds').click();
  await dialogs.waitFor('Payment error.');
  assert.ok(!requests.includes('POST /api/payments/create-order'));
});

test('"+" waits for a checkout script still loading, and loads one that failed before', async () => {
  const account = await createAccount();
  let loads = 0;
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  const { page, dialogs, requests } = await suite.openPage({ routes: [['**/dev/checkout.js', async (route) => {
    loads += 1;
    if (loads === 1) return route.abort(); // the load at start fails
    await released;
    return route.continue();
  }]] });
  await signIn(page, account);
  assert.equal(await page.evaluate(() => typeof Razorpay), 'undefined');
  dialogs.answers.push('100');
  await page.locator('.add-funds').click();
  await waitUntil(() => loads === 2, 5000, 'the checkout script asked for again');
  await page.waitForTimeout(500);
  assert.deepEqual(dialogs.messages(), ['How many credits (₹) would you like to add?'], 'no failure while it loads');
  assert.ok(!requests.includes('POST /api/payments/create-order'));
  release();
  await page.locator('#devCheckoutPay').click();
  await dialogs.waitFor('Success! ₹100 added.');
  await waitUntil(async () => (await balanceText(page)) === '₹100.00', 10000, 'balance after the top-up');
});
