// The host panel and the agent's recent activity under it, drawn from the state.
import { byId, element, on, setShown } from './dom.mjs';
import { state } from './state.mjs';

const SHOWN_EVENTS = 8;

function showPanel({ hosting }) {
  setShown('hostSetupUI', !hosting.live);
  setShown('hostActiveUI', hosting.live);
  if (hosting.live) byId('hostActiveRate').textContent = '₹' + hosting.price + '/hr';
}

function showStatus({ hostStatus }) {
  const status = byId('hostSessionStatus');
  if (hostStatus === 'rented') status.replaceChildren(element('span', 'status-active', '🟢 Active & Earning'));
  else if (hostStatus === 'paused') status.replaceChildren(element('span', 'status-paused', 'Paused while you use your GPU'));
  else status.textContent = 'Waiting for Renter...';
}

function timeOf(iso) {
  const time = new Date(iso);
  return Number.isNaN(time.getTime()) ? '' : time.toLocaleTimeString();
}

// The newest few, and all of them once "Show all" is pressed.
let showingAll = false;

function showActivity({ hostActivity }) {
  const entries = showingAll ? hostActivity : hostActivity.slice(0, SHOWN_EVENTS);
  const more = byId('hostActivityMore');
  more.textContent = showingAll ? 'Show fewer' : `Show all ${hostActivity.length}`;
  setShown('hostActivityMore', hostActivity.length > SHOWN_EVENTS, 'inline-block');
  byId('hostActivityList').replaceChildren(...entries.map((event) => {
    const item = element('li', 'activity-item', '');
    item.dataset.kind = String(event?.kind ?? '');
    item.append(element('span', 'activity-time', timeOf(event?.time)), element('span', 'activity-text', String(event?.text ?? '')));
    return item;
  }));
  setShown('hostActivity', entries.length > 0);
}

export function startHostingView() {
  on('hostActivityMore', 'click', () => {
    showingAll = !showingAll;
    showActivity(state.get());
  });
  state.subscribe(['hosting'], showPanel);
  state.subscribe(['hostStatus'], showStatus);
  state.subscribe(['hostActivity'], showActivity);
}
