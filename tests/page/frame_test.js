// Page frame: document, look, header drag marks, window buttons, background animation, missing SDK.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSuite, bridgeCalls, waitUntil } = require('./harness');

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite?.close(); });

test('document skeleton, settings and fonts load without script errors', async () => {
  const { page, pageErrors } = await suite.openPage();
  assert.equal(await page.title(), 'Kestrova — P2P GPU Marketplace');
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await page.getAttribute('meta[name=viewport]', 'content'), 'width=device-width, initial-scale=1.0');
  const fonts = await page.evaluate(async () => {
    await document.fonts.ready;
    const faces = ['800 18px Syne', '500 14px "DM Mono"', '400 16px "Instrument Sans"'];
    return Promise.all(faces.map(async (face) => (await document.fonts.load(face)).length > 0));
  });
  assert.deepEqual(fonts, [true, true, true]);
  assert.equal(await page.evaluate(() => typeof Razorpay), 'function', 'checkout script loaded before the page script');
  assert.deepEqual(pageErrors, []);
  await suite.screenshot(page, 'signed-out');
});

test('look of the frame', async () => {
  const { page } = await suite.openPage();
  const style = (selector, property) => page.$eval(selector, (el, prop) => getComputedStyle(el)[prop], property);
  const cases = [
    ['#app-header', 'height', '68px'],
    ['#app-header', 'position', 'fixed'],
    ['#app-header', 'backgroundColor', 'rgb(11, 16, 32)'],
    ['#app-header', 'zIndex', '1000'],
    ['body', 'paddingTop', '68px'],
    ['body', 'backgroundColor', 'rgb(5, 8, 16)'],
    ['body', 'overflowX', 'hidden'],
    ['html', 'scrollBehavior', 'smooth'],
    ['#bg-canvas', 'opacity', '0.35'],
    ['#bg-canvas', 'pointerEvents', 'none'],
    ['#authModal', 'zIndex', '2000'],
    ['#loggedInNav', 'display', 'none'],
    ['#hostActiveUI', 'display', 'none'],
    ['#activeRentalDashboard', 'display', 'none'],
    ['.hero h1', 'fontFamily', 'Syne, sans-serif'],
    ['#userBalanceDisplay', 'fontFamily', '"DM Mono", monospace'],
    ['#live-marketplace', 'display', 'grid'],
    ['#window-controls button', 'cursor', 'pointer'],
  ];
  for (const [selector, property, expected] of cases) {
    assert.equal(await style(selector, property), expected, `${selector} ${property}`);
  }
  const glyphs = await page.$$eval('#window-controls button', (buttons) => buttons.map((b) => b.textContent.codePointAt(0)));
  assert.deepEqual(glyphs, [0x1F5D5, 0x1F5D6, 0x1F5D9]);
});

test('drag marks: only the header strips drag the window', async () => {
  const { page } = await suite.openPage();
  const markAt = (x, y) => page.evaluate(([px, py]) => {
    const el = document.elementFromPoint(px, py);
    const style = getComputedStyle(el);
    return [style.getPropertyValue('--kestrova-draggable').trim(), style.getPropertyValue('-webkit-app-region').trim()];
  }, [x, y]);
  const box = async (selector) => page.locator(selector).first().boundingBox();
  const header = await box('#app-header');
  const signInButton = await box('#loggedOutNav .btn-ghost');
  const controls = await box('#window-controls');
  const nav = await box('.nav-group');
  const cases = [
    ['strip above the groups', header.width / 2, 2, 'drag'],
    ['strip below the groups', header.width / 2, header.height - 2, 'drag'],
    ['logo', 40, 34, 'no-drag'],
    ['Sign In button', signInButton.x + 5, signInButton.y + 5, 'no-drag'],
    ['empty stretch before the window controls', controls.x - 20, nav.y + nav.height / 2, 'no-drag'],
    ['window control button', controls.x + controls.width - 10, controls.y + controls.height / 2, 'no-drag'],
  ];
  for (const [name, x, y, expected] of cases) {
    assert.deepEqual(await markAt(x, y), [expected, expected], name);
  }
  // The hidden signed-in group inherits the no-drag mark too.
  const inNavMark = await page.$eval('#userAvatar', (el) => getComputedStyle(el).getPropertyValue('--kestrova-draggable').trim());
  assert.equal(inNavMark, 'no-drag');
});

