// The header's account groups, name and balance, drawn from the state.
import { byId, setShown } from './dom.mjs';
import { state } from './state.mjs';

function showUser({ user }) {
  setShown('loggedOutNav', !user, 'flex');
  setShown('loggedInNav', Boolean(user), 'flex');
  if (!user) return;
  const name = user.displayName || (user.email || '').split('@')[0];
  byId('userNameDisplay').textContent = name;
  byId('userAvatar').textContent = name.charAt(0).toUpperCase();
}

// Without a balance (signed out, not loaded yet) the display keeps its text.
function showBalance({ balance }) {
  if (balance !== null) byId('userBalanceDisplay').textContent = '₹' + balance.toFixed(2);
}

function showTopUp({ topUpPending }) {
  setShown('topUpNote', topUpPending !== null, 'inline');
}

export function startHeaderView() {
  state.subscribe(['user'], showUser);
  state.subscribe(['balance'], showBalance);
  state.subscribe(['topUpPending'], showTopUp);
}
