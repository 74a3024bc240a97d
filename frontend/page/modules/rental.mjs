// The renter's side after "Rent Now": starting a rental, the rental panel with its workspace line and
// runway, opening the workspace, and stopping (which bills).
import { openModal } from './account.mjs';
import { backendRequest, isSet, replyErrorText } from './backend.mjs';
import { workspaceEnded } from './bridge.mjs';
import { byId, onAction, setShown } from './dom.mjs';
import { signedInToken } from './identity.mjs';
import { loadLiveMarketplace } from './marketplace.mjs';
import { decimalValue } from './numbers.mjs';
import { askStopChoices, bindRentDialog } from './rent_dialog.mjs';
import { isoTime, runwayText, stopChoicesOf, waitingText } from './runway.mjs';
import { fetchLiveBalance, lastBalance } from './wallet.mjs';

// The rental as last read; kept after it ends or the renter signs out.
export const rememberedRental = { rentalId: null, machineId: null, connectionUrl: null };
let workspaceWaitInterval = null;
// The shown rental's ready time (ms), hourly rate and stop choices; null while no runway is shown.
let rentalRunway = null;
// The stop choices of a shown rental whose workspace is not ready yet; null otherwise.
let awaitingReady = null;
let rentalRunwayInterval = null;
// The rental panel shows a rental: its end is news for an open workspace window.
let rentalShown = false;

// "Rent Now": signed in, the dialog asks when the rental should stop by itself, then it starts.
export async function startRental(machineId) {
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
    const reply = await backendRequest('/api/rentals/start', token, { machine_id: String(machineId), ...choices });
    if (isSet(reply.success)) {
      alert('Success! Generating sandbox...');
      checkActiveRentals();
      loadLiveMarketplace();
    } else {
      alert('Error: ' + replyErrorText(reply));
      // The machine may have gone or been taken: the list shows the market as it is now.
      loadLiveMarketplace({ quiet: true });
    }
  } catch (error) {
    alert('Network error.');
  }
}

export async function checkActiveRentals() {
  try {
    const token = await signedInToken();
    if (!token) {
      stopWorkspaceWait();
      return;
    }
    const rental = await backendRequest('/api/rentals/active', token);
    if (!rental) {
      if (rentalShown) workspaceEnded();
      rentalShown = false;
      setShown('activeRentalDashboard', false);
      trackRentalRunway(null);
      stopWorkspaceWait();
      return;
    }
    rentalShown = true;
    setShown('activeRentalDashboard', true);
    byId('activeRentalDetails').textContent = rental.gpu_name + ' | ₹' + rental.hourly_rate + '/hr';
    trackRentalRunway(rental);
    showWorkspaceState(rental);
    rememberedRental.rentalId = rental.rental_id;
    rememberedRental.machineId = rental.machine_id;
    rememberedRental.connectionUrl = rental.connection_url;
  } catch (error) {
    // Leave the panel as it is.
  }
}

// Only web addresses are opened: any other scheme would run in the page's own origin, next to the bridge.
function isWorkspaceAddress(address) {
  if (typeof address !== 'string' || address === '') return false;
  try {
    const protocol = new URL(address).protocol;
    return protocol === 'http:' || protocol === 'https:';
  } catch (error) {
    return false;
  }
}

// Until the host's agent has reported the rental's address, the panel says the workspace is
// starting and asks again every 2 s; the asking ends with the address, the rental or the sign-in.
function showWorkspaceState(rental) {
  const ready = isWorkspaceAddress(rental.connection_url);
  const line = byId('activeRentalWorkspace');
  line.textContent = ready ? '✅ Your workspace is ready: Connect to PC ↗' : '⏳ Your workspace is starting…';
  line.classList.toggle('workspace-ready', ready);
  if (ready) stopWorkspaceWait();
  else if (workspaceWaitInterval === null) workspaceWaitInterval = setInterval(checkActiveRentals, 2000);
}

export function stopWorkspaceWait() {
  clearInterval(workspaceWaitInterval);
  workspaceWaitInterval = null;
}

function openWorkspace(address) {
  // No opener: the workspace is someone else's page and must not reach back into this window.
  // The program's shell keeps one workspace window and brings it forward when opened again.
  window.open(address, '_blank', 'noopener');
}

async function connectToRemotePC() {
  if (isWorkspaceAddress(rememberedRental.connectionUrl)) {
    openWorkspace(rememberedRental.connectionUrl);
    return;
  }
  try {
    const token = await signedInToken();
    if (!token) return;
    const rental = await backendRequest('/api/rentals/active', token);
    if (rental && isWorkspaceAddress(rental.connection_url)) {
      rememberedRental.connectionUrl = rental.connection_url;
      showWorkspaceState(rental);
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
    const reply = await backendRequest('/api/rentals/stop', token,
      { rental_id: rememberedRental.rentalId, machine_id: rememberedRental.machineId });
    if (!isSet(reply.success)) {
      alert(replyErrorText(reply));
      return;
    }
    if (typeof reply.cost !== 'number') throw new Error('cost is not a number');
    alert('Rental Stopped! Billed ₹' + reply.cost.toFixed(2) + ' for ' + reply.minutes + ' min.');
    checkActiveRentals();
    loadLiveMarketplace();
    fetchLiveBalance();
  } catch (error) {
    // Nothing shown; the rental panel stays as it was.
  }
}

export function showRentalRunway() {
  const box = byId('activeRentalRunway');
  if (!rentalRunway) {
    box.textContent = awaitingReady ? waitingText(awaitingReady) : '';
    box.classList.remove('runway-low');
    box.style.display = awaitingReady ? 'block' : 'none';
    return null;
  }
  const runway = runwayText(rentalRunway, lastBalance(), Date.now());
  box.textContent = runway.text;
  box.classList.toggle('runway-low', runway.low);
  box.style.display = 'block';
  return runway;
}

// Once the wallet has run out, or the chosen time is up, the backend ends the rental by itself; the
// tick then reads the rental and the balance again, so the panel follows.
function tickRentalRunway() {
  const runway = showRentalRunway();
  if (runway?.ranOut || runway?.timeUp) {
    checkActiveRentals();
    fetchLiveBalance();
  }
}

// The runway ticks only while it is shown: a ready rental with a time and a rate. Before the
// workspace is ready nothing is billed, and the box says so.
function trackRentalRunway(rental) {
  const readyAt = isoTime(rental && rental.ready_at);
  const rate = decimalValue(rental && rental.hourly_rate);
  const choices = stopChoicesOf(rental);
  rentalRunway = Number.isFinite(readyAt) && rate >= 0 ? { readyAt, rate, ...choices } : null;
  awaitingReady = rental && (rental.ready_at === null || rental.ready_at === undefined) ? choices : null;
  clearInterval(rentalRunwayInterval);
  rentalRunwayInterval = rentalRunway ? setInterval(tickRentalRunway, 15000) : null;
  showRentalRunway();
}

export function bindRentalPanel() {
  bindRentDialog();
  byId('activeRentalFilesNote').textContent = FILES_NOTE;
  onAction('connectToRemotePC', connectToRemotePC);
  onAction('stopRental', stopRental);
}
