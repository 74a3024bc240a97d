// Hosting panel against a scripted bridge: start, live status, stop, resume, timers.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSuite, createAccount, signIn, signOut, bridgeCalls, setBridgeAnswers, waitUntil } = require('./harness');

let suite;
before(async () => { suite = await startSuite(); });
after(async () => { await suite?.close(); });

const started = '✅ Hosting Started! Hardware: NVIDIA GeForce RTX 4090';
const stopped = '🛑 Hosting stopped successfully. Machine removed from marketplace.';

async function panel(page) {
  return page.evaluate(async () => ({
    setup: getComputedStyle(document.getElementById('hostSetupUI')).display !== 'none',
    live: getComputedStyle(document.getElementById('hostActiveUI')).display !== 'none',
    rate: document.getElementById('hostActiveRate').textContent,
    status: document.getElementById('hostSessionStatus').textContent,
    timers: await window.__activeIntervals(),
  }));
}

const startButton = (page) => page.getByRole('button', { name: 'Start Hosting My GPU' });
const stopButton = (page) => page.getByRole('button', { name: 'Stop Hosting & Disconnect' });

test('start while signed out asks for a sign-in and calls nothing', async () => {
  const { page, dialogs } = await suite.openPage();
  await startButton(page).click();
  await dialogs.waitFor('Please sign in to host your GPU!');
  await page.locator('#formSignIn').waitFor({ state: 'visible' });
  assert.ok(await page.$eval('#authModal', (el) => el.classList.contains('active')));
  assert.deepEqual(await bridgeCalls(page), []);
});

test('start hosting: prompt answers and agent results', async () => {
  const account = await createAccount();
  const cases = [
    // [name, prompt answer (null cancels), bridge answer, expected StartHosting args or null, alert, live after]
    ['cancelled prompt', null, { value: started }, null, null, false],
    ['empty answer', '', { value: started }, null, null, false],
    ['registration failed', '60', { value: '❌ Registration failed!' }, '60', '❌ Registration failed!', false],
    ['already hosting', '60', { value: '⚠️ You are already hosting!' }, '60', '⚠️ You are already hosting!', false],
    ['bridge call fails', '60', { reject: 'bridge gone' }, '60', null, false],
    ['spaces passed as typed', '  ', { value: '❌ Network Error: Could not reach server.' }, '  ',
      '❌ Network Error: Could not reach server.', false],
    ['success', '75', { value: started }, '75', started, true],
  ];
  const { page, dialogs } = await suite.openPage();
  await signIn(page, account);
  for (const [name, answer, bridgeAnswer, price, alertText, live] of cases) {
    dialogs.seen.length = 0;
    await page.evaluate(() => { window.__bridge.calls.length = 0; });
    await setBridgeAnswers(page, { StartHosting: bridgeAnswer });
    dialogs.answers.push(answer);
    await startButton(page).click();
    await waitUntil(() => dialogs.seen.length >= 1, 5000, `${name}: prompt`);
    assert.deepEqual([dialogs.seen[0].message, dialogs.seen[0].defaultValue], ['Enter your hourly rental price (in ₹):', '50']);
    if (alertText) await dialogs.waitFor(alertText);
    else await page.waitForTimeout(300);
    assert.deepEqual(dialogs.messages().slice(1), alertText ? [alertText] : [], `${name}: alerts`);
    const calls = await bridgeCalls(page, 'StartHosting');
    assert.deepEqual(calls.map((c) => c.args), price === null ? [] : [[account.uid, price]], `${name}: bridge call`);
    const state = await panel(page);
    assert.deepEqual([state.setup, state.live], [!live, live], `${name}: panel`);
    if (live) {
      assert.equal(state.rate, '₹75/hr');
      assert.deepEqual(state.timers, ['balance/15000', 'hostStatus/3000']);
    } else {
      assert.deepEqual(state.timers, [], `${name}: no timers`);
    }
  }
});

