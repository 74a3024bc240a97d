// The host's panel: start and stop hosting through the agent, the status poll every 3 s (the task
// `hostStatus`, which also reads the agent's activity) while live, and the resume after a sign-in
// while the agent is hosting, or the automatic start with the last price when the host asked for one.
import { openModal } from './account.mjs';
import { agent } from './bridge.mjs';
import { onAction } from './dom.mjs';
import { automaticHostingPrice, lastHostingPrice, rememberHostingPrice } from './host_options.mjs';
import { currentUser } from './identity.mjs';
import { scheduler } from './scheduler.mjs';
import { followSignIn, state } from './state.mjs';

const HOST_STATUS_MS = 3000;

// "Host automatically when Kestrova starts" acts once per start, at the first sign-in.
let automaticStartDue = true;

// Setting it again while live restarts the poll, as every start and resume does.
function showLive(live, price = null) {
  state.set({ hosting: { live, price } });
  if (live) scheduler.repeat('hostStatus', HOST_STATUS_MS);
  else scheduler.stop('hostStatus');
}

const started = (result) => String(result).includes('✅');

async function startHostingNode() {
  const user = currentUser();
  if (!user) {
    alert('Please sign in to host your GPU!');
    openModal('signin');
    return;
  }
  const price = prompt('Enter your hourly rental price (in ₹):', lastHostingPrice());
  if (!price) return;
  let result;
  try {
    result = await agent.startHosting(user.uid, price);
  } catch (error) {
    return;
  }
  if (started(result)) {
    showLive(true, price);
    rememberHostingPrice(price);
  }
  scheduler.run('hostActivity');
  alert(result);
}

// No prompt and no box: the host may not be at the screen. A refusal is said under the switches.
async function startHostingAutomatically(user, price) {
  let result;
  try {
    result = await agent.startHosting(user.uid, price);
  } catch (error) {
    return;
  }
  if (started(result)) showLive(true, price);
  state.set({ hostOptionsNote: started(result) ? '' : `Automatic hosting did not start: ${result}` });
  scheduler.run('hostActivity');
}

async function stopHostingNode() {
  let result;
  try {
    result = await agent.stopHosting();
  } catch (error) {
    return;
  }
  if (String(result).includes('🛑')) {
    showLive(false);
    state.set({ hostStatus: 'waiting' });
  }
  scheduler.run('hostActivity');
  alert(result);
}

async function updateHostStatus() {
  scheduler.run('hostActivity');
  try {
    const rented = (await agent.isRented()) === true;
    const paused = !rented && (await agent.isPaused()) === true;
    state.set({ hostStatus: rented ? 'rented' : paused ? 'paused' : 'waiting' });
  } catch (error) {
    // The agent may be busy or absent; the next poll tries again.
  }
}

// After each sign-in: the agent outlives the page, the panel does not.
async function resumeHostingPanel(user) {
  let price;
  try {
    price = await agent.checkHostState();
  } catch (error) {
    console.log('Host bridge not ready yet.');
    return;
  }
  scheduler.run('hostActivity');
  await scheduler.run('hostOptions');
  const startNow = automaticStartDue;
  automaticStartDue = false;
  if (price === 'not_hosting') {
    const automaticPrice = startNow ? automaticHostingPrice() : null;
    if (automaticPrice && currentUser() === user) await startHostingAutomatically(user, automaticPrice);
    return;
  }
  showLive(true, price);
}

export function startHostingPanel() {
  scheduler.task('hostStatus', updateHostStatus);
  followSignIn(state, { signedIn: resumeHostingPanel });
  onAction('startHosting', startHostingNode);
  onAction('stopHosting', stopHostingNode);
}
