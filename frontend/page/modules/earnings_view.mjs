// The earnings summary and the Withdraw form above the History list, drawn from the state.
import { byId, element, setShown } from './dom.mjs';
import { state } from './state.mjs';

const FIELDS = ['amount', 'upi', 'ifsc', 'account_number', 'account_name', 'destination'];

function showEarnings({ earnings }) {
  setShown('earnings', earnings !== null);
  if (earnings === null) return;
  byId('earningsSummary').replaceChildren(...earnings.rows.map(({ label, amount }) => {
    const row = element('div', 'earnings-row', '');
    row.append(element('div', 'earnings-label', label), element('div', 'earnings-amount', amount));
    return row;
  }));
  byId('earningsPending').textContent = earnings.pending;
}

function showWithdrawal({ withdrawal }) {
  for (const field of FIELDS) byId('withdrawError-' + field).textContent = withdrawal.errors[field] ?? '';
  byId('withdrawNote').textContent = withdrawal.note;
}

function showMethod() {
  const bank = document.querySelector('input[name="withdrawMethod"]:checked')?.value === 'bank';
  setShown('withdrawUPI', !bank);
  setShown('withdrawBank', bank);
}

export function startEarningsView() {
  state.subscribe(['earnings'], showEarnings);
  state.subscribe(['withdrawal'], showWithdrawal);
  for (const input of document.querySelectorAll('input[name="withdrawMethod"]')) input.addEventListener('change', showMethod);
  showMethod();
}
