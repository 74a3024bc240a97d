// What one movement of the caller's ledger says in the History view, and when the ledger is read
// again. Pure functions.
import { isoTime } from './runway.mjs';

// Why a rental ended, as the renter and as the host read it.
const END_REASONS = {
  rental: {
    stopped: 'stopped by you',
    wallet_empty: 'ended when your wallet ran out',
    host_silent: 'ended when the host went silent',
    not_ready: 'the workspace never became ready',
    unlisted: 'ended when the host unlisted the machine',
    max_time: 'stopped at the time you chose',
    idle: 'stopped when your notebook sat idle',
  },
  earning: {
    stopped: 'stopped by the renter',
    wallet_empty: "ended when the renter's wallet ran out",
    host_silent: 'ended when your machine went silent',
    not_ready: 'your workspace never became ready',
    unlisted: 'ended when you unlisted the machine',
    max_time: "stopped at the renter's chosen time",
    idle: "stopped when the renter's notebook sat idle",
  },
};

// What the rental panel says once the renter's rental is over, from its ledger entry.
const PANEL_ENDS = {
  stopped: 'Your rental was stopped.',
  wallet_empty: 'Your rental ended: your wallet ran out.',
  host_silent: 'Your rental ended: the host went silent.',
  not_ready: 'Your rental ended: the workspace never became ready.',
  unlisted: 'Your rental ended: the host unlisted the machine.',
  max_time: 'Your rental stopped at the time you chose.',
  idle: 'Your rental stopped: your notebook sat idle.',
};

// The panel's words for the end of rental `rentalID`, from the caller's ledger entries as read;
// a plain "ended" when the entry is not (yet) there.
export function rentalEndText(entries, rentalID) {
  const entry = Array.isArray(entries)
    ? entries.find((e) => e && e.kind === 'rental' && e.rental_id === rentalID) : undefined;
  if (!entry) return 'Your rental has ended.';
  const words = Object.hasOwn(PANEL_ENDS, entry.end_reason) ? PANEL_ENDS[entry.end_reason] : 'Your rental has ended.';
  if (typeof entry.amount !== 'number' || entry.amount === 0) return words + ' Nothing was billed.';
  const minutes = Number.isInteger(entry.minutes) ? ' for ' + entry.minutes + ' min' : '';
  return words + ' Billed ₹' + Math.abs(entry.amount).toFixed(2) + minutes + '.';
}

// Where a withdrawal stands, as the payouts service last said.
const PAYOUT_STATES = {
  pending: 'pending at the payouts service',
  processed: 'paid out',
  reversed: 'reversed: the amount came back',
  failed: 'failed: the amount came back',
};

function payoutDetail(entry) {
  return Object.hasOwn(PAYOUT_STATES, entry.state) ? PAYOUT_STATES[entry.state] : '';
}

export function amountText(amount) {
  const rupees = '₹' + Math.abs(amount).toFixed(2);
  if (amount > 0) return '+' + rupees;
  return amount < 0 ? '−' + rupees : rupees;
}

function whenText(at, timeZone) {
  const time = isoTime(at);
  if (!Number.isFinite(time)) return '—';
  return new Intl.DateTimeFormat('en-GB', { dateStyle: 'medium', timeStyle: 'short', timeZone }).format(time);
}

function rentalDetail(entry) {
  const reasons = END_REASONS[entry.kind];
  const reason = Object.hasOwn(reasons, entry.end_reason) ? reasons[entry.end_reason] : 'ended';
  const parts = Number.isInteger(entry.minutes) && entry.minutes > 0 ? [entry.minutes + ' min', reason] : [reason];
  if (entry.amount === 0) parts.push('not billed');
  return parts.join(' · ');
}

// { when, title, detail, amount, direction: 'in' | 'out' | 'none' } for a movement the page knows;
// null for anything else, which the view leaves out. timeZone: the reader's unless given.
export function ledgerEntryView(entry, timeZone) {
  if (entry === null || typeof entry !== 'object' || typeof entry.amount !== 'number' || !Number.isFinite(entry.amount)) {
    return null;
  }
  const direction = entry.amount > 0 ? 'in' : entry.amount < 0 ? 'out' : 'none';
  const view = { when: whenText(entry.at, timeZone), amount: amountText(entry.amount), direction };
  const gpu = String(entry.gpu_name ?? 'a machine');
  switch (entry.kind) {
  case 'top-up':
    return { ...view, title: 'Wallet top-up', detail: '' };
  case 'rental':
    return { ...view, title: 'Rented ' + gpu, detail: rentalDetail(entry) };
  case 'earning':
    return { ...view, title: 'Hosted ' + gpu, detail: rentalDetail(entry) };
  case 'fee':
    return { ...view, title: 'Marketplace fee on ' + gpu, detail: '' };
  case 'payout':
    return { ...view, title: 'Withdrawal', detail: payoutDetail(entry) };
  case 'payout-return':
    return { ...view, title: 'Withdrawal returned', detail: payoutDetail(entry) };
  default:
    return null;
  }
}

// The ledger is read again only when money moved: a balance that differs from the one before (the
// first after a sign-in among them), or a movement this page saw itself (moneyMoved bumped). A poll
// that finds the same balance leaves it alone.
export function ledgerReadDue(now, before) {
  if (!now.user) return false;
  const balanceChanged = now.balance !== null && now.balance !== before.balance;
  return balanceChanged || now.moneyMoved !== before.moneyMoved;
}

// Runs `read()` whenever the store's state makes the ledger due; returns the unsubscribe.
export function followMoney(store, read) {
  return store.subscribe(['balance', 'moneyMoved'], (now, before) => {
    if (ledgerReadDue(now, before)) read();
  });
}
