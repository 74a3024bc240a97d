// The History view's data: the signed-in user's money movements, newest first, read when money
// moved (see ledgerReadDue), by "↻ Refresh" and by the header's "History".
import { backendRequest } from './backend.mjs';
import { byId, onAction } from './dom.mjs';
import { signedInToken } from './identity.mjs';
import { followMoney, ledgerEntryView } from './ledger.mjs';
import { latestOnly } from './latest.mjs';
import { followSignIn, state } from './state.mjs';

// None draws after a sign-out.
const ledgerLoad = latestOnly();

async function loadHistory() {
  const current = ledgerLoad.begin();
  try {
    const token = await signedInToken();
    if (!token || !current()) return;
    const entries = await backendRequest('/api/ledger', token);
    if (!Array.isArray(entries)) throw new Error('ledger is not a list');
    if (current()) state.set({ ledger: { shown: true, entries: entries.map((entry) => ledgerEntryView(entry)).filter(Boolean) } });
  } catch (error) {
    if (current()) state.set({ ledger: { shown: true, entries: null } });
  }
}

export function startHistory() {
  followMoney(state, loadHistory);
  followSignIn(state, {
    signedOut: () => {
      ledgerLoad.cancel();
      state.set({ ledger: { shown: false, entries: [] } });
    },
  });
  onAction('refreshHistory', loadHistory);
  onAction('showHistory', () => {
    loadHistory();
    byId('history').scrollIntoView({ behavior: 'smooth' });
  });
}
