// How the program ends: the quit button, SIGTERM and a closed window all take the orderly
// path (window gone, hosting removed at the backend, process ended); web storage persists.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBackend } from './support/backend.mjs';
import { launchProgram, processEnded, tempDir, waitFor } from '../support/program.mjs';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { activeWindow, xdotool, startWindowManager, shownWindowsTitled, isMapped } from './support/x11.mjs';

const title = 'Kestrova-Desktop';
// The stand-in docker's calls over one hosting period with a rental that took the spare: the look
// for a leftover and for the image, the pull, the spare's start, its stop and removal.
const hostingLife = new RegExp('^ps --all --filter label=org\\.kestrova\\.workspace --format \\{\\{\\.Names\\}\\}\\n'
  + 'image inspect --format \\{\\{\\.Id\\}\\} \\S+\\npull \\S+\\nrun .*--name gpu_workspace.*\\n'
  // The watcher ending the rental and the program's end may both release it, each stopping it.
  + '(wait gpu_workspace\\n)?stop gpu_workspace\\n((stop|rm -f) gpu_workspace\\n)*rm -f gpu_workspace\\n$', 's');
const ngrokStandIn = path.join(path.dirname(fileURLToPath(import.meta.url)), '../support/fixtures/ngrok_standin.js');
const visibleWindows = () => shownWindowsTitled(title);

let backend, stopWindowManager;
const programs = [];
before(async () => { stopWindowManager = await startWindowManager(); });
after(async () => {
  for (const program of programs) await program.close();
  await backend?.close();
  await stopWindowManager?.();
});

async function start(dataDir = tempDir('lifecycle')) {
  backend ??= await startBackend();
  const program = await launchProgram({ backend, dataDir });
  programs.push(program);
  return program;
}

const endings = {
  'quit button': (program) => program.driver.executeScript('setTimeout(() => KestrovaWindow.quit(), 0)'),
  'SIGTERM': (program) => process.kill(program.pid, 'SIGTERM'),
  // On a loaded machine the window manager can miss a synthetic key press; a person would press
  // again, so a press that leaves the window up is repeated, and the window must still go.
  'Alt+F4 from the window manager': async () => {
    const [window] = visibleWindows();
    for (let press = 1; ; press++) {
      try {
        xdotool('windowactivate', '--sync', window.id);
        xdotool('key', 'alt+F4');
      } catch (error) {
        if (!isMapped(window.id)) return; // the press before took it after all
        throw error;
      }
      try {
        return await waitFor('the window to go', () => visibleWindows().length === 0, 5000);
      } catch (error) {
        if (press === 3) throw error;
        console.log(`# Alt+F4 press ${press} left the window up (active window ${activeWindow()}); pressing again`);
      }
    }
  },
};

for (const [ending, end] of Object.entries(endings)) {
  test(`${ending} during a rental: window gone, removal reaches the backend, container stopped, process ends`, async () => {
    const program = await start();
    backend.machine.status = 'rented';
    const started = await program.call('App.StartHosting("host-31", "75")');
    assert.equal(started.value, '✅ Hosting Started! Hardware: Test GPU 24GB');
    await waitFor('the rental to start', async () => (await program.call('App.IsRented()')).value === true);
    backend.machine.status = 'available';
    const sentBefore = backend.requests.length;
    backend.delays.remove = 2000;
    let windowGoneBeforeAnswer = false;
    const deleteRequest = () => backend.requests.slice(sentBefore).find((r) => r.method === 'DELETE');

    await end(program);
    const removal = await waitFor('the removal request', deleteRequest, 20000);
    assert.equal(removal.path, '/api/machines/machine-7');
    // The removal is still waiting for its answer: the window must already be gone.
    windowGoneBeforeAnswer = removal.answeredAt === null && visibleWindows().length === 0;
    await program.waitForExit();
    backend.delays.remove = 0;
    assert.ok(windowGoneBeforeAnswer, 'no window while the removal runs');
    assert.ok(removal.answeredAt !== null, 'the process waited for the removal answer');
    assert.match(program.dockerLog(), hostingLife,
      'no leftover found, the missing image pulled while hosting, the spare started, taken by the rental, then removed');
    if (ending === 'SIGTERM') assert.match(program.stderr(), /\nCtrl\+C detected\. Shutting down\.\.\.\n/);
  });
}

