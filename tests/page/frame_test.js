// Page frame: document, look, header drag marks, window buttons, background animation, missing SDK.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSuite, bridgeCalls, waitUntil } = require('./harness');
const { injectInline } = require('../support/inline_probe');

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
  assert.equal(await page.evaluate(() => typeof Razorpay), 'function', 'checkout script loaded by the page');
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
  const snapshot = () => page.evaluate(async () => {
    const { particles } = (await import('/modules/main.mjs')).modules.background;
    return {
      width: document.getElementById('bg-canvas').width,
      height: document.getElementById('bg-canvas').height,
      particles: particles.map((p) => [p.x, p.y]),
    };
  });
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

// Runs before the page: counts its animation-frame requests, background draws (with their times)
// and the display's own frames, and lets a test hide and show the document as a minimised or
// covered window does.
function backgroundProbe() {
  const frames = { requested: 0, drawn: 0, drawTimes: [], display: 0 };
  window.__frames = frames;
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => { frames.requested += 1; return request(callback); };
  const countDisplay = () => { frames.display += 1; request(countDisplay); };
  request(countDisplay);
  const clearRect = CanvasRenderingContext2D.prototype.clearRect;
  CanvasRenderingContext2D.prototype.clearRect = function (...args) {
    if (this.canvas.id === 'bg-canvas') {
      frames.drawn += 1;
      frames.drawTimes.push(performance.now());
    }
    return clearRect.apply(this, args);
  };
  let hidden = false;
  Object.defineProperty(document, 'hidden', { get: () => hidden });
  Object.defineProperty(document, 'visibilityState', { get: () => (hidden ? 'hidden' : 'visible') });
  window.__setHidden = (value) => { hidden = value; document.dispatchEvent(new Event('visibilitychange')); };
}

const backgroundState = (page) => page.evaluate(async () => {
  const { particles, backgroundDrawnAt } = (await import('/modules/main.mjs')).modules.background;
  const canvas = document.getElementById('bg-canvas');
  const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let painted = 0;
  for (let i = 3; i < pixels.length; i += 4) if (pixels[i]) painted += 1;
  return { ...window.__frames, now: performance.now(), drawnAt: backgroundDrawnAt, painted,
    size: [canvas.width, canvas.height], particles: particles.map((p) => ({ ...p })) };
});

// Particles that did not wrap between two states, with how far they went.
function drifts(first, later) {
  return later.particles.map((p, i) => ({ v: [first.particles[i].vx, first.particles[i].vy],
    d: [p.x - first.particles[i].x, p.y - first.particles[i].y] }))
    .filter(({ d }) => Math.abs(d[0]) < first.size[0] / 2 && Math.abs(d[1]) < first.size[1] / 2);
}

const displayFrameMs = 1000 / 60;

test('background: same drift in pixels per second at the display rate and paced on a software renderer', async () => {
  for (const softwareRendered of [false, true]) {
    const label = `software ${softwareRendered}`;
    const { page } = await suite.openPage({ softwareRendered, beforeLoad: (p) => p.addInitScript(backgroundProbe) });
    const drawnAtLeast = (count) => waitUntil(async () => {
      const s = await backgroundState(page);
      return s.drawn >= count ? s : null;
    }, 20000, `${label}: ${count} background frames`);
    const first = await drawnAtLeast(3);
    const later = await drawnAtLeast(first.drawn + 12);
    const intervals = later.drawTimes.slice(first.drawn).map((t, i) => t - later.drawTimes[first.drawn + i - 1]);
    if (softwareRendered) {
      assert.ok(Math.min(...intervals) >= 99, `${label}: frames ${intervals.map(Math.round)} ms apart`);
    } else {
      const display = later.display - first.display;
      assert.ok(Math.abs(later.drawn - first.drawn - display) <= 2, `${label}: ${later.drawn - first.drawn} draws in ${display} display frames`);
    }
    // Speeds are per 60 Hz frame: whatever the frame rate, a particle covers speed × 60 px per second
    // (a stall longer than a quarter second counts as a quarter second).
    const frames = intervals.reduce((sum, ms) => sum + Math.min(ms, 250), 0) / displayFrameMs;
    let expected = 0;
    let covered = 0;
    for (const { v, d } of drifts(first, later)) {
      expected += Math.hypot(v[0], v[1]) * frames;
      covered += Math.hypot(d[0], d[1]);
      assert.ok(Math.sign(d[0]) === Math.sign(v[0]) || !d[0], `${label}: moves along its own direction`);
    }
    const ratio = covered / expected;
    assert.ok(ratio > 0.95 && ratio < 1.05, `${label}: drifted ${ratio.toFixed(3)} of speed × time`);
  }
});

