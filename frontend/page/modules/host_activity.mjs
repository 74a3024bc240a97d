// What the agent has been doing, under the host panel: its recent events, newest first, in the
// agent's own words, so a host can see why a rental failed.
import { agent } from './bridge.mjs';
import { byId, element, setShown } from './dom.mjs';

const shownEvents = 8;

function timeOf(iso) {
  const time = new Date(iso);
  return Number.isNaN(time.getTime()) ? '' : time.toLocaleTimeString();
}

function showHostActivity(events) {
  const list = byId('hostActivityList');
  const entries = Array.isArray(events) ? events.slice(0, shownEvents) : [];
  list.replaceChildren(...entries.map((event) => {
    const item = element('li', 'activity-item', '');
    item.dataset.kind = String(event?.kind ?? '');
    item.append(element('span', 'activity-time', timeOf(event?.time)), element('span', 'activity-text', String(event?.text ?? '')));
    return item;
  }));
  setShown('hostActivity', entries.length > 0);
}

// A failing call leaves the list as it was.
export async function refreshHostActivity() {
  let events;
  try {
    events = await agent.hostActivity();
  } catch (error) {
    return;
  }
  showHostActivity(events);
}
