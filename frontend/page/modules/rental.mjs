// The renter's side after "Rent Now": starting a rental, reading the active rental (a waiting
// request the backend answers when the rental becomes ready or ends; the task `rentalCheck`, every
// 2 s while its workspace is starting, stays as the fallback), the runway's tick every 15 s while it
// is shown, opening the workspace, stopping (which bills), and saying why a rental ended. The panel
// is rental_view's.
import { openModal } from './account.mjs';
import { backendRequest, isSet, replyErrorText } from './backend.mjs';
import { workspaceEnded } from './bridge.mjs';
import { onAction } from './dom.mjs';
import { signedInToken } from './identity.mjs';
import { askStopChoices, bindRentDialog } from './rent_dialog.mjs';
import { runwayOf, runwayText } from './runway.mjs';
import { scheduler } from './scheduler.mjs';
import { followSignIn, state } from './state.mjs';
import { isWorkspaceAddress } from './workspace_address.mjs';
import { rentalEndText } from './ledger.mjs';

const WORKSPACE_WAIT_MS = 2000;
const RUNWAY_TICK_MS = 15000;
// How long the backend may hold the waiting request; within its limit of 30 s.
const WAIT_SECONDS = 25;

// "Rent Now": signed in, the dialog asks when the rental should stop by itself, then it starts.
export async function startRental(machineID) {
  try {
    if (!(await signedInToken())) {
      alert('Please sign in to rent!');
      openModal('signin');
      return;
    }
    const choices = await askStopChoices();
    if (!choices) return;
    const token = await signedInToken();
    if (!token) return;
    const reply = await backendRequest('/api/rentals/start', token, { machine_id: String(machineID), ...choices });
    if (isSet(reply.success)) {
      // In the panel, not in a box: nothing may hide the moment it is ready.
      state.set({ rentalNote: 'Success! Generating sandbox...' });
      scheduler.run('rentalCheck');
      scheduler.run('machineList', { quiet: false });
    } else {
      alert('Error: ' + replyErrorText(reply));
      // The machine may have gone or been taken: the list shows the market as it is now.
      scheduler.run('machineList');
    }
  } catch (error) {
    alert('Network error.');
  }
}

// The rental as read goes into the state; the one last read is kept after it ends, for a stop or a
// connect.
function rentalRead(rental) {
  const changes = { rental };
  if (rental) {
    changes.lastRental = { rentalID: rental.rental_id, machineID: rental.machine_id, connectionURL: rental.connection_url };
  }
  state.set(changes);
}

// The backend's own idea of the rental, as the waiting request names it.
export function knownRental(rental) {
  if (!rental) return 'none';
  return rental.rental_id + (rental.connection_url ? ':ready' : ':waiting');
}

function isRentalReply(reply) {
  return reply === null || (typeof reply === 'object' && typeof reply.rental_id === 'string');
}

function pause(ms, signal) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal.addEventListener('abort', () => { clearTimeout(timer); resolve(); }, { once: true });
  });
}

// While there is a rental, one request at a time waits for its next change. A backend that answers
// at once with nothing new (one that does not wait) is asked again no sooner than the 2 s check.
let watching = null;

async function watchRental() {
  if (watching) return;
  const controller = new AbortController();
  watching = controller;
  try {
    while (watching === controller && state.get().rental) {
      const token = await signedInToken();
      if (!token || watching !== controller) break;
      const known = knownRental(state.get().rental);
      const askedAt = Date.now();
      let reply;
      try {
        reply = await backendRequest('/api/rentals/active?wait=' + WAIT_SECONDS + '&known=' + encodeURIComponent(known),
          token, undefined, controller.signal);
      } catch (error) {
        reply = undefined;
      }
      if (watching !== controller) break;
      if (isRentalReply(reply)) rentalRead(reply);
      const answeredAtOnce = Date.now() - askedAt < WORKSPACE_WAIT_MS;
      if (!isRentalReply(reply) || (answeredAtOnce && knownRental(reply) === known)) {
        await pause(WORKSPACE_WAIT_MS - (Date.now() - askedAt), controller.signal);
      }
    }
  } finally {
    if (watching === controller) watching = null;
  }
}

function stopWatching() {
  watching?.abort();
  watching = null;
}

// Why the rental ended, from its ledger entry, in the panel's place.
async function tellRentalEnd(rentalID) {
  try {
    const token = await signedInToken();
    if (!token) return;
    const entries = await backendRequest('/api/ledger', token);
    if (!state.get().rental) state.set({ rentalNote: rentalEndText(entries, rentalID) });
  } catch (error) {
    if (!state.get().rental) state.set({ rentalNote: rentalEndText(null, rentalID) });
  }
}

