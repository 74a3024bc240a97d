// What each movement of the ledger says in the History view, for both sides.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ledgerEntryView } from '../../../frontend/page/modules/ledger.mjs';

const at = '2027-01-15T08:00:01.234Z';
const when = '15 Jan 2027, 08:00';

test('movements of every kind and end', () => {
  const rental = (fields) => ({ kind: 'rental', at, rental_id: 'r1', gpu_name: 'RTX 4090', ...fields });
  const earning = (fields) => ({ ...rental(fields), kind: 'earning' });
  const cases = [
    ['top-up', { kind: 'top-up', at, amount: 500 },
      { when, title: 'Wallet top-up', detail: '', amount: '+₹500.00', direction: 'in' }],
    ['a stopped rental', rental({ amount: -12.3, minutes: 12, end_reason: 'stopped' }),
      { when, title: 'Rented RTX 4090', detail: '12 min · stopped by you', amount: '−₹12.30', direction: 'out' }],
    ['the same rental as its host earned it', earning({ amount: 12.34, minutes: 12, end_reason: 'stopped' }),
      { when, title: 'Hosted RTX 4090', detail: '12 min · stopped by the renter', amount: '+₹12.34', direction: 'in' }],
    ['a rental that never became ready costs nothing', rental({ amount: 0, minutes: 0, end_reason: 'not_ready' }),
      { when, title: 'Rented RTX 4090', detail: 'the workspace never became ready · not billed', amount: '₹0.00', direction: 'none' }],
    ['the host of a rental that never became ready', earning({ amount: 0, minutes: 0, end_reason: 'not_ready' }),
      { when, title: 'Hosted RTX 4090', detail: 'your workspace never became ready · not billed', amount: '₹0.00', direction: 'none' }],
    ['wallet empty', rental({ amount: -60, minutes: 60, end_reason: 'wallet_empty' }),
      { when, title: 'Rented RTX 4090', detail: '60 min · ended when your wallet ran out', amount: '−₹60.00', direction: 'out' }],
    ['host silent, renter side', rental({ amount: -3, minutes: 3, end_reason: 'host_silent' }),
      { when, title: 'Rented RTX 4090', detail: '3 min · ended when the host went silent', amount: '−₹3.00', direction: 'out' }],
    ['host silent, host side', earning({ amount: 3, minutes: 3, end_reason: 'host_silent' }),
      { when, title: 'Hosted RTX 4090', detail: '3 min · ended when your machine went silent', amount: '+₹3.00', direction: 'in' }],
    ['unlisted, host side', earning({ amount: 1, minutes: 1, end_reason: 'unlisted' }),
      { when, title: 'Hosted RTX 4090', detail: '1 min · ended when you unlisted the machine', amount: '+₹1.00', direction: 'in' }],
    ["the renter's chosen time", rental({ amount: -120, minutes: 120, end_reason: 'max_time' }),
      { when, title: 'Rented RTX 4090', detail: '120 min · stopped at the time you chose', amount: '−₹120.00', direction: 'out' }],
    ["the renter's chosen time, host side", earning({ amount: 120, minutes: 120, end_reason: 'max_time' }),
      { when, title: 'Hosted RTX 4090', detail: "120 min · stopped at the renter's chosen time", amount: '+₹120.00', direction: 'in' }],
    ['idle, renter side', rental({ amount: -41, minutes: 41, end_reason: 'idle' }),
      { when, title: 'Rented RTX 4090', detail: '41 min · stopped when your notebook sat idle', amount: '−₹41.00', direction: 'out' }],
    ['idle, host side', earning({ amount: 41, minutes: 41, end_reason: 'idle' }),
      { when, title: 'Hosted RTX 4090', detail: "41 min · stopped when the renter's notebook sat idle", amount: '+₹41.00', direction: 'in' }],
    ["the marketplace's fee on a hosted rental", { kind: 'fee', at, amount: -1.25, rental_id: 'r1', gpu_name: 'RTX 4090' },
      { when, title: 'Marketplace fee on RTX 4090', detail: '', amount: '−₹1.25', direction: 'out' }],
    ['a pending withdrawal', { kind: 'payout', at, amount: -400, payout_id: 'p1', state: 'pending' },
      { when, title: 'Withdrawal', detail: 'pending at the payouts service', amount: '−₹400.00', direction: 'out' }],
    ['a withdrawal paid out', { kind: 'payout', at, amount: -400, payout_id: 'p1', state: 'processed' },
      { when, title: 'Withdrawal', detail: 'paid out', amount: '−₹400.00', direction: 'out' }],
    ['a reversed withdrawal comes back', { kind: 'payout-return', at, amount: 400, payout_id: 'p1', state: 'reversed' },
      { when, title: 'Withdrawal returned', detail: 'reversed: the amount came back', amount: '+₹400.00', direction: 'in' }],
    ['a withdrawal in a state this page does not know', { kind: 'payout', at, amount: -5, payout_id: 'p1', state: 'toString' },
      { when, title: 'Withdrawal', detail: '', amount: '−₹5.00', direction: 'out' }],
    ['a reason this page does not know', rental({ amount: -1, minutes: 1, end_reason: 'toString' }),
      { when, title: 'Rented RTX 4090', detail: '1 min · ended', amount: '−₹1.00', direction: 'out' }],
    ['a name that is markup stays text; an odd time shows a dash', rental({ gpu_name: '<b>x</b>', at: 'yesterday', amount: -1, minutes: 1, end_reason: 'stopped' }),
      { when: '—', title: 'Rented <b>x</b>', detail: '1 min · stopped by you', amount: '−₹1.00', direction: 'out' }],
  ];
  for (const [name, entry, view] of cases) assert.deepEqual(ledgerEntryView(entry, 'UTC'), view, name);
});

test('movements the page cannot read are left out', () => {
  for (const entry of [null, 'top-up', { kind: 'refund', at, amount: 5 }, { kind: 'top-up', at, amount: '500' },
    { kind: 'rental', at, amount: Number.NaN }, { kind: 'top-up', at }]) {
    assert.equal(ledgerEntryView(entry, 'UTC'), null, JSON.stringify(entry));
  }
});