// Children of `pid` whose command name starts with `name` (the kernel keeps 15 characters).
function childrenNamed(pid, name) {
  let children = [];
  try {
    children = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
  } catch {
    return [];
  }
  return children.filter((child) => {
    try { return name.startsWith(fs.readFileSync(`/proc/${child}/comm`, 'utf8').trim()); } catch { return false; }
  }).map(Number);
}

test('a crashed web process during a rental still removes the machine and stops the container', async () => {
  const program = await start();
  backend.machine.status = 'rented';
  assert.match((await program.call('App.StartHosting("host-51", "75")')).value, /^✅/);
  await waitFor('the rental to start', async () => (await program.call('App.IsRented()')).value === true);
  backend.machine.status = 'available';
  const sentBefore = backend.requests.length;
  const [webProcess] = await waitFor('the web process', () => {
    const found = childrenNamed(program.pid, 'WebKitWebProcess');
    return found.length ? found : null;
  });
  process.kill(webProcess, 'SIGKILL');
  // The program says why it is closing; its OK takes the ordinary way out.
  const [dialog] = await waitFor('the crash dialog', () => {
    const shown = shownWindowsTitled('Error');
    return shown.length ? shown : null;
  });
  xdotool('windowactivate', '--sync', dialog.id);
  xdotool('key', 'Return');
  await program.waitForExit();
  assert.ok(backend.requests.slice(sentBefore).some((r) => r.method === 'DELETE' && r.path === '/api/machines/machine-7'),
    'the machine was removed');
  assert.match(program.dockerLog(), hostingLife,
    'no leftover found, the missing image pulled while hosting, the spare started, taken by the rental, then removed');
});

test('a program killed outright during a rental leaves no tunnel agent running', async () => {
  const dataDir = tempDir('killed');
  const record = path.join(dataDir, 'ngrok-record.json');
  const agent = path.join(dataDir, 'ngrok');
  fs.writeFileSync(agent, `#!/bin/sh\nexec node ${JSON.stringify(ngrokStandIn)} --record ${JSON.stringify(record)} "$@"\n`,
    { mode: 0o755 });
  backend ??= await startBackend();
  const program = await launchProgram({ backend, dataDir, env: { KESTROVA_TUNNEL: 'ngrok', KESTROVA_NGROK_PATH: agent } });
  programs.push(program);
  backend.machine.status = 'rented';
  assert.match((await program.call('App.StartHosting("host-52", "75")')).value, /^✅/);
  const agentPid = await waitFor('the tunnel agent to open the endpoint', () => {
    try {
      const seen = JSON.parse(fs.readFileSync(record, 'utf8'));
      return seen.tunnels.length > 0 ? seen.pid : null;
    } catch {
      return null;
    }
  }, 30000);
  backend.machine.status = 'available';
  assert.equal(processEnded(agentPid), false);

  process.kill(program.pid, 'SIGKILL');
  await program.waitForExit();
  await waitFor('the tunnel agent to end with the program', () => processEnded(agentPid), 10000);
});

const notHostingEndings = {
  ...endings,
  'window closed by the session': (program) => program.driver.close(),
};

for (const [ending, end] of Object.entries(notHostingEndings)) {
  test(`${ending} while not hosting: the process ends and sends nothing`, async () => {
    const program = await start();
    const sentBefore = backend.requests.length;
    await end(program);
    await program.waitForExit();
    assert.deepEqual(backend.requests.slice(sentBefore).filter((r) => r.path !== '/api/machines' || r.method !== 'GET'), []);
    assert.equal(program.dockerLog(), '');
  });
}

