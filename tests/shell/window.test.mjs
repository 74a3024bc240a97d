// The program window and its page, driven through WebDriver under X.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { startBackend, workspaceTitle } from './support/backend.mjs';
import { launchProgram, tempDir, screenshot, waitFor, sleep } from '../support/program.mjs';
import { windowState, shownWindowsTitled, property, xdotool, activeWindow, startWindowManager } from './support/x11.mjs';
import inlineProbe from '../support/inline_probe.js';

const title = 'Kestrova-Desktop';
let backend, program, stopWindowManager, windowId;

before(async () => {
  stopWindowManager = await startWindowManager();
  backend = await startBackend();
  program = await launchProgram({ backend, dataDir: tempDir('window') });
  windowId = (await waitFor('the window', () => shownWindowsTitled(title)[0])).id;
});

after(async () => {
  await program?.close();
  await backend?.close();
  await stopWindowManager?.();
});

test('window: title, size, centred, no decorations; screenshot saved', async () => {
  const state = windowState(windowId);
  assert.deepEqual([state.width, state.height], [1024, 768]);
  const [screenWidth, screenHeight] = xdotool('getdisplaygeometry').trim().split(/\s+/).map(Number);
  assert.ok(Math.abs(state.x - (screenWidth - 1024) / 2) <= 1, `x=${state.x}`);
  assert.ok(Math.abs(state.y - (screenHeight - 768) / 2) <= 1, `y=${state.y}`);
  // Motif hints: flags bit 1 = decorations given, then decorations = 0.
  assert.match(property(windowId, '_MOTIF_WM_HINTS'), /= 0x2, 0x0, 0x0/);
  assert.match(property(windowId, '_NET_FRAME_EXTENTS'), /= 0, 0, 0, 0/);
  // The menu entry finds its window by class, whatever the executable's path.
  const entry = fs.readFileSync(new URL('../../packaging/linux/kestrova.desktop', import.meta.url), 'utf8');
  const wmClass = entry.match(/^StartupWMClass=(.+)$/m)[1];
  assert.equal(property(windowId, 'WM_CLASS'), `WM_CLASS(STRING) = "kestrova", "${wmClass}"`);
  const artifacts = process.env.KESTROVA_TEST_ARTIFACTS || tempDir('artifacts');
  screenshot(path.join(artifacts, 'shell-window.png'));
});

// While the first window still sits centred: a second instance steps aside instead of covering it.
test('window: a second instance opens one title bar down and right of the first', async () => {
  const first = windowState(windowId);
  // Its own marketplace, so the first program's requests stay as the later tests expect them.
  const secondBackend = await startBackend();
  const second = await launchProgram({ backend: secondBackend, dataDir: tempDir('window-second') });
  try {
    const other = await waitFor('the second window', () =>
      shownWindowsTitled(title).find((w) => w.id !== windowId));
    const state = windowState(other.id);
    assert.deepEqual([state.x - first.x, state.y - first.y], [32, 32]);
    assert.deepEqual([windowState(windowId).x, windowState(windowId).y], [first.x, first.y]);
  } finally {
    await second.close();
    await secondBackend.close();
  }
});

test('page: served from app://localhost with its settings, and no secret', async () => {
  const facts = await program.driver.executeScript(`return {
    url: location.href, origin: location.origin, secure: window.isSecureContext,
    settings: JSON.stringify(window.KESTROVA_SETTINGS), frozen: Object.isFrozen(window.KESTROVA_SETTINGS),
    firebaseFrozen: Object.isFrozen(window.KESTROVA_SETTINGS.firebaseConfig),
    replaced: (() => { try { window.KESTROVA_SETTINGS = {}; } catch (e) {} return window.KESTROVA_SETTINGS.backendURL; })(),
    html: document.documentElement.outerHTML }`);
  assert.equal(facts.url, 'app://localhost/');
  assert.equal(facts.origin, 'app://localhost');
  assert.equal(facts.secure, true);
  assert.equal(JSON.parse(facts.settings).backendURL, backend.origin);
  assert.ok(facts.frozen && facts.firebaseFrozen);
  assert.equal(facts.replaced, backend.origin);
  assert.ok(!facts.settings.includes('ngrokTokenNeverShown') && !facts.html.includes('ngrokTokenNeverShown'));
});

