// The rental panel: the active rental's line, its workspace line, the runway and the files note,
// drawn from the state.
import { byId, setMarked, setShown } from './dom.mjs';
import { FILES_NOTE } from './rental.mjs';
import { runwayOf, runwayText, waitingText } from './runway.mjs';
import { state } from './state.mjs';
import { isWorkspaceAddress } from './workspace_address.mjs';

function showPanel({ rental }) {
  if (rental === undefined) return; // not read yet
  setShown('activeRentalDashboard', Boolean(rental));
  if (!rental) return;
  byId('activeRentalDetails').textContent = rental.gpu_name + ' | ₹' + rental.hourly_rate + '/hr';
  const ready = isWorkspaceAddress(rental.connection_url);
  byId('activeRentalWorkspace').textContent = ready ? '✅ Your workspace is ready: Connect to PC ↗' : '⏳ Your workspace is starting…';
  setMarked('activeRentalWorkspace', 'workspace-ready', ready);
}

// Before the workspace is ready nothing is billed, and the box says so.
function showRunway({ rental, balance }) {
  const box = byId('activeRentalRunway');
  const { runway, waiting } = runwayOf(rental);
  const shown = runway ? runwayText(runway, balance, Date.now()) : { text: waiting ? waitingText(waiting) : '', low: false };
  box.textContent = shown.text;
  setMarked('activeRentalRunway', 'runway-low', shown.low);
  setShown('activeRentalRunway', Boolean(runway || waiting));
}

// Under the heading while a rental starts; in the panel's place once it has ended.
function showNote({ rental, rentalNote }) {
  byId('rentalNote').textContent = rentalNote;
  setShown('rentalNote', Boolean(rentalNote) && !(rental && isWorkspaceAddress(rental.connection_url)));
}

export function startRentalView() {
  state.subscribe(['rental', 'rentalNote'], showNote);
  byId('activeRentalFilesNote').textContent = FILES_NOTE;
  state.subscribe(['rental'], showPanel);
  state.subscribe(['rental', 'balance', 'runwayTickedAt'], showRunway);
}