test('the process ends even when the backend never answers', async (t) => {
  const quit = (program) => program.driver.executeScript('setTimeout(() => KestrovaWindow.quit(), 0)');
  await t.test('the removal request (it has a 5 s limit)', async () => {
    const program = await start();
    assert.match((await program.call('App.StartHosting("host-41", "20")')).value, /^✅/);
    backend.delays.remove = 120000;
    await quit(program);
    await waitFor('the removal request', () => backend.requests.some((r) => r.method === 'DELETE' && r.answeredAt === null));
    await program.waitForExit(30000);
    backend.delays.remove = 0;
  });
  await t.test('a registration still waiting when the window closes', async () => {
    const program = await start();
    backend.delays.register = 120000;
    const registrations = backend.requests.filter((r) => r.path === '/api/machines/register').length;
    await program.driver.executeScript('App.StartHosting("host-42", "20")');
    await waitFor('the registration request',
      () => backend.requests.filter((r) => r.path === '/api/machines/register').length > registrations);
    await quit(program);
    await program.waitForExit(30000);
    backend.delays.register = 0;
  });
});

test('web storage survives a restart on the same data folder, and not across folders', async () => {
  const dataDir = tempDir('storage');
  const first = await start(dataDir);
  const stored = await first.call(`new Promise((resolve, reject) => {
    localStorage.setItem('kept', 'local value');
    const open = indexedDB.open('keptDatabase', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('things');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const tx = open.result.transaction('things', 'readwrite');
      tx.objectStore('things').put('indexed value', 'key');
      tx.oncomplete = () => { open.result.close(); resolve('stored'); };
      tx.onerror = () => reject(tx.error);
    };
  })`);
  assert.deepEqual(stored, { ok: true, value: 'stored' });
  await first.driver.executeScript('setTimeout(() => KestrovaWindow.quit(), 0)');
  await first.waitForExit();

  const read = `new Promise((resolve) => {
    const local = localStorage.getItem('kept');
    const open = indexedDB.open('keptDatabase', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('things');
    open.onsuccess = () => {
      const get = open.result.transaction('things').objectStore('things').get('key');
      get.onsuccess = () => resolve([local, get.result ?? null]);
    };
  })`;
  const second = await start(dataDir);
  assert.deepEqual(await second.call(read), { ok: true, value: ['local value', 'indexed value'] });
  const other = await start(tempDir('storage-other'));
  assert.deepEqual(await other.call(read), { ok: true, value: [null, null] });
});

// The window shows the same line (first_run.test.mjs); without a display only the terminal has it.
test('start-up errors print one "Error:" line and end with status 0', async () => {
  const { spawn } = await import('node:child_process');
  const { programPath } = await import('../support/program.mjs');
  const dataDir = tempDir('entry');
  backend ??= await startBackend(); // a marketplace that answers: the display is the only problem
  const settingsFile = `${dataDir}/settings.json`;
  fs.writeFileSync(settingsFile, '{"tunnel": 5}');
  const base = { ...process.env, KESTROVA_SETTINGS_FILE: `${dataDir}/none.json`, KESTROVA_DATA_DIR: dataDir };
  const cases = [
    { name: 'backend URL over plain http to a remote host', env: { KESTROVA_BACKEND_URL: 'http://example.com' }, error: /^Error: .*plain http.*$/ },
    { name: 'a bad value in the settings file', env: { KESTROVA_SETTINGS_FILE: settingsFile }, error: /^Error: .*settings\.json: setting "tunnel" must be a text$/ },
    { name: 'no display', env: { KESTROVA_BACKEND_URL: backend.origin, DISPLAY: '' }, error: /^Error: cannot open the display$/ },
  ];
  for (const c of cases) {
    const windowsBefore = visibleWindows().length; // earlier tests' windows stay open until the end
    const child = spawn(programPath, [], { env: { ...base, ...c.env }, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
    // With a display the window stays open, saying the same; it ends as any window does.
    await waitFor(`${c.name}: the Error line`, () => stderr.includes('\n') || child.exitCode !== null, 30000);
    if (child.exitCode === null) {
      // Once the window is up, SIGTERM takes the orderly way out.
      await waitFor(`${c.name}: the window`, () => visibleWindows().length > windowsBefore || child.exitCode !== null, 30000);
      child.kill('SIGTERM');
    }
    assert.equal(await exited, 0, c.name);
    const lines = stderr.split('\n').filter((line) => line.startsWith('Error: '));
    assert.equal(lines.length, 1, `${c.name}: ${stderr}`);
    assert.match(lines[0], c.error, c.name);
    assert.match(stderr.split('\n')[0], /^Error: /, `${c.name}: the first line`);
  }
});
