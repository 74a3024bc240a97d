// The host's three switches under the panel. "Pause while I use my GPU" is the agent's (a choice
// made here is kept and given to the agent at each sign-in, since the agent keeps nothing);
// "Start Kestrova when I sign in to this computer" is the desktop's sign-in entry, written by the
// program, and shows what the program reports, never what was asked; "Host automatically when
// Kestrova starts" and the last hourly price a start succeeded with are kept here only. The task
// `hostOptions` shows them as they are at a sign-in; the host panel awaits it before an automatic start.
import { agent } from './bridge.mjs';
import { byId, on } from './dom.mjs';
import { scheduler } from './scheduler.mjs';
import { state } from './state.mjs';

const HOST_OPTIONS_KEY = 'kestrova.hostOptions';

function savedOptions() {
  try {
    const saved = JSON.parse(localStorage.getItem(HOST_OPTIONS_KEY));
    return saved && typeof saved === 'object' ? saved : {};
  } catch (error) {
    return {};
  }
}

function saveOptions(changes) {
  try {
    localStorage.setItem(HOST_OPTIONS_KEY, JSON.stringify({ ...savedOptions(), ...changes }));
  } catch (error) {
    // Without web storage the choices last until the page closes.
  }
}

const showHostOptionsNote = (text) => state.set({ hostOptionsNote: text });

export function rememberHostingPrice(price) { saveOptions({ lastPrice: price }); }

// What the price prompt offers: the last price a start succeeded with, else 50.
export function lastHostingPrice() {
  const { lastPrice } = savedOptions();
  return typeof lastPrice === 'string' && lastPrice.trim() !== '' ? lastPrice : '50';
}

// The price to host with at start: only with the switch on and a price from a successful start.
export function automaticHostingPrice() {
  const saved = savedOptions();
  return saved.autoHost === true && typeof saved.lastPrice === 'string' && saved.lastPrice !== '' ? saved.lastPrice : null;
}

async function showPauseForOwner() {
  const box = byId('pauseForOwnerSwitch');
  const chosen = savedOptions().pauseForOwner;
  try {
    box.checked = (typeof chosen === 'boolean' ? await agent.setPauseForOwner(chosen) : await agent.pauseForOwner()) === true;
    box.disabled = false;
  } catch (error) {
    box.disabled = true;
  }
}

async function pauseForOwnerSwitched() {
  const box = byId('pauseForOwnerSwitch');
  saveOptions({ pauseForOwner: box.checked });
  try {
    box.checked = (await agent.setPauseForOwner(box.checked)) === true;
    showHostOptionsNote('');
  } catch (error) {
    showHostOptionsNote('"Pause while I use my GPU" could not be changed: the host agent did not answer.');
  }
}

async function showStartsWithComputer() {
  const box = byId('startWithComputerSwitch');
  try {
    box.checked = (await agent.startsWithComputer()) === true;
    box.disabled = false;
  } catch (error) {
    box.disabled = true;
  }
}

async function startWithComputerSwitched() {
  const wanted = byId('startWithComputerSwitch').checked;
  let failure;
  try {
    failure = await agent.setStartsWithComputer(wanted);
  } catch (error) {
    failure = 'the program did not answer';
  }
  showHostOptionsNote(failure
    ? `"Start Kestrova when I sign in to this computer" could not be turned ${wanted ? 'on' : 'off'}: ${failure}`
    : '');
  await showStartsWithComputer();
}

// At each sign-in: the switches as the agent, the desktop and this page's storage have them.
async function showHostOptions() {
  byId('autoHostSwitch').checked = savedOptions().autoHost === true;
  await Promise.all([showPauseForOwner(), showStartsWithComputer()]);
}

export function startHostOptions() {
  scheduler.task('hostOptions', showHostOptions);
  state.subscribe(['hostOptionsNote'], ({ hostOptionsNote }) => { byId('hostOptionsNote').textContent = hostOptionsNote; });
  on('pauseForOwnerSwitch', 'change', pauseForOwnerSwitched);
  on('startWithComputerSwitch', 'change', startWithComputerSwitched);
  on('autoHostSwitch', 'change', () => saveOptions({ autoHost: byId('autoHostSwitch').checked }));
}
