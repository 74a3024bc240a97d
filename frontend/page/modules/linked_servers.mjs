// The owner's servers without a screen (kestrova-host): "Link a server" looks the typed code up,
// shows the server's name and GPU and links it on "Confirm"; the list is read by the task
// `linkedServers` at each sign-in, after a link or an unlink, and on "↻ Refresh" (no timer: the
// signed-in page keeps none of its own).
import { backendDelete, backendRequest, replyErrorText } from './backend.mjs';
import { byId, onAction } from './dom.mjs';
import { signedInToken } from './identity.mjs';
import { scheduler } from './scheduler.mjs';
import { followSignIn, state } from './state.mjs';

const showRequest = (changes) => state.set({ linkRequest: { ...state.get().linkRequest, ...changes } });

async function readLinkedServers() {
  try {
    const token = await signedInToken();
    if (!token) return;
    const reply = await backendRequest('/api/linked-servers', token);
    state.set({ linkedServers: Array.isArray(reply) ? reply : null });
  } catch (error) {
    state.set({ linkedServers: null });
  }
}

// One request by code; the reply's server, or the note saying why not.
async function byCode(action, code) {
  try {
    const token = await signedInToken();
    if (!token) return { note: 'Please sign in first.' };
    const reply = await backendRequest(`/api/host-links/${action}`, token, { user_code: code });
    if (typeof reply.name === 'string') return { server: { code, name: reply.name, gpuName: String(reply.gpu_name ?? '') } };
    return { note: replyErrorText(reply) };
  } catch (error) {
    return { note: 'The marketplace could not be reached.' };
  }
}

async function lookUpLink() {
  const code = byId('linkCodeInput').value.trim();
  if (code === '') {
    showRequest({ note: 'Type the code kestrova-host shows.' });
    return;
  }
  const { server, note } = await byCode('look-up', code);
  showRequest({ confirming: server ?? null, note: note ?? '' });
}

async function confirmLink() {
  const { confirming } = state.get().linkRequest;
  if (!confirming) return;
  const { server, note } = await byCode('approve', confirming.code);
  if (server) {
    byId('linkCodeInput').value = '';
    showRequest({ confirming: null, note: `Linked ${server.name}: it shows here once kestrova-host has its key.` });
    scheduler.run('linkedServers');
  } else {
    showRequest({ confirming: null, note });
  }
}

export async function unlinkServer(server) {
  if (!confirm(`Unlink ${server.name}? It leaves the market at once and a running rental on it ends now.`)) return;
  try {
    const token = await signedInToken();
    const reply = await backendDelete(`/api/linked-servers/${encodeURIComponent(server.id)}`, token);
    showRequest({ note: reply.success === true ? '' : replyErrorText(reply) });
  } catch (error) {
    showRequest({ note: 'The marketplace could not be reached.' });
  }
  scheduler.run('linkedServers');
}

export function startLinkedServers() {
  scheduler.task('linkedServers', readLinkedServers);
  onAction('lookUpLink', lookUpLink);
  onAction('confirmLink', confirmLink);
  onAction('cancelLink', () => showRequest({ confirming: null, note: '' }));
  onAction('refreshLinkedServers', () => scheduler.run('linkedServers'));
  followSignIn(state, {
    signedIn: () => scheduler.run('linkedServers'),
    signedOut: () => state.set({ linkedServers: null, linkRequest: { confirming: null, note: '' } }),
  });
}