test('page: files carry their content types; unknown paths fail', async () => {
  const cases = [
    ['/', 'text/html'],
    ['/index.html', 'text/html'],
    ['/vendor/firebase/firebase-app-compat.js', 'text/javascript'],
    ['/vendor/fonts/fonts.css', 'text/css'],
    ['/vendor/fonts/syne/files/syne-latin-400-normal.woff2', 'font/woff2'],
    ['/no-such-file.js', 'failed'],
    ['/vendor/../index.html', 'text/html'], // resolved by the URL parser, stays inside the page
  ];
  for (const [file, expected] of cases) {
    const result = await program.call(`fetch('app://localhost${file}').then((r) => r.headers.get('content-type'), () => 'failed')`);
    assert.ok(result.ok && String(result.value).startsWith(expected), `${file}: ${JSON.stringify(result)}`);
  }
  const fromBackend = await program.call(`fetch('${backend.origin}/api/machines').then((r) => r.status)`);
  assert.deepEqual(fromBackend, { ok: true, value: 200 }, 'the page reaches the backend from its origin');
});

test('page: served with its strict policy, which refuses injected inline script and handlers', async () => {
  const result = await program.call(`(async () => {
    const refused = [];
    document.addEventListener('securitypolicyviolation', (event) => refused.push(event.effectiveDirective));
    const ran = await ${inlineProbe.injectInline};
    const policy = (await fetch('app://localhost/modules/main.mjs')).headers.get('content-security-policy');
    return { ran, refused: refused.length, policy };
  })()`);
  assert.ok(result.ok, result.error);
  assert.deepEqual(result.value.ran, []);
  assert.equal(result.value.refused, 2);
  assert.match(result.value.policy, /^default-src 'none'; script-src 'self' /);
  assert.doesNotMatch(result.value.policy, /unsafe-/);
});

test('page: the order select is drawn in the page colours, not as a light button', async () => {
  const box = await program.driver.executeScript(`const select = document.getElementById('machineSort');
    select.scrollIntoView({ block: 'center', behavior: 'instant' });
    const r = select.getBoundingClientRect();
    return { x: r.x, y: r.y, height: r.height };`);
  await sleep(500);
  const { x, y } = windowState(windowId);
  const artifacts = process.env.KESTROVA_TEST_ARTIFACTS || tempDir('artifacts');
  const file = path.join(artifacts, 'shell-order-select.png');
  screenshot(file);
  // A point of the select's face between its border and its text.
  const at = `1x1+${Math.round(x + box.x + 6)}+${Math.round(y + box.y + box.height / 2)}`;
  const luminance = Number(execFileSync('convert', [file, '-crop', at, '-format', '%[fx:luminance]', 'info:']).toString());
  assert.ok(luminance < 0.1, `face luminance ${luminance}`);
});

test('page: the main view cannot be navigated away from app://localhost', async () => {
  await program.driver.executeScript(`location.href = '${backend.origin}/popup.html'`);
  await sleep(1500);
  assert.equal(await program.driver.executeScript('return location.href'), 'app://localhost/');
  assert.equal(backend.reports().length, 0, 'the foreign page never ran');
});

// A strip marked draggable with a control inside it, as the page's header is built.
const dragFixture = `
  const strip = document.createElement('div');
  strip.id = 'strip';
  strip.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:60px;z-index:9999;background:#223;' +
    '--kestrova-draggable:drag;-webkit-app-region:drag';
  const group = document.createElement('div');
  group.style.cssText = 'position:absolute;left:300px;top:15px;width:400px;height:30px;--kestrova-draggable:no-drag;-webkit-app-region:no-drag';
  const button = document.createElement('button');
  button.textContent = 'control';
  button.style.cssText = 'width:120px;height:30px';
  button.onmousedown = () => { window.presses = (window.presses || 0) + 1; };
  group.append(button);
  strip.append(group);
  document.body.append(strip);`;

async function pressAndMove(offsetX, offsetY) {
  const before = windowState(windowId);
  xdotool('mousemove', before.x + offsetX, before.y + offsetY);
  await sleep(200);
  xdotool('mousedown', 1);
  await sleep(300);
  for (let step = 1; step <= 10; ++step) {
    xdotool('mousemove', before.x + offsetX + step * 8, before.y + offsetY + step * 6);
    await sleep(30);
  }
  await sleep(200);
  xdotool('mouseup', 1);
  await sleep(500);
  const after = windowState(windowId);
  return { dx: after.x - before.x, dy: after.y - before.y };
}