test('background: reduced motion shows the particles standing still, redrawn on resize', async () => {
  const { page } = await suite.openPage({ beforeLoad: async (p) => {
    await p.emulateMedia({ reducedMotion: 'reduce' });
    await p.addInitScript(backgroundProbe);
  } });
  await page.waitForTimeout(500);
  const still = await backgroundState(page);
  assert.equal(still.requested, 0, 'no animation frames requested');
  assert.ok(still.painted > 0, 'the particles are drawn');
  await page.waitForTimeout(500);
  assert.deepEqual((await backgroundState(page)).particles, still.particles, 'particles stand still');

  await page.setViewportSize({ width: 1400, height: 900 });
  const resized = await waitUntil(async () => {
    const s = await backgroundState(page);
    return s.size[0] === 1400 ? s : null;
  }, 5000, 'canvas resize');
  assert.ok(resized.painted > 0 && resized.drawn > still.drawn, 'redrawn after the resize');
  assert.equal(resized.requested, 0);

  // The preference can change while the page is open, both ways.
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  await waitUntil(async () => {
    const s = await backgroundState(page);
    return s.requested > 0 && s.particles.some((p, i) => p.x !== still.particles[i].x);
  }, 10000, 'animation after motion is welcome again');
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.waitForTimeout(200);
  const stopped = await backgroundState(page);
  await page.waitForTimeout(500);
  const after = await backgroundState(page);
  assert.equal(after.requested, stopped.requested, 'stops requesting frames');
  assert.deepEqual(after.particles, stopped.particles);
});

test('background: a hidden page draws nothing and resumes without a leap', async () => {
  for (const softwareRendered of [false, true]) {
    const { page } = await suite.openPage({ softwareRendered, beforeLoad: (p) => p.addInitScript(backgroundProbe) });
    await page.waitForTimeout(300);
    await page.evaluate(() => window.__setHidden(true));
    const hidden = await backgroundState(page);
    await page.waitForTimeout(1500);
    const stillHidden = await backgroundState(page);
    const label = `software ${softwareRendered}`;
    assert.deepEqual([stillHidden.requested, stillHidden.drawn], [hidden.requested, hidden.drawn], `${label}: idle while hidden`);
    assert.deepEqual(stillHidden.particles, hidden.particles, `${label}: particles kept`);

    const shownAt = await page.evaluate(() => { window.__setHidden(false); return performance.now(); });
    const shown = await waitUntil(async () => {
      const s = await backgroundState(page);
      return s.drawn >= hidden.drawn + 3 ? s : null;
    }, 10000, `${label}: animation after showing again`);
    // Only the time since it showed again counts: the hidden second and a half adds nothing.
    const allowedFrames = (shown.now - shownAt) / displayFrameMs;
    for (const { v, d } of drifts(hidden, shown)) {
      assert.ok(Math.abs(d[0]) <= Math.abs(v[0]) * allowedFrames + 1e-9 && Math.abs(d[1]) <= Math.abs(v[1]) * allowedFrames + 1e-9,
        `${label}: moved ${d} at ${v} per frame in ${allowedFrames.toFixed(1)} frames`);
    }
  }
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

test('the policy refuses an injected inline script and an injected inline handler', async () => {
  const { page, policy } = await suite.openPage();
  assert.match(policy, /^default-src 'none'; script-src 'self' \S+; /);
  assert.doesNotMatch(policy, /unsafe-/);
  assert.deepEqual(await page.evaluate(injectInline), []);
  const refused = [];
  await waitUntil(() => refused.push(...suite.takeViolations()) >= 2, 5000, 'both refusals reported');
  assert.deepEqual(refused.map((v) => [v.directive, v.blocked]).sort(),
    [['script-src-attr', 'inline'], ['script-src-elem', 'inline']]);
});