test('live status follows the agent, stop returns to setup and ends the polling', async () => {
  const account = await createAccount();
  const { page, dialogs, requests } = await suite.openPage({ answers: { StartHosting: { value: started } } });
  await signIn(page, account);
  dialogs.answers.push('80');
  await startButton(page).click();
  await dialogs.waitFor(started);

  await setBridgeAnswers(page, { IsRented: { value: true } });
  await waitUntil(async () => (await panel(page)).status === '🟢 Active & Earning', 4000, 'active status');
  const span = await page.$eval('#hostSessionStatus span', (el) => [getComputedStyle(el).color, getComputedStyle(el).textShadow]);
  assert.deepEqual(span, ['rgb(16, 185, 129)', 'rgba(16, 185, 129, 0.4) 0px 0px 10px']);
  await page.evaluate(() => document.getElementById('hosting').scrollIntoView({ behavior: 'instant' }));
  await suite.screenshot(page, 'host-live');

  await setBridgeAnswers(page, { IsRented: { reject: 'busy' } });
  await page.waitForTimeout(3300);
  assert.equal((await panel(page)).status, '🟢 Active & Earning', 'a failing poll changes nothing');
  await setBridgeAnswers(page, { IsRented: { value: false } });
  await waitUntil(async () => (await panel(page)).status === 'Waiting for Renter...', 4000, 'waiting status');

  // The earnings timer refreshes the balance while live.
  const balanceRequests = () => requests.filter((r) => r === 'GET /api/users/balance').length;
  const before = balanceRequests();
  await waitUntil(() => balanceRequests() > before, 16000, 'earnings refresh');

  // A stop answer without the stop mark leaves the panel live.
  await setBridgeAnswers(page, { StopHosting: { value: '⚠️ Not currently hosting.' } });
  await stopButton(page).click();
  await dialogs.waitFor('⚠️ Not currently hosting.');
  assert.equal((await panel(page)).live, true);

  await setBridgeAnswers(page, { StopHosting: { value: stopped }, IsRented: { value: true } });
  await stopButton(page).click();
  await dialogs.waitFor(stopped);
  const state = await panel(page);
  assert.deepEqual([state.setup, state.live, state.status, state.timers], [true, false, 'Waiting for Renter...', []]);
  const polls = (await bridgeCalls(page, 'IsRented')).length;
  await page.waitForTimeout(3500);
  assert.equal((await bridgeCalls(page, 'IsRented')).length, polls, 'no polls after stopping');
});

test('stop works signed out; a failing stop shows nothing', async () => {
  const account = await createAccount();
  const { page, dialogs } = await suite.openPage({ answers: { CheckHostState: { value: '45' } } });
  await signIn(page, account);
  await waitUntil(async () => (await panel(page)).live, 5000, 'resumed live panel');
  await signOut(page);
  assert.equal((await panel(page)).live, true, 'sign-out leaves the panel');
  assert.deepEqual((await panel(page)).timers, ['balance/15000', 'hostStatus/3000'], 'sign-out leaves the timers');

  await setBridgeAnswers(page, { StopHosting: { reject: 'no bridge' } });
  await stopButton(page).click();
  await page.waitForTimeout(300);
  assert.deepEqual(dialogs.messages(), []);
  assert.equal((await panel(page)).live, true);

  await setBridgeAnswers(page, { StopHosting: { value: stopped } });
  await stopButton(page).click();
  await dialogs.waitFor(stopped);
  assert.equal((await panel(page)).setup, true);
});

test('resume after reload shows the price the agent holds, only once signed in', async () => {
  const account = await createAccount();
  const { page } = await suite.openPage({ answers: { CheckHostState: { value: '120' } } });
  await page.waitForTimeout(500);
  assert.deepEqual(await bridgeCalls(page, 'CheckHostState'), [], 'nobody signed in: no resume');
  assert.equal((await panel(page)).setup, true);
  await signIn(page, account);
  await page.reload();
  await waitUntil(async () => (await panel(page)).live, 10000, 'live panel after reload');
  const state = await panel(page);
  assert.deepEqual([state.setup, state.rate, state.status, state.timers], [false, '₹120/hr', 'Waiting for Renter...', ['balance/15000', 'hostStatus/3000']]);
});

