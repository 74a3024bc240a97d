// A host's earnings and withdrawals: the summary is read with the ledger (when money moved, and by
// "↻ Refresh"); "Withdraw" checks the form, asks the backend and shows the payout pending until the
// payouts service settles it.
import { backendRequest, isSet, replyErrorText } from './backend.mjs';
import { byId, on, onAction } from './dom.mjs';
import { earningsView, withdrawalRequest } from './earnings.mjs';
import { signedInToken } from './identity.mjs';
import { followMoney } from './ledger.mjs';
import { latestOnly } from './latest.mjs';
import { scheduler } from './scheduler.mjs';
import { followSignIn, state } from './state.mjs';

// None draws after a sign-out.
const earningsLoad = latestOnly();

async function loadEarnings() {
  const current = earningsLoad.begin();
  try {
    const token = await signedInToken();
    if (!token || !current()) return;
    const reply = await backendRequest('/api/payouts/earnings', token);
    if (current()) state.set({ earnings: earningsView(reply) });
  } catch (error) {
    console.error('Earnings could not be read', error);
  }
}

function typedForm() {
  const checked = document.querySelector('input[name="withdrawMethod"]:checked');
  return {
    amount: byId('withdrawAmount').value,
    method: checked ? checked.value : 'upi',
    upi: byId('withdrawUPIAddress').value,
    ifsc: byId('withdrawIFSC').value,
    accountNumber: byId('withdrawAccountNumber').value,
    accountName: byId('withdrawAccountName').value,
  };
}

async function withdraw(event) {
  event.preventDefault();
  const request = withdrawalRequest(typedForm(), state.get().earnings?.withdrawable);
  if (request.errors) {
    state.set({ withdrawal: { errors: request.errors, note: '' } });
    return;
  }
  state.set({ withdrawal: { errors: {}, note: 'Sending…' } });
  try {
    const token = await signedInToken();
    if (!token) return;
    const reply = await backendRequest('/api/payouts', token, request.body);
    if (isSet(reply.payout_id)) {
      state.set({ withdrawal: { errors: {}, note: 'Withdrawal requested: pending until the payouts service settles it.' } });
      scheduler.run('balance', { moneyMoved: true });
    } else {
      const field = typeof reply.field === 'string' ? reply.field : 'destination';
      state.set({ withdrawal: { errors: { [field]: replyErrorText(reply) }, note: '' } });
    }
  } catch (error) {
    state.set({ withdrawal: { errors: { destination: 'The marketplace could not be reached; try again.' }, note: '' } });
  }
}

export function startPayouts() {
  followMoney(state, loadEarnings);
  followSignIn(state, {
    signedOut: () => {
      earningsLoad.cancel();
      state.set({ earnings: null, withdrawal: { errors: {}, note: '' } });
    },
  });
  onAction('refreshHistory', loadEarnings);
  on('withdrawForm', 'submit', withdraw);
}
