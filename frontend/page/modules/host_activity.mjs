// What the agent has been doing, under the host panel: its recent events, newest first, in the
// agent's own words, so a host can see why a rental failed. Read by the task `hostActivity`: the
// status poll, a start or stop and the resume run it.
import { agent } from './bridge.mjs';
import { scheduler } from './scheduler.mjs';
import { state } from './state.mjs';

// A failing call leaves the list as it was.
async function refreshHostActivity() {
  let events;
  try {
    events = await agent.hostActivity();
  } catch (error) {
    return;
  }
  state.set({ hostActivity: Array.isArray(events) ? events : [] });
}

export function startHostActivity() {
  scheduler.task('hostActivity', refreshHostActivity);
}
