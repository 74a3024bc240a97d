// The host's earnings summary and the Withdraw form's checks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { earningsView, withdrawalRequest } from '../../../frontend/page/modules/earnings.mjs';

test('the summary shows earned, fees, withdrawn, pending and withdrawable apart', () => {
  const reply = { earned: 1000, fees: 125.5, withdrawn: 300, pending: 100, withdrawable: 474.5,
    pending_payout: { payout_id: 'p1', amount: 100, state: 'pending' } };
  assert.deepEqual(earningsView(reply), {
    rows: [
      { label: 'Earned', amount: '₹1000.00' },
      { label: 'Marketplace fees', amount: '−₹125.50' },
      { label: 'Withdrawn', amount: '₹300.00' },
      { label: 'Pending', amount: '₹100.00' },
      { label: 'Withdrawable', amount: '₹474.50' },
    ],
    pending: 'A withdrawal of ₹100.00 is pending until the payouts service settles it.',
    withdrawable: 474.5,
  });
  assert.equal(earningsView({ ...reply, pending: 0, pending_payout: null }).pending, '');
});

test('nothing shows for a user who never earned, nor for a reply the page cannot read', () => {
  for (const reply of [null, 'x', {}, { earned: 0, fees: 0, withdrawn: 0, pending: 0, withdrawable: 0 },
    { earned: '5', fees: 0, withdrawn: 0, pending: 0, withdrawable: 0 }, { error: 'Storage error' }]) {
    assert.equal(earningsView(reply), null, JSON.stringify(reply));
  }
});

test('the form names each bad field, and sends only what is good', () => {
  const upi = { amount: '500', method: 'upi', upi: 'asha@okbank' };
  const bank = { amount: '250.5', method: 'bank', ifsc: 'hdfc0001234', accountNumber: '1234 5678 9012', accountName: 'Asha Rao' };
  assert.deepEqual(withdrawalRequest(upi, 900), { body: { amount: 500, upi: 'asha@okbank' } });
  assert.deepEqual(withdrawalRequest(bank, 900),
    { body: { amount: 250.5, ifsc: 'HDFC0001234', account_number: '123456789012', account_name: 'Asha Rao' } });
  const cases = [
    ['no amount', { ...upi, amount: '' }, { amount: 'Enter an amount in rupees, such as 500' }],
    ['three decimals', { ...upi, amount: '1.005' }, { amount: 'Enter an amount in rupees, such as 500' }],
    ['a sign', { ...upi, amount: '-5' }, { amount: 'Enter an amount in rupees, such as 500' }],
    ['above the withdrawable', { ...upi, amount: '900.01' }, { amount: 'You can withdraw at most ₹900.00' }],
    ['a UPI address without its provider', { ...upi, upi: 'asha' }, { upi: 'A UPI address looks like name@bank' }],
    ['every bank field wrong at once', { ...bank, ifsc: 'HDFC1001234', accountNumber: '12', accountName: '' }, {
      ifsc: 'An IFSC is 11 characters, such as HDFC0001234',
      account_number: 'An account number is 9 to 18 digits',
      account_name: "Give the account holder's name as the bank has it",
    }],
  ];
  for (const [name, form, errors] of cases) assert.deepEqual(withdrawalRequest(form, 900), { errors }, name);
});
