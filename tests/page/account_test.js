// Accounts: the dialog, sign-up, sign-in, sign-out, the header state and the sign-in refreshers.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSuite, createAccount, signIn, bridgeCalls, callPage, waitUntil } = require('./harness');

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite?.close(); });

async function headerState(page) {
  return page.evaluate(() => ({
    outVisible: getComputedStyle(document.getElementById('loggedOutNav')).display,
    inVisible: getComputedStyle(document.getElementById('loggedInNav')).display,
    name: document.getElementById('userNameDisplay').textContent,
    avatar: document.getElementById('userAvatar').textContent,
  }));
}

const modalOpen = (page) => page.$eval('#authModal', (el) => el.classList.contains('active'));
const errorShown = (page) => page.$eval('#authError', (el) => getComputedStyle(el).display !== 'none');

test('sign up: header shows the name typed at sign-up once it is saved, and after a reload', async () => {
  const { page, requests } = await suite.openPage();
  await page.locator('#loggedOutNav .btn-primary').click();
  await page.locator('#formSignUp').waitFor({ state: 'visible', timeout: 5000 }); // the dialog fades in
  assert.ok(await page.$eval('#tabSignUp', (el) => el.classList.contains('active')));
  const email = `new-${Date.now()}@example.com`;
  await page.fill('#suName', 'ada Lovelace');
  await page.fill('#suEmail', email);
  await page.fill('#suPassword', 'secret-pass-1');
  await page.getByRole('button', { name: 'Create Account' }).click();
  await page.locator('#loggedInNav').waitFor({ state: 'visible' });
  await waitUntil(async () => !(await modalOpen(page)), 10000, 'dialog closed');
  const afterSignUp = await headerState(page);
  assert.deepEqual(afterSignUp, { outVisible: 'none', inVisible: 'flex', name: 'ada Lovelace', avatar: 'A' });
  await waitUntil(() => requests.includes('GET /api/users/balance') && requests.includes('GET /api/rentals/active'),
    10000, 'refreshers after sign-up');

  await page.reload();
  await page.locator('#loggedInNav').waitFor({ state: 'visible' });
  const afterReload = await headerState(page);
  assert.equal(afterReload.name, 'ada Lovelace');
  assert.equal(afterReload.avatar, 'A', 'lower-case display name gives an upper-case avatar');
  assert.equal(await modalOpen(page), false, 'remembered sign-in does not open the dialog');
});

test('sign in through the dialog, then sign out from the profile', async () => {
  const account = await createAccount({ displayName: 'Grace Hopper' });
  const { page, requests } = await suite.openPage();
  await page.locator('#loggedOutNav .btn-ghost').click();
  await page.locator('#formSignIn').waitFor({ state: 'visible', timeout: 5000 }); // the dialog fades in
  await page.fill('#siEmail', account.email);
  await page.fill('#siPassword', account.password);
  await page.locator('#formSignIn').getByRole('button', { name: 'Sign In' }).click();
  await page.locator('#loggedInNav').waitFor({ state: 'visible' });
  await waitUntil(async () => !(await modalOpen(page)), 10000, 'dialog closed');
  assert.deepEqual(await headerState(page), { outVisible: 'none', inVisible: 'flex', name: 'Grace Hopper', avatar: 'G' });
  await waitUntil(async () => (await bridgeCalls(page, 'CheckHostState')).length === 1, 10000, 'hosting resume');
  await waitUntil(() => requests.includes('GET /api/users/balance') && requests.includes('GET /api/rentals/active'),
    10000, 'balance and rental refreshers');
  const balanceText = await page.textContent('#userBalanceDisplay');

  assert.equal(await page.getAttribute('.profile', 'title'), 'Click to Sign Out');
  await page.locator('.profile').click();
  await page.locator('#loggedOutNav').waitFor({ state: 'visible' });
  const state = await headerState(page);
  assert.equal(state.inVisible, 'none');
  assert.equal(await page.textContent('#userBalanceDisplay'), balanceText, 'sign-out leaves the balance text');
});

