// The host's panel: start and stop hosting through the agent, the live block with its status poll
// (which also refreshes the agent's activity list), and the resume after a sign-in while the agent
// is hosting, or the automatic start with the last price when the host asked for one.
import { openModal } from './account.mjs';
import { agent } from './bridge.mjs';
import { byId, element, onAction, setShown } from './dom.mjs';
import { currentUser } from './identity.mjs';
import { refreshHostActivity } from './host_activity.mjs';
import { automaticHostingPrice, rememberHostingPrice, showHostOptions, showHostOptionsNote } from './host_options.mjs';
import { fetchLiveBalance } from './wallet.mjs';

// At most one of each: starting a timer first stops the one before it.
let hostBalanceInterval = null;
let hostStatusInterval = null;
// "Host automatically when Kestrova starts" acts once per start, at the first sign-in.
let automaticStartDue = true;

function restartHostTimers() {
  clearInterval(hostBalanceInterval);
  hostBalanceInterval = setInterval(fetchLiveBalance, 15000);
  clearInterval(hostStatusInterval);
  hostStatusInterval = setInterval(updateHostDashboard, 3000);
}

function stopHostTimers() {
  clearInterval(hostBalanceInterval);
  clearInterval(hostStatusInterval);
  hostBalanceInterval = null;
  hostStatusInterval = null;
}

function showHostPanel(live, price) {
  setShown('hostSetupUI', !live);
  setShown('hostActiveUI', live);
  if (live) byId('hostActiveRate').textContent = '₹' + price + '/hr';
}

function setHostStatus(state) {
  const status = byId('hostSessionStatus');
  if (state === 'rented') status.replaceChildren(element('span', 'status-active', '🟢 Active & Earning'));
  else if (state === 'paused') status.replaceChildren(element('span', 'status-paused', 'Paused while you use your GPU'));
  else status.textContent = 'Waiting for Renter...';
}

async function startHostingNode() {
  const user = currentUser();
  if (!user) {
    alert('Please sign in to host your GPU!');
    openModal('signin');
    return;
  }
  const price = prompt('Enter your hourly rental price (in ₹):', '50');
  if (!price) return;
  let result;
  try {
    result = await agent.startHosting(user.uid, price);
  } catch (error) {
    return;
  }
  if (String(result).includes('✅')) {
    showHostPanel(true, price);
    restartHostTimers();
    rememberHostingPrice(price);
  }
  refreshHostActivity();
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
  if (String(result).includes('✅')) {
    showHostPanel(true, price);
    restartHostTimers();
    showHostOptionsNote('');
  } else {
    showHostOptionsNote(`Automatic hosting did not start: ${result}`);
  }
  refreshHostActivity();
}

async function stopHostingNode() {
  let result;
  try {
    result = await agent.stopHosting();
  } catch (error) {
    return;
  }
  if (String(result).includes('🛑')) {
    showHostPanel(false);
    stopHostTimers();
    setHostStatus('waiting');
  }
  refreshHostActivity();
  alert(result);
}

async function updateHostDashboard() {
  refreshHostActivity();
  try {
    const rented = (await agent.isRented()) === true;
    const paused = !rented && (await agent.isPaused()) === true;
    setHostStatus(rented ? 'rented' : paused ? 'paused' : 'waiting');
  } catch (error) {
    // The agent may be busy or absent; the next poll tries again.
  }
}

// The last sign-in refresher: the agent outlives the page, the panel does not.
export async function resumeHostingPanel() {
  let price;
  try {
    price = await agent.checkHostState();
  } catch (error) {
    console.log('Host bridge not ready yet.');
    return;
  }
  refreshHostActivity();
  await showHostOptions();
  const startNow = automaticStartDue;
  automaticStartDue = false;
  if (price === 'not_hosting') {
    const automaticPrice = startNow ? automaticHostingPrice() : null;
    const user = currentUser();
    if (automaticPrice && user) await startHostingAutomatically(user, automaticPrice);
    return;
  }
  restartHostTimers();
  showHostPanel(true, price);
}

export function bindHostingPanel() {
  onAction('startHosting', startHostingNode);
  onAction('stopHosting', stopHostingNode);
}
