// Reading the program's window the way a window manager sees it.
import { execFileSync, spawn } from 'node:child_process';
import { sleep } from '../../support/program.mjs';

const run = (program, args) => execFileSync(program, args, { encoding: 'utf8' });

// Top-level windows with this title (mapped or not): [{id, width, height, x, y}].
export function windowsTitled(title) {
  const tree = run('xwininfo', ['-root', '-tree']);
  const found = [];
  for (const line of tree.split('\n')) {
    const m = line.match(/^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/);
    if (m && m[2] === title) found.push({ id: m[1], width: +m[3], height: +m[4], x: +m[5], y: +m[6] });
  }
  return found;
}

export function windowState(id) {
  const info = run('xwininfo', ['-id', id]);
  const value = (name) => info.match(new RegExp(`${name}:\\s+(-?\\S+)`))[1];
  return {
    x: +value('Absolute upper-left X'),
    y: +value('Absolute upper-left Y'),
    width: +value('Width'),
    height: +value('Height'),
    mapped: value('Map State') === 'IsViewable',
  };
}

// Whether the window is shown; one that closed meanwhile is not (xwininfo fails on it).
export function isMapped(id) {
  try {
    return windowState(id).mapped;
  } catch {
    return false;
  }
}

// The shown windows with this title: one that closes between the listing and its look is gone.
export function shownWindowsTitled(title) {
  return windowsTitled(title).filter((w) => isMapped(w.id));
}

export function property(id, name) {
  return run('xprop', ['-id', id, name]).trim();
}

// The window the window manager has active, or 0 while none is (after a minimise, or between two
// windows while focus moves); `xdotool getactivewindow` fails in that moment instead.
export function activeWindow() {
  const m = run('xprop', ['-root', '_NET_ACTIVE_WINDOW']).match(/window id # (0x[0-9a-f]+)/);
  return m ? Number(m[1]) : 0;
}

export function xdotool(...args) {
  return run('xdotool', args.map(String));
}

// A window manager for the window commands; an existing one on the display is kept.
export async function startWindowManager() {
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  await sleep(1000);
  return async () => {
    if (wm.exitCode !== null) return;
    wm.kill('SIGTERM');
    await new Promise((resolve) => wm.once('exit', resolve));
  };
}
