// The shell's two objects: window.App, the host agent's operations, and window.KestrovaWindow, the
// window commands. In a plain browser they are absent: every call then throws, which callers treat
// as a bridge that is not there.
import { onAction } from './dom.mjs';

export const agent = {
  checkHostState: () => window.App.CheckHostState(),
  isRented: () => window.App.IsRented(),
  startHosting: (hostId, price) => window.App.StartHosting(hostId, price),
  stopHosting: () => window.App.StopHosting(),
  hostActivity: () => window.App.HostActivity(),
  isPaused: () => window.App.IsPaused(),
  pauseForOwner: () => window.App.PauseForOwner(),
  setPauseForOwner: (on) => window.App.SetPauseForOwner(on),
  startsWithComputer: () => window.App.StartsWithComputer(),
  setStartsWithComputer: (on) => window.App.SetStartsWithComputer(on),
  connectMarketplace: (address) => window.App.ConnectMarketplace(address),
  programSettings: () => window.App.ProgramSettings(),
  setProgramSwitch: (key, on) => window.App.SetProgramSwitch(key, on),
  setHardwareAcceleration: (choice) => window.App.SetHardwareAcceleration(choice),
};

// The CPU paints the window: animations that repaint much of the page are paced.
export function softwareRendered() { return Boolean(window.KestrovaWindow?.softwareRendered); }

// The rental behind the workspace window has ended: the shell says so in that window.
export function workspaceEnded() { window.KestrovaWindow?.workspaceEnded(); }

export function bindWindowControls() {
  onAction('minimize', () => window.KestrovaWindow.minimize());
  onAction('toggleMaximize', () => window.KestrovaWindow.toggleMaximize());
  onAction('quit', () => window.KestrovaWindow.quit());
}
