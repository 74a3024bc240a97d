// How the page reads numbers typed into its fields or given by the backend.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { balanceValue, decimalValue, topUpAmount } from '../../../frontend/page/modules/numbers.mjs';

test('a decimal value is a finite number or one whole decimal numeral', () => {
  const cases = [
    [12, 12], [-3.5, -3.5], [Infinity, NaN], [NaN, NaN],
    ['16', 16], [' 12.5 ', 12.5], ['+4', 4], ['-4', -4], ['.5', 0.5], ['5.', 5],
    ['', NaN], [' ', NaN], ['12 GB', NaN], ['1e3', NaN], ['0x10', NaN], ['1,5', NaN], ['--1', NaN],
    [null, NaN], [undefined, NaN], [true, NaN], [[16], NaN],
  ];
  for (const [value, expected] of cases) assert.equal(decimalValue(value), expected, JSON.stringify(value));
});

test('a balance is a number, or a text by its leading decimal numeral', () => {
  const cases = [
    [1234.5, 1234.5], [-12.5, -12.5], ['  42.25 rupees', 42.25], ['1e2', 100], ['abc', NaN], ['', NaN],
    [null, NaN], [undefined, NaN], [{}, NaN], [true, NaN],
  ];
  for (const [value, expected] of cases) assert.equal(balanceValue(value), expected, JSON.stringify(value));
});

test('a top-up answer gives whole rupees from 50 up, or nothing', () => {
  const cases = [
    [null, null], ['', null], ['49', null], ['0', null], ['-60', null], [' -60', null], ['abc', null],
    ['50', 50], ['75.9', 75], ['60', 60], ['0x64', 100], [' 500 rupees', 500], ['1e3', null], ['+70', 70],
  ];
  for (const [answer, amount] of cases) assert.equal(topUpAmount(answer), amount, JSON.stringify(answer));
});

test('a marketplace\'s own minimum top-up holds instead', () => {
  const cases = [['74', null], ['75', 75], ['49', null], ['500', 500]];
  for (const [answer, amount] of cases) assert.equal(topUpAmount(answer, 75), amount, JSON.stringify(answer));
  assert.equal(topUpAmount('20', 10), 20, 'below the default, above the marketplace\'s');
});