test('resume cases: not hosting, missing bridge', async () => {
  const account = await createAccount();
  const cases = [
    ['not hosting', { withBridge: true, answers: { CheckHostState: { value: 'not_hosting' } } }, null],
    ['bridge call fails', { withBridge: true, answers: { CheckHostState: { reject: 'not ready' } } }, /bridge not ready/i],
    ['no bridge at all', { withBridge: false }, /bridge not ready/i],
  ];
  for (const [name, options, note] of cases) {
    const { page } = await suite.openPage(options);
    const logs = [];
    page.on('console', (message) => logs.push(message.text()));
    await signIn(page, account);
    await page.waitForTimeout(500);
    const state = await panel(page);
    assert.deepEqual([state.setup, state.live, state.timers], [true, false, []], name);
    if (note) assert.ok(logs.some((text) => note.test(text)), `${name}: console note in ${logs}`);
  }
});

test('signing out and in again while live keeps one timer of each kind and rewrites the price', async () => {
  const account = await createAccount();
  const { page } = await suite.openPage({ answers: { CheckHostState: { value: '55' } } });
  await signIn(page, account);
  await waitUntil(async () => (await panel(page)).rate === '₹55/hr', 5000, 'first price');
  await setBridgeAnswers(page, { CheckHostState: { value: '65' } });
  for (let round = 0; round < 2; round++) {
    await signOut(page);
    await signIn(page, account);
  }
  await waitUntil(async () => (await panel(page)).rate === '₹65/hr', 5000, 'rewritten price');
  assert.deepEqual((await panel(page)).timers, ['balance/15000', 'hostStatus/3000']);
  const pollsBefore = (await bridgeCalls(page, 'IsRented')).length;
  await page.waitForTimeout(6000);
  const polls = (await bridgeCalls(page, 'IsRented')).length - pollsBefore;
  assert.ok(polls >= 1 && polls <= 3, `one status poll per period, saw ${polls} in 6 s`);
});

test('a start without a bridge shows nothing and leaves the setup block', async () => {
  const account = await createAccount();
  const { page, dialogs } = await suite.openPage({ withBridge: false });
  await signIn(page, account);
  dialogs.answers.push('50');
  await startButton(page).click();
  await page.waitForTimeout(500);
  assert.deepEqual(dialogs.messages(), ['Enter your hourly rental price (in ₹):']);
  assert.equal((await panel(page)).setup, true);
});

