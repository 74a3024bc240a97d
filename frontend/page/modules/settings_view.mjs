// The "Settings" view from the header: the marketplace's address (checked with the new marketplace
// before it is saved) and the program's own switches, which the program writes to its settings file
// and reads at its next start. "Start Kestrova when I sign in" is the desktop's entry, set at once.
import { agent } from './bridge.mjs';
import { byId, on, onAction, setMarked } from './dom.mjs';

const say = (id, text) => { byId(id).textContent = text; };
const saved = (answer) => (answer ? `Not saved: ${answer}` : 'Saved: Kestrova uses it from its next start.');

async function showSettings() {
  setMarked('settingsDialog', 'active', true);
  say('settingsMarketplaceNote', '');
  say('settingsNote', '');
  try {
    const current = await agent.programSettings();
    byId('settingsAddress').value = current.backendURL;
    byId('accelerationChoice').value = current.hardwareAcceleration;
    byId('warmWorkspaceSwitch').checked = current.warmWorkspace;
    byId('pauseForOwnerSetting').checked = current.pauseForOwner;
    byId('startWithComputerSetting').checked = (await agent.startsWithComputer()) === true;
    if (current.marketplaceName) say('settingsMarketplaceNote', `Connected to ${current.marketplaceName}.`);
  } catch (error) {
    say('settingsNote', 'The settings cannot be read in this window.');
  }
}

async function changeMarketplace() {
  say('settingsMarketplaceNote', 'Checking…');
  try {
    const reply = await agent.connectMarketplace(byId('settingsAddress').value);
    say('settingsMarketplaceNote', reply.problem || `${reply.name}: saved. Kestrova uses it from its next start.`);
  } catch (error) {
    say('settingsMarketplaceNote', 'The address cannot be changed in this window.');
  }
}

function bindSwitch(id, key) {
  on(id, 'change', async () => say('settingsNote', saved(await agent.setProgramSwitch(key, byId(id).checked))));
}

export function startSettingsView() {
  onAction('openSettings', showSettings);
  onAction('closeSettings', () => setMarked('settingsDialog', 'active', false));
  onAction('changeMarketplace', changeMarketplace);
  bindSwitch('warmWorkspaceSwitch', 'warmWorkspace');
  bindSwitch('pauseForOwnerSetting', 'pauseForOwner');
  on('accelerationChoice', 'change', async () =>
    say('settingsNote', saved(await agent.setHardwareAcceleration(byId('accelerationChoice').value))));
  on('startWithComputerSetting', 'change', async () => {
    const why = await agent.setStartsWithComputer(byId('startWithComputerSetting').checked);
    byId('startWithComputerSetting').checked = (await agent.startsWithComputer()) === true;
    say('settingsNote', why ? `Not changed: ${why}` : '');
  });
}
