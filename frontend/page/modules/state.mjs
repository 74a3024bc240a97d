// The page's shared state: one store that feature modules write and views render from. Pure: no
// page, no browser.

// A listener of `keys` runs after every set that names one of them, with the state after and before
// the set; a set that names a key counts even when its value is the same, since a read was news.
export function createStore(initial) {
  let current = Object.freeze({ ...initial });
  const listeners = [];
  return {
    get: () => current,
    set(changes) {
      const previous = current;
      current = Object.freeze({ ...current, ...changes });
      const named = Object.keys(changes);
      for (const { keys, listener } of [...listeners]) {
        if (keys.some((key) => named.includes(key))) listener(current, previous);
      }
    },
    // Returns the unsubscribe.
    subscribe(keys, listener) {
      const entry = { keys, listener };
      listeners.push(entry);
      return () => listeners.splice(listeners.indexOf(entry) >>> 0, 1);
    },
  };
}

export const state = createStore({
  // The signed-in user (identity SDK object), or null.
  user: null,
  // The document is hidden (a minimised or covered window).
  pageHidden: false,
  // The wallet balance in rupees as last loaded; null until then and after a sign-out.
  balance: null,
  // Bumped whenever this page saw money move (a top-up credited, a rental billed or ended).
  moneyMoved: 0,
  // The active rental as last read: an object, null for none, undefined before the first read.
  rental: undefined,
  // The last active rental read ({ rentalID, machineID, connectionURL }), kept after it ends or the
  // renter signs out; null before any.
  lastRental: null,
  // The rental panel's own line: "Success! Generating sandbox..." after a start here, then why the
  // last rental ended; empty for nothing.
  rentalNote: '',
  // When the runway last ticked (ms): its box is drawn again.
  runwayTickedAt: 0,
  // The machine list as last loaded (null while it loads or after a failure), the filters it was
  // loaded with (machineFilters') and where its next page starts (null: none), and the filters above
  // it as typed.
  market: { machines: null, failed: false, filters: null, nextCursor: null },
  marketFilters: { search: '', minVram: '', maxPrice: '', sort: '' },
  // The host panel: live with its price, and what the status poll saw ('waiting', 'rented', 'paused').
  hosting: { live: false, price: null },
  hostStatus: 'waiting',
  // The line under the host's switches: why a switch or an automatic start failed, or empty.
  hostOptionsNote: '',
  // The agent's recent events, newest first, as last read.
  hostActivity: [],
  // The owner's linked servers as last read (null before the first read and after a failed one), and
  // "Link a server": entering a code, or confirming the server it named ({ code, name, gpuName }).
  linkedServers: null,
  linkRequest: { confirming: null, note: '' },
  // The History view: hidden, or shown with its entries (null when the ledger could not be read).
  ledger: { shown: false, entries: [] },
  // A host's earnings summary as last read (earnings.mjs), null for none; the Withdraw form's
  // errors by field and its note.
  earnings: null,
  withdrawal: { errors: {}, note: '' },
  // A top-up the checkout took that the balance does not show yet: { amount, before }, or null.
  topUpPending: null,
});

// Runs `signedIn(user)` when a user signs in and `signedOut()` when they sign out; setting the same
// user again (its name saved after a sign-up) is neither.
export function followSignIn(store, { signedIn = () => {}, signedOut = () => {} }) {
  return store.subscribe(['user'], (now, before) => {
    if (now.user === before.user) return;
    if (now.user) signedIn(now.user);
    else signedOut();
  });
}