test('drag: the marked strip moves the window, its control and unmarked page do not', async () => {
  await program.driver.executeScript(dragFixture);
  const cases = [
    { name: 'control inside the strip', x: 360, y: 30, moves: false },
    { name: 'unmarked page below the strip', x: 500, y: 400, moves: false },
    { name: 'marked strip', x: 100, y: 10, moves: true },
  ];
  for (const c of cases) {
    const { dx, dy } = await pressAndMove(c.x, c.y);
    if (c.moves) assert.deepEqual([dx, dy], [80, 60], c.name);
    else assert.deepEqual([dx, dy], [0, 0], c.name);
  }
  assert.equal(await program.driver.executeScript('return window.presses'), 1, 'the control still gets its press');
});

test('out of sight: a window covered entirely hides its page until part of it shows again', async () => {
  const hidden = () => program.driver.executeScript('return document.hidden');
  // Under Xvfb the GL renderer is a software one: the page hears the CPU paints the window.
  assert.equal(await program.driver.executeScript('return KestrovaWindow.softwareRendered'), true);
  assert.equal(await hidden(), false);
  await program.driver.executeScript(`const field = document.createElement('input');
    field.id = 'typed'; document.body.prepend(field); field.focus();`);
  const { x, y, width, height } = windowState(windowId);
  const cover = spawn('xmessage', ['-geometry', `${width + 40}x${height + 40}+${x - 20}+${y - 20}`, 'cover'], { stdio: 'ignore' });
  try {
    await waitFor('the page hidden under the cover', hidden);
  } finally {
    cover.kill('SIGTERM');
  }
  await waitFor('the page shown again', async () => !(await hidden()));
  // The keyboard still reaches the field that had it.
  xdotool('windowactivate', '--sync', windowId);
  xdotool('type', 'back');
  await waitFor('typed text', async () => (await program.driver.executeScript("return document.getElementById('typed').value")) === 'back');
});

test('window commands: toggle maximise both ways, minimise', async () => {
  const normal = windowState(windowId);
  await program.driver.executeScript('KestrovaWindow.toggleMaximize()');
  await waitFor('maximised', () => /_NET_WM_STATE_MAXIMIZED_HORZ/.test(property(windowId, '_NET_WM_STATE')));
  const [screenWidth] = xdotool('getdisplaygeometry').trim().split(/\s+/).map(Number);
  await waitFor('full width', () => windowState(windowId).width === screenWidth);

  await program.driver.executeScript('KestrovaWindow.toggleMaximize()');
  await waitFor('normal again', () => !/MAXIMIZED/.test(property(windowId, '_NET_WM_STATE')));
  await waitFor('normal size', () => windowState(windowId).width === normal.width);

  await program.driver.executeScript('KestrovaWindow.minimize()');
  await waitFor('minimised', () => /_NET_WM_STATE_HIDDEN/.test(property(windowId, '_NET_WM_STATE')));
  assert.equal(windowState(windowId).mapped, false);
});

// Last: the workspace window stays open until the program closes.
test('workspace window: one, titled by its page, brought forward when opened again, told when the rental ends', async () => {
  const ended = 'This rental has ended: its workspace and files are gone.';
  const loads = () => backend.requests.filter((r) => r.path === '/workspace.html').length;
  const open = () => program.driver.executeScript(
    `window.open('${backend.origin}/workspace.html?token=t', '_blank', 'noopener')`);

  await open();
  const workspace = (await waitFor('the workspace window', () => shownWindowsTitled(workspaceTitle)[0])).id;
  xdotool('windowactivate', windowId);
  await waitFor('the program window in front', () => activeWindow() === Number(windowId));
  await open();
  await waitFor('the workspace window in front', () => activeWindow() === Number(workspace));
  assert.equal(shownWindowsTitled(workspaceTitle).length, 1, 'no second workspace window');
  assert.equal(loads(), 1, 'the open workspace kept its page');

  await program.driver.executeScript('window.KestrovaWindow.workspaceEnded()');
  await waitFor('the window to say the rental ended', () => shownWindowsTitled(ended).length === 1);
  assert.equal(shownWindowsTitled(workspaceTitle).length, 0);

  // The next rental's address replaces the ended page in the same window.
  await open();
  await waitFor('the workspace again', () => shownWindowsTitled(workspaceTitle).length === 1);
  assert.equal(loads(), 2);
  assert.equal(shownWindowsTitled(ended).length, 0);

  // Another origin (a payment page, say) never takes the workspace's window.
  await program.driver.executeScript(
    `window.open('${backend.origin.replace('127.0.0.1', 'localhost')}/workspace.html', '_blank', 'noopener')`);
  await waitFor('a window of its own', () => shownWindowsTitled(workspaceTitle).length === 2);
  assert.equal(loads(), 3);
});
