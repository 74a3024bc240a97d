// What a group of processes and their descendants use, read from /proc: resident memory, and the
// processor time behind a share of one core over a period.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { sleep } from '../tests/support/program.mjs';

const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

// The fields after the command name, which may itself hold spaces and parentheses; fields[0] is
// the state (field 3 of proc(5)).
function statFields(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null; // ended meanwhile
  }
}

// `pids` and every descendant of theirs alive now.
export function withDescendants(pids) {
  const childrenOf = new Map();
  for (const name of fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry))) {
    const fields = statFields(name);
    if (!fields) continue;
    const parent = Number(fields[1]);
    childrenOf.set(parent, [...(childrenOf.get(parent) || []), Number(name)]);
  }
  const found = new Set();
  const visit = (pid) => {
    if (found.has(pid)) return;
    found.add(pid);
    for (const child of childrenOf.get(pid) || []) visit(child);
  };
  pids.forEach(visit);
  return [...found];
}

export function residentKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      total += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] || 0);
    } catch { /* ended meanwhile */ }
  }
  return total;
}

// User and system time of `pids` and of the children they have reaped, in clock ticks; a child
// reaped in between moves into its parent's count instead of being lost.
function cpuTicks(pids) {
  let total = 0;
  for (const pid of pids) {
    const fields = statFields(pid);
    // utime, stime, cutime, cstime: fields 14 to 17 of proc(5).
    if (fields) total += fields.slice(11, 15).reduce((sum, value) => sum + Number(value), 0);
  }
  return total;
}

// The processor time `pids` and their descendants use over `seconds` of waiting: {seconds, share}
// (the percentage of one core it amounts to).
export async function cpuUse(pids, seconds) {
  const before = cpuTicks(withDescendants(pids));
  await sleep(seconds * 1000);
  const used = (cpuTicks(withDescendants(pids)) - before) / ticksPerSecond;
  return { seconds: used, share: (used / seconds) * 100 };
}
