// The host's panel: start and stop hosting through the agent, the live block with its status poll
// (which also refreshes the agent's activity list), and the resume after a sign-in while the agent
// is hosting.
import { openModal } from './account.mjs';
import { agent } from './bridge.mjs';
import { byId, element, onAction, setShown } from './dom.mjs';
import { currentUser } from './identity.mjs';
import { refreshHostActivity } from './host_activity.mjs';
import { fetchLiveBalance } from './wallet.mjs';

// At most one of each: starting a timer first stops the one before it.
let hostBalanceInterval = null;
let hostStatusInterval = null;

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

function setHostStatus(rented) {
  const status = byId('hostSessionStatus');
  if (rented) status.replaceChildren(element('span', 'status-active', '🟢 Active & Earning'));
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
  }
  refreshHostActivity();
  alert(result);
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
    setHostStatus(false);
  }
  refreshHostActivity();
  alert(result);
}

async function updateHostDashboard() {
  refreshHostActivity();
  try {
    setHostStatus((await agent.isRented()) === true);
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
  if (price === 'not_hosting') return;
  restartHostTimers();
  showHostPanel(true, price);
}

export function bindHostingPanel() {
  onAction('startHosting', startHostingNode);
  onAction('stopHosting', stopHostingNode);
}