export async function checkActiveRentals() {
  try {
    const token = await signedInToken();
    if (!token) {
      scheduler.stop('rentalCheck');
      return;
    }
    rentalRead(await backendRequest('/api/rentals/active', token));
  } catch (error) {
    // Leave the panel as it is.
  }
}

function openWorkspace(address) {
  // No opener: the workspace is someone else's page and must not reach back into this window.
  // The program's shell keeps one workspace window and brings it forward when opened again.
  window.open(address, '_blank', 'noopener');
}

async function connectToRemotePC() {
  const remembered = state.get().lastRental?.connectionURL;
  if (isWorkspaceAddress(remembered)) {
    openWorkspace(remembered);
    return;
  }
  try {
    const token = await signedInToken();
    if (!token) return;
    const rental = await backendRequest('/api/rentals/active', token);
    if (rental && isWorkspaceAddress(rental.connection_url)) {
      rentalRead(rental);
      openWorkspace(rental.connection_url);
    } else {
      alert('⏳ The secure tunnel is still building. Wait 5 seconds and click again.');
    }
  } catch (error) {
    // Nothing to show.
  }
}

// Said once under the rental panel and again before a stop.
export const FILES_NOTE = "The workspace's files are deleted when the rental ends: save what you need first with the notebook's own Download.";

async function stopRental() {
  try {
    const token = await signedInToken();
    if (!token) return;
    if (!confirm('Stop this rental and bill it now?\n\n' + FILES_NOTE)) return;
    const { rentalID, machineID } = state.get().lastRental ?? {};
    const reply = await backendRequest('/api/rentals/stop', token, { rental_id: rentalID, machine_id: machineID });
    if (!isSet(reply.success)) {
      alert(replyErrorText(reply));
      return;
    }
    if (typeof reply.cost !== 'number') throw new Error('cost is not a number');
    alert('Rental Stopped! Billed ₹' + reply.cost.toFixed(2) + ' for ' + reply.minutes + ' min.');
    scheduler.run('machineList', { quiet: false });
    // A check that finds the rental gone reads the balance itself (see followRental).
    await scheduler.run('rentalCheck');
    if (state.get().rental) scheduler.run('balance', { moneyMoved: true });
  } catch (error) {
    // Nothing shown; the rental panel stays as it was.
  }
}

// Once the wallet has run out, or the chosen time is up, the backend ends the rental by itself; the
// tick then reads the rental and the balance again, so the panel follows.
function tickRentalRunway() {
  const { rental, balance } = state.get();
  const { runway } = runwayOf(rental);
  if (!runway) return;
  state.set({ runwayTickedAt: Date.now() });
  const { ranOut, timeUp } = runwayText(runway, balance, Date.now());
  if (ranOut || timeUp) {
    scheduler.run('rentalCheck');
    scheduler.run('balance');
  }
}

// A read rental decides the timers: the 2 s asking while its workspace starts, the runway's tick
// while it is ready. Its end (a stop, the wallet running out, the chosen time) moved money, and is
// news for an open workspace window.
function followRental(now, before) {
  const { rental } = now;
  if (rental && !isWorkspaceAddress(rental.connection_url)) {
    if (!scheduler.repeating('rentalCheck')) scheduler.repeat('rentalCheck', WORKSPACE_WAIT_MS);
  } else {
    scheduler.stop('rentalCheck');
  }
  if (runwayOf(rental).runway) scheduler.repeat('rentalRunway', RUNWAY_TICK_MS);
  else scheduler.stop('rentalRunway');
  if (rental) watchRental();
  else stopWatching();
  if (rental && isWorkspaceAddress(rental.connection_url) && state.get().rentalNote) state.set({ rentalNote: '' });
  if (before.rental && !rental) {
    workspaceEnded();
    scheduler.run('balance', { moneyMoved: true });
    tellRentalEnd(before.rental.rental_id);
  }
}

export function startRentals() {
  scheduler.task('rentalCheck', checkActiveRentals);
  scheduler.task('rentalRunway', tickRentalRunway);
  state.subscribe(['rental'], followRental);
  followSignIn(state, {
    signedIn: () => scheduler.run('rentalCheck'),
    signedOut: () => {
      scheduler.stop('rentalCheck');
      stopWatching();
      state.set({ rentalNote: '' });
    },
  });
  bindRentDialog();
  onAction('connectToRemotePC', connectToRemotePC);
  onAction('stopRental', stopRental);
}
