// The bridge from the page to the host agent: every operation reaches the real App, bad
// calls are rejected, and nothing but the top page of app://localhost gets through.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBackend } from './support/backend.mjs';
import { launchProgram, tempDir, waitFor, sleep } from '../support/program.mjs';
import { shownWindowsTitled } from './support/x11.mjs';

let backend, program;

before(async () => {
  backend = await startBackend();
  // The stand-in backend is also the checkout's origin: the only foreign origin the page's policy
  // lets a frame come from.
  program = await launchProgram({ backend, dataDir: tempDir('bridge'),
    env: { KESTROVA_CHECKOUT_SCRIPT_URL: `${backend.origin}/checkout.js` } });
});

after(async () => {
  await program?.close();
  await backend?.close();
});

test('each operation reaches the agent and answers with its result', async () => {
  assert.deepEqual(await program.call('App.CheckHostState()'), { ok: true, value: 'not_hosting' });
  assert.deepEqual(await program.call('App.IsRented()'), { ok: true, value: false });

  const started = await program.call('App.StartHosting("host-17", "50")');
  assert.deepEqual(started, { ok: true, value: '✅ Hosting Started! Hardware: Test GPU 24GB' });
  const register = backend.agentRequests().find((r) => r.path === '/api/machines/register');
  assert.deepEqual(JSON.parse(register.body), { host_id: 'host-17', gpu_name: 'Test GPU 24GB', vram_gb: 24, hourly_rate: 50 });
  assert.deepEqual(await program.call('App.CheckHostState()'), { ok: true, value: '50' });

  const stopped = await program.call('App.StopHosting()');
  assert.deepEqual(stopped, { ok: true, value: '🛑 Hosting stopped successfully. Machine removed from marketplace.' });
  assert.ok(backend.agentRequests().some((r) => r.method === 'DELETE' && r.path === '/api/machines/machine-7'));
  assert.deepEqual(await program.call('App.CheckHostState()'), { ok: true, value: 'not_hosting' });
});

test('calls run side by side: one waiting for the backend does not hold up the others', async () => {
  backend.delays.register = 3000;
  const order = await program.call(`(async () => {
    const order = [];
    const slow = App.StartHosting('host-18', '60').then((text) => order.push(text));
    await App.CheckHostState().then((state) => order.push(state));
    await App.IsRented().then((flag) => order.push(flag));
    await slow;
    return order;
  })()`);
  backend.delays.register = 0;
  assert.deepEqual(order, { ok: true, value: ['not_hosting', false, '✅ Hosting Started! Hardware: Test GPU 24GB'] });
  assert.deepEqual(await program.call('App.StopHosting()'),
    { ok: true, value: '🛑 Hosting stopped successfully. Machine removed from marketplace.' });
});

test('bad calls are rejected, and the bridge keeps working', async () => {
  const cases = [
    ['App.StartHosting(17, "50")', /argument 1 has the wrong type/],
    ['App.StartHosting("host", 50)', /argument 2 has the wrong type/],
    ['App.StartHosting("host")', /takes 2 argument/],
    ['App.CheckHostState("extra")', /takes 0 argument/],
    ['App.StartHosting(null, {})', /wrong type/],
    ['App.IsRented(() => 1)', /.+/], // a function cannot even be posted
  ];
  for (const [expression, reason] of cases) {
    const result = await program.call(expression);
    assert.equal(result.ok, false, expression);
    assert.match(result.error, reason, expression);
  }
  // Messages App never sends, posted by page script straight to the relay.
  const raw = [
    { op: 'shutdown', args: [] },
    { op: 'pollRentalStatus', args: [] },
    { op: 'StopHosting', args: 'not a list' },
    { op: 42, args: [] },
    { args: [] },
  ];
  for (const message of raw) {
    const reply = await program.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const id = 'raw-' + Math.random();
      addEventListener('message', function listen(event) {
        if (event.data && event.data.kestrova === 'reply' && event.data.id === id) { removeEventListener('message', listen); done(event.data); }
      });
      postMessage(Object.assign({ kestrova: 'call', id }, arguments[0]), 'app://localhost');`, message);
    assert.equal(reply.ok, false, JSON.stringify(message));
  }
  assert.deepEqual(await program.call('App.CheckHostState()'), { ok: true, value: 'not_hosting' });
  assert.equal(backend.agentRequests().filter((r) => r.method === 'POST').length, 2, 'no bad call registered');
});

test('a cross-origin iframe and a popup cannot reach the bridge', async () => {
  const registrations = () => backend.agentRequests().filter((r) => r.method === 'POST').length;
  const before = registrations();
  // The frame comes from the checkout's origin (the page's policy refuses frames from anywhere
  // else, and inline script in any frame); the popup is a foreign http page.
  await program.driver.executeScript(`
    const frame = document.createElement('iframe');
    frame.src = '${backend.origin}/frame.html';
    document.body.append(frame);
    window.popupHandle = window.open('${backend.origin}/popup.html', '_blank', 'width=400,height=300');`);
  const reports = await waitFor('both foreign pages to report', () => {
    const all = backend.reports();
    return all.some((x) => x.from === 'frame') && all.some((x) => x.from === 'popup') && all;
  });
  for (const report of reports) {
    assert.equal(report.app, 'undefined', `${report.from} sees no App`);
    assert.equal(report.handlers, 'undefined', `${report.from} sees no message handlers`);
    assert.equal(report.settings, 'undefined', `${report.from} sees no settings`);
    assert.equal(report.postTop, 'sent', `${report.from} could post to the top page`);
    assert.equal(report.directApp, 'threw', `${report.from} cannot call the top page's App`);
  }
  await sleep(2000); // long enough for a forwarded call to register
  assert.equal(registrations(), before, 'no call from a foreign page reached the agent');
  assert.deepEqual(await program.call('App.CheckHostState()'), { ok: true, value: 'not_hosting' });
  assert.deepEqual(await program.call('App.IsRented()'), { ok: true, value: false }, 'our own page still gets through');

  // The popup is a window of its own, and goes when its script closes it.
  const shown = () => shownWindowsTitled('Kestrova-Desktop').length;
  assert.equal(shown(), 2);
  await program.driver.executeScript('window.popupHandle.close()');
  await waitFor('the popup window to go', () => shown() === 1);
});