test('the activity list shows what the agent did, as text, newest first, and follows the agent', async () => {
  const account = await createAccount();
  const event = (minute, text, kind = 'workspace') => ({ time: `2026-12-16T02:${minute}:00Z`, kind, text });
  const events = Array.from({ length: 10 }, (_, i) => event(String(59 - i).padStart(2, '0'), `event ${10 - i}`));
  events[1] = event('58', '<img src=x id=injected> Workspace failed to start: docker run: exit status 125');
  const { page, dialogs } = await suite.openPage({ answers: { CheckHostState: { value: 'not_hosting' }, HostActivity: { value: [] } } });
  const activity = () => page.evaluate(() => ({
    shown: getComputedStyle(document.getElementById('hostActivity')).display !== 'none',
    items: [...document.querySelectorAll('#hostActivityList li')].map((li) => [li.dataset.kind, li.children[1].textContent]),
    times: [...document.querySelectorAll('#hostActivityList .activity-time')].map((node) => node.textContent),
    injected: Boolean(document.getElementById('injected')),
  }));
  await signIn(page, account);
  await waitUntil(async () => (await bridgeCalls(page, 'HostActivity')).length >= 1, 5000, 'activity asked at the resume');
  assert.equal((await activity()).shown, false, 'nothing to show: no list');

  // A start the marketplace refuses: the reason is there to read beside the alert.
  await setBridgeAnswers(page, {
    StartHosting: { value: '❌ Registration failed!' },
    HostActivity: { value: [event('01', 'Registration refused: HTTP 500: Storage error', 'registration')] },
  });
  dialogs.answers.push('60');
  await startButton(page).click();
  await dialogs.waitFor('❌ Registration failed!');
  await waitUntil(async () => (await activity()).shown, 4000, 'the refusal listed');
  assert.deepEqual((await activity()).items, [['registration', 'Registration refused: HTTP 500: Storage error']]);

  await setBridgeAnswers(page, { StartHosting: { value: started }, HostActivity: { value: events } });
  dialogs.answers.push('60');
  await startButton(page).click();
  await dialogs.waitFor(started);
  await waitUntil(async () => (await activity()).items.length === 8, 4000, 'the newest eight');
  const shown = await activity();
  assert.deepEqual(shown.items.map(([, text]) => text).slice(0, 3),
    ['event 10', '<img src=x id=injected> Workspace failed to start: docker run: exit status 125', 'event 8']);
  assert.equal(shown.injected, false, 'the agent\'s words are text, never markup');
  assert.ok(shown.times.every((time) => time.length > 0), `a time on every line: ${shown.times}`);
  await page.evaluate(() => document.getElementById('hosting').scrollIntoView({ behavior: 'instant' }));
  await suite.screenshot(page, 'host-activity');

  // The rest is there to read on asking, and put away again.
  const more = page.locator('#hostActivityMore');
  assert.equal(await more.textContent(), 'Show all 10');
  await more.click();
  await waitUntil(async () => (await activity()).items.length === 10, 4000, 'all ten');
  assert.equal((await activity()).items.at(-1)[1], 'event 1', 'down to the oldest');
  assert.equal(await more.textContent(), 'Show fewer');
  await more.click();
  await waitUntil(async () => (await activity()).items.length === 8, 4000, 'the newest eight again');

  // The status poll brings new events; a failing call leaves the list as it was.
  await setBridgeAnswers(page, { HostActivity: { value: [event('59', 'Workspace address reported to the marketplace', 'address')] } });
  await waitUntil(async () => (await activity()).items.length === 1, 4000, 'refreshed by the status poll');
  assert.equal(await more.isVisible(), false, 'nothing more to show');
  await setBridgeAnswers(page, { HostActivity: { reject: 'busy' } });
  await page.waitForTimeout(3300);
  assert.deepEqual((await activity()).items, [['address', 'Workspace address reported to the marketplace']]);
  assert.deepEqual((await panel(page)).timers, ['balance/15000', 'hostStatus/3000'], 'no timer of its own');
});

test('the live status says when the machine is paused for its owner', async () => {
  const account = await createAccount();
  const { page } = await suite.openPage({ answers: { CheckHostState: { value: '50' }, IsPaused: { value: true } } });
  await signIn(page, account);
  await waitUntil(async () => (await panel(page)).status === 'Paused while you use your GPU', 5000, 'paused status');
  assert.equal(await page.$eval('#hostSessionStatus span', (el) => getComputedStyle(el).color), 'rgb(251, 191, 36)');
  await page.evaluate(() => document.getElementById('hosting').scrollIntoView({ behavior: 'instant' }));
  await suite.screenshot(page, 'host-paused');

  // A rental that slipped in before the pause is what the host sees; the pause shows again after it.
  await setBridgeAnswers(page, { IsRented: { value: true } });
  await waitUntil(async () => (await panel(page)).status === '🟢 Active & Earning', 4000, 'rented over paused');
  await setBridgeAnswers(page, { IsRented: { value: false } });
  await waitUntil(async () => (await panel(page)).status === 'Paused while you use your GPU', 4000, 'paused again');
  await setBridgeAnswers(page, { IsPaused: { value: false } });
  await waitUntil(async () => (await panel(page)).status === 'Waiting for Renter...', 4000, 'resumed');
  await setBridgeAnswers(page, { IsPaused: { reject: 'busy' }, IsRented: { value: false } });
  await page.waitForTimeout(3300);
  assert.equal((await panel(page)).status, 'Waiting for Renter...', 'a failing call changes nothing');
});

