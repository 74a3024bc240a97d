// A host's earnings summary and the Withdraw form's checks, before anything is sent. Pure
// functions; the server checks the same again and names the field it refuses.
import { amountText } from './ledger.mjs';

const UPI_ADDRESS = /^[A-Za-z0-9._-]{2,256}@[A-Za-z]{2,64}$/;
const IFSC = /^[A-Z]{4}0[A-Z0-9]{6}$/;
const ACCOUNT_NUMBER = /^[0-9]{9,18}$/;
const ACCOUNT_NAME = /^[A-Za-z][A-Za-z .'-]{2,119}$/;
const AMOUNT = /^[0-9]+(\.[0-9]{1,2})?$/;

function rupees(value) { return typeof value === 'number' && Number.isFinite(value) ? value : null; }

// The summary of the earnings reply, or null for a user who never earned (nothing to show) and for
// a reply the page cannot read.
export function earningsView(reply) {
  if (reply === null || typeof reply !== 'object') return null;
  const [earned, fees, withdrawn, pending, withdrawable] =
    ['earned', 'fees', 'withdrawn', 'pending', 'withdrawable'].map((name) => rupees(reply[name]));
  if ([earned, fees, withdrawn, pending, withdrawable].includes(null)) return null;
  if (earned === 0 && withdrawn === 0 && pending === 0) return null;
  const payout = reply.pending_payout;
  const pendingText = payout && typeof payout === 'object' && rupees(payout.amount) !== null
    ? 'A withdrawal of ' + amountText(payout.amount).replace('+', '') + ' is pending until the payouts service settles it.'
    : '';
  return {
    rows: [
      { label: 'Earned', amount: amountText(earned).replace('+', '') },
      { label: 'Marketplace fees', amount: amountText(-fees) },
      { label: 'Withdrawn', amount: amountText(withdrawn).replace('+', '') },
      { label: 'Pending', amount: amountText(pending).replace('+', '') },
      { label: 'Withdrawable', amount: amountText(withdrawable).replace('+', '') },
    ],
    pending: pendingText,
    withdrawable,
  };
}

// The form as typed → { body } to POST, or { errors: { field: text } } naming each bad field.
export function withdrawalRequest({ amount, method, upi, ifsc, accountNumber, accountName }, withdrawable) {
  const errors = {};
  const typed = String(amount ?? '').trim();
  const value = Number(typed);
  if (!AMOUNT.test(typed) || value <= 0) errors.amount = 'Enter an amount in rupees, such as 500';
  else if (withdrawable !== undefined && value > withdrawable) errors.amount = 'You can withdraw at most ' + amountText(withdrawable).replace('+', '');
  const body = { amount: value };
  if (method === 'bank') {
    body.ifsc = String(ifsc ?? '').trim().toUpperCase();
    body.account_number = String(accountNumber ?? '').replace(/\s/g, '');
    body.account_name = String(accountName ?? '').trim();
    if (!IFSC.test(body.ifsc)) errors.ifsc = 'An IFSC is 11 characters, such as HDFC0001234';
    if (!ACCOUNT_NUMBER.test(body.account_number)) errors.account_number = 'An account number is 9 to 18 digits';
    if (!ACCOUNT_NAME.test(body.account_name)) errors.account_name = "Give the account holder's name as the bank has it";
  } else {
    body.upi = String(upi ?? '').trim();
    if (!UPI_ADDRESS.test(body.upi)) errors.upi = 'A UPI address looks like name@bank';
  }
  return Object.keys(errors).length > 0 ? { errors } : { body };
}
