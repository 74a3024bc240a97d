// The build step that joins the page's modules: the joined file behaves as the modules do (order,
// scopes, renamed imports, a let read as it is now), and forms it cannot join stop the build.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const bundler = fileURLToPath(new URL('../../../frontend/bundle_page.mjs', import.meta.url));

// Writes `files` ({ 'name.mjs': text }) to a folder and joins them from `main`.
function join(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrova-bundle-'));
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
  const output = path.join(dir, 'out', 'joined.mjs');
  fs.mkdirSync(path.dirname(output));
  const run = spawnSync(process.execPath, [bundler, dir, 'main', output], { encoding: 'utf8' });
  return { status: run.status, stderr: run.stderr, output };
}

test('the joined modules run as the modules would', async () => {
  const { status, stderr, output } = join({
    'log.mjs': 'export const order = [];\n',
    'counter.mjs': "import { order } from './log.mjs';\norder.push('counter');\nexport let count = 0;\n" +
      'export function bump() { count += 1; }\nconst secret = 1;\n',
    'view.mjs': "import { order } from './log.mjs';\nimport { bump as increment } from './counter.mjs';\n" +
      "order.push('view');\nconst secret = 2;\nexport async function press() { increment(); return secret; }\n",
    'main.mjs': "import { order } from './log.mjs';\nimport { press } from './view.mjs';\nimport { bump } from './counter.mjs';\n" +
      "order.push('main');\nbump();\n",
  });
  assert.equal(status, 0, stderr);
  const { modules } = await import(pathToFileURL(output).href);
  assert.deepEqual(modules.log.order, ['counter', 'view', 'main'], 'each module after the ones it imports, once');
  assert.equal(modules.counter.count, 1);
  assert.equal(await modules.view.press(), 2, 'each module keeps its own top-level names');
  assert.equal(modules.counter.count, 2, 'a let reads as it is now');
  assert.deepEqual(Object.keys(modules.main), []);
  assert.throws(() => { modules.counter.bump = null; }, TypeError);
});

test('forms the step cannot join stop the build, with the reason', () => {
  const main = (text) => ({ 'main.mjs': text });
  const cases = [
    ['an import cycle', { 'main.mjs': "import { b } from './b.mjs';\n", 'b.mjs': "import { a } from './a.mjs';\nexport const b = 1;\n",
      'a.mjs': "import { b } from './b.mjs';\nexport const a = 1;\n" }, /import cycle: main → b → a → b/],
    ['a default import', main("import thing from './b.mjs';\n"), /"import thing from '\.\/b\.mjs';" is a form/],
    ['a namespace import', main("import * as b from './b.mjs';\n"), /is a form this step does not join/],
    ['a default export', main('export default 1;\n'), /"export default 1;" is a form/],
    ['an export list', main('const a = 1;\nexport { a };\n'), /"export \{ a \};" is a form/],
    ['a dynamic import', main("const later = () => import('./b.mjs');\n"), /import\(/],
    ['a module that does not exist', main("import { a } from './gone.mjs';\n"), /gone\.mjs is imported but does not exist/],
    ['a name the module does not export', { 'main.mjs': "import { a } from './b.mjs';\n", 'b.mjs': 'const a = 1;\n' },
      /main\.mjs imports a, which b\.mjs does not export/],
    ['an import of a let', { 'main.mjs': "import { n } from './b.mjs';\n", 'b.mjs': 'export let n = 0;\n' },
      /imports the let n of b\.mjs/],
  ];
  for (const [name, files, reason] of cases) {
    const { status, stderr, output } = join(files);
    assert.equal(status, 1, name);
    assert.match(stderr, reason, name);
    assert.equal(fs.existsSync(output), false, `${name}: nothing written`);
  }
});