async function switches(page) {
  return page.evaluate(() => Object.fromEntries(['pauseForOwnerSwitch', 'startWithComputerSwitch', 'autoHostSwitch']
    .map((id) => [id, { checked: document.getElementById(id).checked, disabled: document.getElementById(id).disabled }])
    .concat([['note', document.getElementById('hostOptionsNote').textContent]])));
}

test('"Pause while I use my GPU" shows the agent\'s setting; a choice made here is given to the agent at each sign-in', async () => {
  const account = await createAccount();
  const { page } = await suite.openPage({ answers: { PauseForOwner: { value: true } } });
  const box = page.getByLabel('Pause while I use my GPU');
  assert.equal((await switches(page)).pauseForOwnerSwitch.disabled, true, 'nothing to show before a sign-in');
  await signIn(page, account);
  await waitUntil(async () => !(await switches(page)).pauseForOwnerSwitch.disabled, 5000, 'switch enabled');
  assert.equal((await switches(page)).pauseForOwnerSwitch.checked, true, 'on by default, as the agent says');
  assert.deepEqual(await bridgeCalls(page, 'SetPauseForOwner'), [], 'no choice made yet: the agent\'s own stands');

  await box.uncheck();
  await waitUntil(async () => (await bridgeCalls(page, 'SetPauseForOwner')).length === 1, 4000, 'the agent told');
  assert.deepEqual((await bridgeCalls(page, 'SetPauseForOwner')).map((c) => c.args), [[false]]);

  // The next start of the program: the agent begins with its setting again, the page brings the choice.
  await page.reload();
  await waitUntil(async () => (await bridgeCalls(page, 'SetPauseForOwner')).length === 1, 10000, 'choice given at sign-in');
  assert.deepEqual((await bridgeCalls(page, 'SetPauseForOwner')).map((c) => c.args), [[false]]);
  assert.equal((await switches(page)).pauseForOwnerSwitch.checked, false);

  await setBridgeAnswers(page, { SetPauseForOwner: { reject: 'gone' } });
  await box.check();
  await waitUntil(async () => (await switches(page)).note.includes('could not be changed'), 4000, 'failure note');
  assert.equal((await switches(page)).note, '"Pause while I use my GPU" could not be changed: the host agent did not answer.');
});

test('"Start Kestrova when I sign in to this computer" follows what the program reports, failures included', async () => {
  const account = await createAccount();
  const { page } = await suite.openPage({ answers: { StartsWithComputer: { value: false } } });
  const box = page.getByLabel('Start Kestrova when I sign in to this computer');
  await signIn(page, account);
  await waitUntil(async () => !(await switches(page)).startWithComputerSwitch.disabled, 5000, 'switch enabled');
  assert.equal((await switches(page)).startWithComputerSwitch.checked, false);

  await setBridgeAnswers(page, { SetStartsWithComputer: { value: '' }, StartsWithComputer: { value: true } });
  await box.check();
  await waitUntil(async () => (await bridgeCalls(page, 'SetStartsWithComputer')).length === 1, 4000, 'turned on');
  assert.deepEqual((await bridgeCalls(page, 'SetStartsWithComputer')).map((c) => c.args), [[true]]);
  await waitUntil(async () => (await switches(page)).startWithComputerSwitch.checked, 4000, 'shown on');
  assert.equal((await switches(page)).note, '');

  // The entry cannot be removed: the switch shows it is still on, and says why.
  const reason = 'cannot remove /home/u/.config/autostart/kestrova.desktop: Permission denied';
  await setBridgeAnswers(page, { SetStartsWithComputer: { value: reason }, StartsWithComputer: { value: true } });
  await box.click(); // the page turns it back on: uncheck() would refuse that
  await waitUntil(async () => (await switches(page)).note !== '', 4000, 'failure note');
  assert.equal((await switches(page)).note,
    `"Start Kestrova when I sign in to this computer" could not be turned off: ${reason}`);
  await waitUntil(async () => (await switches(page)).startWithComputerSwitch.checked, 4000, 'still shown on');
  await page.evaluate(() => document.getElementById('hostOptions').scrollIntoView({ behavior: 'instant' }));
  await suite.screenshot(page, 'host-options-failure');

  // A program that does not answer is a failure too, never a silent success.
  await setBridgeAnswers(page, { SetStartsWithComputer: { reject: 'gone' }, StartsWithComputer: { value: false } });
  await box.click();
  await waitUntil(async () => (await switches(page)).note.endsWith('the program did not answer'), 4000, 'no answer');
  await waitUntil(async () => !(await switches(page)).startWithComputerSwitch.checked, 4000, 'shown off');
});

