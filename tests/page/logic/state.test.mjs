// The page's store and the rules that follow it: who is told of a change, sign-in transitions, and
// when the ledger is read again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createStore, followSignIn } from '../../../frontend/page/modules/state.mjs';
import { followMoney, ledgerReadDue } from '../../../frontend/page/modules/ledger.mjs';

test('a listener hears every set naming one of its keys, same value or not, with before and after', () => {
  const store = createStore({ balance: null, rental: undefined, other: 0 });
  const heard = [];
  store.subscribe(['balance', 'rental'], (now, before) => heard.push([before.balance, now.balance, now.rental]));
  store.set({ other: 1 });
  store.set({ balance: 5 });
  store.set({ balance: 5 });
  store.set({ rental: null, other: 2 });
  assert.deepEqual(heard, [[null, 5, undefined], [5, 5, undefined], [5, 5, null]]);
  assert.throws(() => { store.get().balance = 1; }, TypeError, 'the state is read-only outside set');
});

test('unsubscribing, also from inside a listener, stops only that listener', () => {
  const store = createStore({ n: 0 });
  const heard = [];
  const stopFirst = store.subscribe(['n'], ({ n }) => { heard.push(['first', n]); stopFirst(); });
  store.subscribe(['n'], ({ n }) => heard.push(['second', n]));
  store.set({ n: 1 });
  store.set({ n: 2 });
  assert.deepEqual(heard, [['first', 1], ['second', 1], ['second', 2]]);
});

test('sign-in transitions: a new user signs in, the same user set again is nothing', () => {
  const store = createStore({ user: null });
  const seen = [];
  followSignIn(store, { signedIn: (user) => seen.push('in ' + user.uid), signedOut: () => seen.push('out') });
  const alice = { uid: 'alice' };
  store.set({ user: null }); // the SDK's first report: nobody
  store.set({ user: alice });
  store.set({ user: alice }); // her name saved after a sign-up
  store.set({ user: null });
  store.set({ user: { uid: 'bob' } });
  assert.deepEqual(seen, ['in alice', 'out', 'in bob']);
});

test('the ledger is read again when money moved, not on a poll that found the same balance', () => {
  const user = { uid: 'u' };
  const state = (fields) => ({ user, balance: 100, moneyMoved: 0, ...fields });
  const cases = [
    ['a poll with the same balance', state({}), state({}), false],
    ['a balance that changed (a rental billed, earnings)', state({}), state({ balance: 90 }), true],
    ['the first balance after a sign-in', state({ balance: null }), state({}), true],
    ['the same balance after a sign-in as the last user had', state({ balance: null }), state({ balance: 100 }), true],
    ['a movement seen here with no change of balance', state({}), state({ moneyMoved: 1 }), true],
    ['the balance forgotten at sign-out', state({}), state({ balance: null, user: null }), false],
    ['signed out', state({ user: null }), state({ user: null, balance: 90 }), false],
  ];
  for (const [name, before, now, due] of cases) assert.equal(ledgerReadDue(now, before), due, name);
});

test('followMoney reads once per due change, over a store driven as the wallet drives it', () => {
  const store = createStore({ user: null, balance: null, moneyMoved: 0, hosting: false });
  let reads = 0;
  followMoney(store, () => { reads += 1; });
  store.set({ user: { uid: 'u' } });
  assert.equal(reads, 0, 'a sign-in alone waits for its balance');
  store.set({ balance: 500 });
  assert.equal(reads, 1, 'the first balance');
  for (let poll = 0; poll < 4; poll++) store.set({ balance: 500 });
  store.set({ hosting: true });
  assert.equal(reads, 1, 'hosting polls with no money moved');
  store.set({ balance: 512.5 });
  assert.equal(reads, 2, 'earnings seen by a poll');
  store.set({ balance: 512.5, moneyMoved: 1 });
  assert.equal(reads, 3, 'a stop billed at ₹0: the balance reread with the move, one ledger read');
});
