// What the list of linked servers says of one server. Pure: no page, no browser.

const STATE_TEXTS = { listed: 'Listed', rented: 'Rented', paused: 'Paused by its owner' };

// "5 min ago" from ISO 8601 `at` to `now` (ms); empty when `at` is not a time.
function ago(at, now) {
  const time = Date.parse(at);
  if (Number.isNaN(time)) return '';
  const minutes = Math.max(0, Math.floor((now - time) / 60000));
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return `${hours} h ago`;
  return `${Math.floor(hours / 24)} days ago`;
}

export function linkedServerState(server, now) {
  if (STATE_TEXTS[server.state]) return STATE_TEXTS[server.state];
  const heard = ago(server.last_heard_at, now);
  return heard ? `Offline · last heard ${heard}` : 'Offline · not run yet';
}

function rupees(value) {
  const amount = Number(value);
  if (!Number.isFinite(amount)) return '₹0';
  return '₹' + (Number.isInteger(amount) ? String(amount) : amount.toFixed(2));
}

export function linkedServerDetail(server) {
  const parts = [String(server.gpu_name ?? '')];
  if (Number(server.hourly_rate) > 0) parts.push(rupees(server.hourly_rate) + '/hr');
  parts.push('earned ' + rupees(server.earnings));
  return parts.filter(Boolean).join(' · ');
}
