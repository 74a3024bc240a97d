// The header's balance and top-ups through the payment checkout.
import { backendRequest, isSet } from './backend.mjs';
import { checkoutReady } from './checkout.mjs';
import { byId, onAction } from './dom.mjs';
import { signedInToken } from './identity.mjs';
import { balanceValue, topUpAmount } from './numbers.mjs';
import { settings } from './settings.mjs';

// The balance in rupees as last loaded; null until then.
let walletBalance = null;
const balanceListeners = [];

export function lastBalance() { return walletBalance; }

// `listener` runs after every balance that loads.
export function onBalance(listener) { balanceListeners.push(listener); }

export async function fetchLiveBalance() {
  try {
    const token = await signedInToken();
    if (!token) return;
    const reply = await backendRequest('/api/users/balance', token);
    const balance = balanceValue(reply.balance);
    if (!Number.isFinite(balance)) throw new Error('balance missing or not numeric');
    byId('userBalanceDisplay').textContent = '₹' + balance.toFixed(2);
    walletBalance = balance;
    for (const listener of balanceListeners) listener(balance);
  } catch (error) {
    console.error('Balance sync failed', error);
  }
}

function handleCustomAddFunds() {
  const amount = topUpAmount(prompt('How many credits (₹) would you like to add?', '500'));
  if (amount === null) {
    alert('Minimum amount is ₹50.');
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
      handler: (payment) => confirmPayment(token, amount, payment),
      theme: { color: '#00d4ff' },
    });
    checkout.open();
  } catch (error) {
    alert('Payment error.');
  }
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
      alert('Success! ₹' + amount + ' added.');
      fetchLiveBalance();
    }
  } catch (error) {
    // Failures after the checkout are left to the checkout's own screens.
  }
}

export function bindWallet() {
  onAction('addFunds', handleCustomAddFunds);
  // Loaded now, so the first "+" seldom has to wait.
  checkoutReady().catch(() => {});
}
