// The owner's linked servers and "Link a server", drawn from the state.
import { byId, element, on, setShown } from './dom.mjs';
import { linkedServerDetail, linkedServerState } from './linked_server_text.mjs';
import { state } from './state.mjs';

function showServers({ user, linkedServers }, unlink) {
  setShown('linkedServers', Boolean(user));
  const servers = Array.isArray(linkedServers) ? linkedServers : [];
  byId('linkedServerList').replaceChildren(...servers.map((server) => {
    const item = element('li', 'linked-server', '');
    const text = element('div', 'linked-server-text', '');
    const status = element('div', 'linked-server-state', linkedServerState(server, Date.now()));
    status.dataset.state = String(server.state ?? '');
    text.append(element('div', 'linked-server-name', String(server.name ?? '')),
      element('div', 'linked-server-detail', linkedServerDetail(server)), status);
    const button = element('button', 'btn-ghost', 'Unlink');
    button.type = 'button';
    on(button, 'click', () => unlink(server));
    item.append(text, button);
    return item;
  }));
}

function showRequest({ linkRequest }) {
  const { confirming, note } = linkRequest;
  setShown('linkEnter', !confirming, 'flex');
  setShown('linkConfirm', Boolean(confirming), 'flex');
  if (confirming) byId('linkConfirmText').textContent = `Link ${confirming.name} (${confirming.gpuName})?`;
  byId('linkNote').textContent = note;
}

export function startLinkedServersView({ unlink }) {
  state.subscribe(['user', 'linkedServers'], (now) => showServers(now, unlink));
  state.subscribe(['linkRequest'], showRequest);
  showRequest(state.get());
}
