// The stand-in docker and nvidia-smi programs (stand_ins/) for the Node suites: the environment
// that puts them on a program's PATH, their state folder, and what they recorded.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const standInBin = path.join(path.dirname(fileURLToPath(import.meta.url)), 'stand_ins');

// Writes the stand-ins' behaviour into `folder` (see the header of each stand-in) and returns the
// environment entries a program needs to run them: PATH and KESTROVA_STAND_IN_STATE.
export function standInState(folder, { gpuName, gpuMemory, secret } = {}) {
  fs.mkdirSync(folder, { recursive: true });
  const files = { 'gpu-name': gpuName, 'gpu-memory': gpuMemory, secret };
  for (const [name, value] of Object.entries(files)) {
    if (value !== undefined) fs.writeFileSync(path.join(folder, name), `${value}\n`);
  }
  return { PATH: `${standInBin}:${process.env.PATH}`, KESTROVA_STAND_IN_STATE: folder };
}

// Every recorded run, oldest first: {at (ms), program, args}.
export function standInCalls(folder) {
  const file = path.join(folder, 'calls.log');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => {
    const [at, program, ...args] = line.split('\t');
    return { at: Number(at), program, args };
  });
}
