// The balance and top-ups through the payment checkout. The balance is read at each sign-in, every
// 15 s while hosting (the task `balance`) and whenever a module that saw money move runs that task
// with { moneyMoved: true }.
import { backendRequest, isSet } from './backend.mjs';
import { checkoutReady } from './checkout.mjs';
import { onAction } from './dom.mjs';
import { signedInToken } from './identity.mjs';
import { MINIMUM_TOP_UP, balanceValue, topUpAmount } from './numbers.mjs';
import { scheduler } from './scheduler.mjs';
import { settings } from './settings.mjs';
import { followSignIn, state } from './state.mjs';

const HOSTING_BALANCE_MS = 15000;
// While a paid top-up is not in the balance yet: the webhook may credit it before or instead of verify.
const TOP_UP_WAIT_MS = 3000;

export async function fetchLiveBalance({ moneyMoved = false } = {}) {
  const moved = moneyMoved ? { moneyMoved: state.get().moneyMoved + 1 } : {};
  try {
    const token = await signedInToken();
    if (!token) return;
    const reply = await backendRequest('/api/users/balance', token);
    const balance = balanceValue(reply.balance);
    if (!Number.isFinite(balance)) throw new Error('balance missing or not numeric');
    state.set({ balance, ...moved });
  } catch (error) {
    console.error('Balance sync failed', error);
    if (moneyMoved) state.set(moved);
  }
}

function handleCustomAddFunds() {
  const minimum = Number.isInteger(settings.minimumTopUp) && settings.minimumTopUp > 0 ? settings.minimumTopUp : MINIMUM_TOP_UP;
  const amount = topUpAmount(prompt('How many credits (₹) would you like to add?', '500'), minimum);
  if (amount === null) {
    alert(`Minimum amount is ₹${minimum}.`);
    return;
  }
  addCredits(amount);
}

export async function addCredits(amount) {
  try {
    const token = await signedInToken();
    if (!token) {
      alert('Please sign in first.');
      return;
    }
    const Checkout = await checkoutReady();
    const order = await backendRequest('/api/payments/create-order', token, { amount: amount });
    const checkout = new Checkout({
      key: settings.paymentKey,
      amount: order.amount,
      currency: 'INR',
      name: 'Kestrova',
      description: 'Add Platform Credits',
      order_id: order.id,
      handler: (payment) => {
        paymentReceived(amount);
        confirmPayment(token, amount, payment);
      },
      theme: { color: '#00d4ff' },
    });
    checkout.open();
  } catch (error) {
    alert('Payment error.');
  }
}

// The checkout took the money: say so until the balance has it, however it gets credited.
function paymentReceived(amount) {
  state.set({ topUpPending: { amount, before: state.get().balance ?? 0 } });
  scheduler.repeat('topUpWait', TOP_UP_WAIT_MS);
}

function topUpSettled() {
  scheduler.stop('topUpWait');
  state.set({ topUpPending: null });
}

async function confirmPayment(token, amount, payment) {
  try {
    const reply = await backendRequest('/api/payments/verify', token, {
      razorpay_payment_id: payment.razorpay_payment_id,
      razorpay_order_id: payment.razorpay_order_id,
      razorpay_signature: payment.razorpay_signature,
      amount_paid: amount,
    });
    if (isSet(reply.success)) {
      topUpSettled();
      alert('Success! ₹' + amount + ' added.');
      scheduler.run('balance', { moneyMoved: true });
    }
  } catch (error) {
    // Failures after the checkout are left to the checkout's own screens.
  }
}

export function startWallet() {
  scheduler.task('balance', fetchLiveBalance);
  scheduler.task('topUpWait', () => fetchLiveBalance());
  followSignIn(state, {
    signedIn: () => scheduler.run('balance'),
    // The next sign-in's first balance is news, whatever its amount.
    signedOut: () => {
      topUpSettled();
      state.set({ balance: null });
    },
  });
  state.subscribe(['balance'], ({ balance, topUpPending }) => {
    if (topUpPending && balance !== null && balance >= topUpPending.before + topUpPending.amount) topUpSettled();
  });
  state.subscribe(['hosting'], ({ hosting }) => {
    if (hosting.live) scheduler.repeat('balance', HOSTING_BALANCE_MS);
    else scheduler.stop('balance');
  });
  onAction('addFunds', handleCustomAddFunds);
  // Loaded now, so the first "+" seldom has to wait.
  checkoutReady().catch(() => {});
}
