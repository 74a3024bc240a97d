// The History view: the signed-in user's money movements, newest first, read again whenever the
// balance is, since each movement changes it.
import { backendRequest } from './backend.mjs';
import { byId, element, onAction, setShown } from './dom.mjs';
import { signedInToken } from './identity.mjs';
import { ledgerEntryView } from './ledger.mjs';

// Only the latest load may draw, and none after a sign-out.
let loadNumber = 0;

function entryRow(view) {
  const row = element('li', 'ledger-entry', '');
  const text = element('div', 'ledger-text', '');
  text.append(element('div', 'ledger-title', view.title), element('div', 'ledger-detail', view.detail || view.when));
  if (view.detail) text.append(element('div', 'ledger-when', view.when));
  row.append(text, element('div', 'ledger-amount ledger-' + view.direction, view.amount));
  return row;
}

export async function loadHistory() {
  const thisLoad = ++loadNumber;
  const list = byId('historyList');
  try {
    const token = await signedInToken();
    if (!token || thisLoad !== loadNumber) return;
    const entries = await backendRequest('/api/ledger', token);
    if (!Array.isArray(entries)) throw new Error('ledger is not a list');
    if (thisLoad !== loadNumber) return;
    const views = entries.map((entry) => ledgerEntryView(entry)).filter(Boolean);
    list.replaceChildren(...views.map(entryRow));
    if (views.length === 0) list.append(element('li', 'grid-note', 'No money has moved yet.'));
    setShown('history', true);
  } catch (error) {
    if (thisLoad !== loadNumber) return;
    list.replaceChildren(element('li', 'grid-error', 'History could not be loaded.'));
    setShown('history', true);
  }
}

export function hideHistory() {
  loadNumber++;
  setShown('history', false);
  byId('historyList').replaceChildren();
}

export function bindHistory() {
  onAction('refreshHistory', loadHistory);
  onAction('showHistory', () => {
    loadHistory();
    byId('history').scrollIntoView({ behavior: 'smooth' });
  });
}