test('window buttons call the shell window commands', async () => {
  const { page } = await suite.openPage();
  const buttons = page.locator('#window-controls button');
  for (let i = 0; i < 3; i++) await buttons.nth(i).click();
  assert.deepEqual((await bridgeCalls(page)).map((c) => c.op), ['minimize', 'toggleMaximize', 'quit']);
});

test('background: buffer follows the window, particles drift and survive a resize', async () => {
  const { page } = await suite.openPage();
  const snapshot = () => page.evaluate(() => ({
    width: document.getElementById('bg-canvas').width,
    height: document.getElementById('bg-canvas').height,
    particles: particles.map((p) => [p.x, p.y]),
  }));
  const first = await snapshot();
  assert.equal(first.width, 1280);
  assert.equal(first.height, 800);
  assert.equal(first.particles.length, 40);
  await page.waitForTimeout(300);
  const later = await snapshot();
  assert.ok(later.particles.some(([x, y], i) => x !== first.particles[i][0] || y !== first.particles[i][1]), 'particles move');
  await page.setViewportSize({ width: 1500, height: 900 });
  const resized = await waitUntil(async () => {
    const s = await snapshot();
    return s.width === 1500 && s.height === 900 ? s : null;
  }, 5000, 'canvas resize');
  assert.equal(resized.particles.length, 40);
  // Same particles, moved by at most their small per-frame speed (or wrapped), not re-created.
  const jumped = resized.particles.filter(([x, y], i) => {
    const [lx, ly] = later.particles[i];
    return Math.abs(x - lx) > 60 && Math.abs(x - lx) < 1000 || Math.abs(y - ly) > 60 && Math.abs(y - ly) < 700;
  });
  assert.deepEqual(jumped, []);
});

test('hero link scrolls to the marketplace and the logo back to the top', async () => {
  const { page } = await suite.openPage();
  await page.getByText('Browse GPUs →').click();
  await waitUntil(() => page.evaluate(() => Math.abs(document.getElementById('pricing').getBoundingClientRect().top) < 2),
    5000, 'marketplace at the top');
  await page.locator('a.logo').click();
  await waitUntil(() => page.evaluate(() => window.scrollY === 0), 5000, 'back at the top');
});

test('without the identity SDK only window buttons, links and the dialog work', async () => {
  const { page, requests, pageErrors } = await suite.openPage({
    routes: [['**/vendor/firebase/**', (route) => route.abort()]],
  });
  await page.waitForTimeout(500);
  assert.ok(pageErrors.some((e) => /firebase/.test(e)), `script stopped at identity set-up: ${pageErrors}`);
  assert.deepEqual(requests.filter((r) => r.includes('/api/')), [], 'machine list not requested');
  // The drawing buffer keeps its default size: the animation was never set up.
  assert.deepEqual(await page.$eval('#bg-canvas', (c) => [c.width, c.height]), [300, 150], 'background not animated');
  await page.locator('#loggedOutNav .btn-primary').click();
  await page.locator('#formSignUp').waitFor({ state: 'visible' });
  await page.locator('#tabSignIn').click();
  await page.locator('#formSignIn').waitFor({ state: 'visible' });
  await page.locator('.modal-close').click();
  await page.locator('#authModal').waitFor({ state: 'hidden' });
  await page.locator('#window-controls button').first().click();
  assert.deepEqual((await bridgeCalls(page, 'minimize')).length, 1);
});
