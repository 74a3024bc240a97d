// The start-up screen: the window asks which marketplace to use when the program has none, or says
// why its start failed; Connect hands the address to the program, which checks it with the
// marketplace, saves it and loads the page for it. Also the one line a start may leave for the user
// (the marketplace was unreachable, the address could not be saved).
import { agent } from './bridge.mjs';
import { byId, on, onAction } from './dom.mjs';
import { settings } from './settings.mjs';

export function startupScreen() { return settings.startup || {}; }

export function startStartupNotice() {
  const { notice } = startupScreen();
  if (!notice) return;
  byId('startupNotice').textContent = notice;
  byId('startupNotice').classList.add('shown');
}

export function startStartupScreen() {
  const screen = startupScreen();
  document.body.classList.add('startup');
  byId('startupProblem').textContent = screen.problem || '';
  byId('startupFolder').textContent = screen.settingsFolder ? `Settings folder: ${screen.settingsFolder}` : '';
  const address = byId('marketplaceAddress');
  address.value = screen.address || '';
  let busy = false;
  const connect = async () => {
    if (busy) return;
    busy = true;
    byId('startupError').textContent = '';
    try {
      const reply = await agent.connectMarketplace(address.value);
      // On success the program loads the page again, for the marketplace it named.
      byId('startupError').textContent = reply && reply.problem ? reply.problem : '';
      if (reply && reply.name) byId('startupProblem').textContent = `Connecting to ${reply.name}…`;
    } catch (error) {
      byId('startupError').textContent = String(error && error.message ? error.message : error);
    } finally {
      busy = false;
    }
  };
  onAction('connectMarketplace', connect);
  on(address, 'keydown', (event) => { if (event.key === 'Enter') connect(); });
  address.focus();
}