test('"Host automatically when Kestrova starts" hosts with the last price once the user is known', async () => {
  const account = await createAccount();
  const { page, dialogs } = await suite.openPage({ answers: { StartHosting: { value: started } } });
  await signIn(page, account);
  await waitUntil(async () => (await bridgeCalls(page, 'CheckHostState')).length === 1, 5000, 'resume');
  await page.getByLabel('Host automatically when Kestrova starts').check();

  // Switched on but never hosted yet: no price to host with.
  await page.reload();
  await waitUntil(async () => (await bridgeCalls(page, 'CheckHostState')).length === 1, 10000, 'resume after reload');
  await page.waitForTimeout(300);
  assert.deepEqual(await bridgeCalls(page, 'StartHosting'), []);
  assert.equal((await switches(page)).autoHostSwitch.checked, true, 'the switch is kept');

  // A start by hand keeps its price.
  dialogs.answers.push('65');
  await startButton(page).click();
  await dialogs.waitFor(started);

  // The next start of the program: the agent is not hosting; the page hosts at 65 without asking.
  dialogs.seen.length = 0;
  await page.reload();
  await waitUntil(async () => (await bridgeCalls(page, 'StartHosting')).length === 1, 10000, 'automatic start');
  assert.deepEqual((await bridgeCalls(page, 'StartHosting')).map((c) => c.args), [[account.uid, '65']]);
  await waitUntil(async () => (await panel(page)).live, 4000, 'live panel');
  const state = await panel(page);
  assert.deepEqual([state.rate, state.timers], ['₹65/hr', ['balance/15000', 'hostStatus/3000']]);
  assert.deepEqual(dialogs.messages(), [], 'no prompt and no box');

  // Once per start: signing out and in again does not host again.
  await signOut(page);
  await signIn(page, account);
  await waitUntil(async () => (await bridgeCalls(page, 'CheckHostState')).length === 2, 5000, 'second resume');
  assert.equal((await bridgeCalls(page, 'StartHosting')).length, 1);

  // The agent already hosting (the page was reloaded): its hosting is resumed, not started again.
  await page.addInitScript(() => { window.__bridge.answers.CheckHostState = { value: '65' }; });
  await page.reload();
  await waitUntil(async () => (await panel(page)).live, 10000, 'resumed live');
  assert.deepEqual(await bridgeCalls(page, 'StartHosting'), []);

  // A refusal is said under the switches and leaves the setup block.
  await page.addInitScript(() => {
    window.__bridge.answers.CheckHostState = { value: 'not_hosting' };
    window.__bridge.answers.StartHosting = { value: '❌ Network Error: Could not reach server.' };
  });
  await page.reload();
  await waitUntil(async () => (await switches(page)).note !== '', 10000, 'refusal note');
  assert.equal((await switches(page)).note, 'Automatic hosting did not start: ❌ Network Error: Could not reach server.');
  assert.equal((await panel(page)).setup, true);
  assert.deepEqual(dialogs.messages(), []);

  // Switched off: the program starts without hosting.
  await page.getByLabel('Host automatically when Kestrova starts').uncheck();
  await page.reload();
  await waitUntil(async () => (await bridgeCalls(page, 'CheckHostState')).length === 1, 10000, 'resume, switch off');
  await page.waitForTimeout(300);
  assert.deepEqual(await bridgeCalls(page, 'StartHosting'), []);
  assert.equal((await switches(page)).autoHostSwitch.checked, false);
});