test('dialog errors show the identity service message and keep the typed values', async () => {
  const existing = await createAccount();
  const cases = [
    { name: 'wrong password', tab: 'signin', fields: { siEmail: existing.email, siPassword: 'not-the-password' }, code: /auth\/(wrong-password|invalid-credential|invalid-login-credentials)/ },
    { name: 'unknown email', tab: 'signin', fields: { siEmail: 'nobody-here@example.com', siPassword: 'whatever-1' }, code: /auth\/(user-not-found|invalid-credential|invalid-login-credentials)/ },
    { name: 'malformed email', tab: 'signin', fields: { siEmail: 'not-an-email', siPassword: 'whatever-1' }, code: /auth\/invalid-email/ },
    { name: 'weak password', tab: 'signup', fields: { suName: 'Weak', suEmail: `weak-${Date.now()}@example.com`, suPassword: '123' }, code: /auth\/weak-password/ },
    { name: 'taken email', tab: 'signup', fields: { suName: 'Twin', suEmail: existing.email, suPassword: 'secret-pass-1' }, code: /auth\/email-already-in-use/ },
  ];
  const { page } = await suite.openPage();
  for (const c of cases) {
    await callPage(page, 'account', 'openModal', c.tab);
    for (const [id, value] of Object.entries(c.fields)) await page.fill('#' + id, value);
    const form = c.tab === 'signin' ? '#formSignIn' : '#formSignUp';
    await page.locator(`${form} .form-submit`).click();
    await page.locator('#authError.show').waitFor({ state: 'visible' });
    assert.match(await page.textContent('#authError'), c.code, c.name);
    assert.ok(await modalOpen(page), `${c.name}: dialog stays open`);
    for (const [id, value] of Object.entries(c.fields)) {
      assert.equal(await page.inputValue('#' + id), value, `${c.name}: ${id} kept`);
    }
    assert.equal((await headerState(page)).inVisible, 'none', `${c.name}: still signed out`);
    if (c.name === 'wrong password') await suite.screenshot(page, 'dialog');
    await page.locator('.modal-close').click();
  }
});

test('closing, reopening and switching tabs hide the error but keep the fields', async () => {
  const { page } = await suite.openPage();
  await page.locator('#loggedOutNav .btn-ghost').click();
  await page.fill('#siEmail', 'typed@example.com');
  await callPage(page, 'account', 'showErr', 'Something failed');
  assert.ok(await errorShown(page));
  await page.locator('.modal-close').click();
  assert.equal(await modalOpen(page), false);
  await page.locator('#loggedOutNav .btn-ghost').click();
  assert.equal(await errorShown(page), false, 'reopening hides the error');
  assert.equal(await page.inputValue('#siEmail'), 'typed@example.com');
  await callPage(page, 'account', 'showErr', 'Again');
  await page.locator('#tabSignUp').click();
  assert.equal(await errorShown(page), false, 'switching tabs hides the error');
  await page.locator('#formSignUp').waitFor({ state: 'visible', timeout: 5000 });
  assert.equal(await page.locator('#formSignIn').isVisible(), false);
});

test('nothing but the close button closes the dialog, and Enter does not submit', async () => {
  const account = await createAccount();
  const { page } = await suite.openPage();
  await page.locator('#loggedOutNav .btn-ghost').click();
  await page.mouse.click(10, 300);
  await page.keyboard.press('Escape');
  assert.ok(await modalOpen(page), 'backdrop click and Escape keep it open');
  await page.fill('#siEmail', account.email);
  await page.fill('#siPassword', account.password);
  await page.press('#siPassword', 'Enter');
  await page.waitForTimeout(1000);
  assert.equal((await headerState(page)).inVisible, 'none', 'Enter did not sign in');
  assert.ok(await modalOpen(page));
});

test('a failed display-name save leaves the user signed in with the dialog showing the error', async () => {
  const { page } = await suite.openPage({
    routes: [['**/accounts:update*', (route) => route.fulfill({ status: 400, contentType: 'application/json',
      body: JSON.stringify({ error: { code: 400, message: 'INVALID_ID_TOKEN', errors: [] } }) })]],
  });
  const email = `noname-${Date.now()}@example.com`;
  await page.locator('#loggedOutNav .btn-primary').click();
  await page.fill('#suName', 'Lost Name');
  await page.fill('#suEmail', email);
  await page.fill('#suPassword', 'secret-pass-1');
  await page.getByRole('button', { name: 'Create Account' }).click();
  await page.locator('#authError.show').waitFor({ state: 'visible' });
  assert.ok(await modalOpen(page));
  const state = await headerState(page);
  assert.equal(state.inVisible, 'flex');
  assert.equal(state.name, email.split('@')[0]);
});

test('a remembered sign-in is restored at load and runs the refreshers', async () => {
  const account = await createAccount({ displayName: 'Remembered' });
  const { page, requests } = await suite.openPage();
  await signIn(page, account);
  requests.length = 0;
  await page.reload();
  await page.locator('#loggedInNav').waitFor({ state: 'visible' });
  assert.equal((await headerState(page)).name, 'Remembered');
  await waitUntil(async () => (await bridgeCalls(page, 'CheckHostState')).length === 1, 10000, 'hosting resume');
  await waitUntil(() => requests.includes('GET /api/users/balance') && requests.includes('GET /api/rentals/active'),
    10000, 'refreshers');
  assert.equal(await modalOpen(page), false);
});
