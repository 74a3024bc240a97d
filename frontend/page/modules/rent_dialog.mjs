// The small dialog "Rent Now" opens: when the rental should stop by itself. The answers are kept in
// web storage and filled in again next time.
import { byId, on, onAction, setMarked } from './dom.mjs';
import { stopChoices } from './stop_choices.mjs';

const STORAGE_KEY = 'kestrova.stopChoices';
const DEFAULT_IDLE_MINUTES = '30';

// Settles the dialog that is open: the members to send, or null when it was cancelled.
let settle = null;

function remembered() {
  try {
    const saved = JSON.parse(localStorage.getItem(STORAGE_KEY));
    if (saved && typeof saved === 'object') {
      return { maxHours: String(saved.maxHours ?? ''), idleMinutes: String(saved.idleMinutes ?? DEFAULT_IDLE_MINUTES) };
    }
  } catch (error) {
    // Storage that cannot be read, or a value that is not ours: the defaults.
  }
  return { maxHours: '', idleMinutes: DEFAULT_IDLE_MINUTES };
}

function showError(text) {
  byId('rentDialogError').textContent = text;
  setMarked('rentDialogError', 'show', text !== '');
}

function close(members) {
  setMarked('rentDialog', 'active', false);
  const done = settle;
  settle = null;
  done?.(members);
}

function confirm() {
  const answers = { maxHours: byId('rentMaxHours').value, idleMinutes: byId('rentIdleMinutes').value };
  const choices = stopChoices(answers);
  if (choices.error) {
    showError(choices.error);
    return;
  }
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(answers));
  } catch (error) {
    // Not remembered; the rental starts all the same.
  }
  close(choices.members);
}

// Opens the dialog with the last answers; resolves to the members for rentals/start, or null.
export function askStopChoices() {
  close(null); // a dialog still open counts as cancelled
  const answers = remembered();
  byId('rentMaxHours').value = answers.maxHours;
  byId('rentIdleMinutes').value = answers.idleMinutes;
  showError('');
  setMarked('rentDialog', 'active', true);
  byId('rentMaxHours').focus();
  return new Promise((resolve) => { settle = resolve; });
}

export function bindRentDialog() {
  onAction('confirmRent', confirm);
  onAction('cancelRent', () => close(null));
  // Enter in a field confirms, as a form would; on a button the button's own click does.
  on('rentDialog', 'keydown', (event) => {
    if (event.key === 'Enter' && event.target instanceof HTMLInputElement) confirm();
    else if (event.key === 'Escape') close(null);
  });
}
