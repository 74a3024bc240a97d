// The History section, drawn from the state's ledger.
import { byId, element, setShown } from './dom.mjs';
import { state } from './state.mjs';

function entryRow(view) {
  const row = element('li', 'ledger-entry', '');
  const text = element('div', 'ledger-text', '');
  text.append(element('div', 'ledger-title', view.title), element('div', 'ledger-detail', view.detail || view.when));
  if (view.detail) text.append(element('div', 'ledger-when', view.when));
  row.append(text, element('div', 'ledger-amount ledger-' + view.direction, view.amount));
  return row;
}

function showLedger({ ledger }) {
  const list = byId('historyList');
  if (ledger.entries === null) list.replaceChildren(element('li', 'grid-error', 'History could not be loaded.'));
  else if (ledger.entries.length === 0 && ledger.shown) list.replaceChildren(element('li', 'grid-note', 'No money has moved yet.'));
  else list.replaceChildren(...ledger.entries.map(entryRow));
  setShown('history', ledger.shown);
}

export function startHistoryView() {
  state.subscribe(['ledger'], showLedger);
}
