// Build step: joins the page's ES modules into one module, so the engine fetches one file through
// the page scheme instead of one per module and import level. The source stays as written; this
// only reads it. Each module keeps its own scope (a function run once, in import order), its
// imports become reads of the modules before it, and the joined file exports every module's
// namespace as `modules`, so whatever imports the page's entry again (the page suites) reaches the
// very instances the page runs.
//
// It knows the shapes the page uses and refuses any other: named imports of relative .mjs files,
// exports of declarations, no cycles, no import of a `let` (the copy would not follow it).
//
// usage: node bundle_page.mjs MODULES_DIR ENTRY OUTPUT
import fs from 'node:fs';
import path from 'node:path';

const [modulesDir, entry, output] = process.argv.slice(2);

const IMPORT = /^import\s*\{([^}]*)\}\s*from\s*'\.\/([a-z_]+)\.mjs';[ \t]*$/gm;
const EXPORT = /^export\s+(async\s+function\*?|function\*?|const|let|class)\s+([A-Za-z_$][\w$]*)/gm;

function fail(message) {
  console.error(`bundle_page: ${message}`);
  process.exit(1);
}

function readModule(name) {
  const file = path.join(modulesDir, name + '.mjs');
  if (!fs.existsSync(file)) fail(`${name}.mjs is imported but does not exist`);
  const text = fs.readFileSync(file, 'utf8');
  const imports = [...text.matchAll(IMPORT)].map(([, names, from]) => ({
    from,
    bindings: names.split(',').map((n) => n.trim()).filter(Boolean).map((binding) => {
      const [imported, local = imported] = binding.split(/\s+as\s+/);
      return { imported, local };
    }),
  }));
  const exports = [...text.matchAll(EXPORT)].map(([, kind, exported]) => ({ name: exported, live: kind === 'let' }));
  let body = text.replace(IMPORT, '').replace(EXPORT, (match, kind, exported) => `${kind} ${exported}`);
  const leftover = body.match(/^(import|export)\b.*$/m) || body.match(/\bimport\s*\(/);
  if (leftover) fail(`${name}.mjs: "${leftover[0].trim()}" is a form this step does not join`);
  body = body.trimEnd();
  return { name, imports, exports, body };
}

// Depth first from the entry: every module after the ones it imports.
const ordered = [];
const modules = new Map();
function visit(name, trail) {
  if (trail.includes(name)) fail(`import cycle: ${[...trail, name].join(' → ')}`);
  if (modules.has(name)) return;
  const module = readModule(name);
  modules.set(name, module);
  for (const { from } of module.imports) visit(from, [...trail, name]);
  ordered.push(module);
}
visit(entry, []);

for (const module of ordered) {
  for (const { from, bindings } of module.imports) {
    const exported = modules.get(from).exports;
    for (const { imported } of bindings) {
      const found = exported.find((e) => e.name === imported);
      if (!found) fail(`${module.name}.mjs imports ${imported}, which ${from}.mjs does not export`);
      if (found.live) fail(`${module.name}.mjs imports the let ${imported} of ${from}.mjs, which a copy would not follow`);
    }
  }
}

const key = (name) => JSON.stringify(name);
const parts = ordered.map((module) => {
  const reads = module.imports.map(({ from, bindings }) => {
    const names = bindings.map(({ imported, local }) => (imported === local ? imported : `${imported}: ${local}`));
    return `const { ${names.join(', ')} } = pageModules[${key(from)}];\n`;
  }).join('');
  // Getters, so a let reads as it is now, as an import of it would.
  const namespace = module.exports.map(({ name }) => `get ${name}() { return ${name}; }`).join(', ');
  return `// ${module.name}.mjs\npageModules[${key(module.name)}] = (() => {\n${reads}${module.body}\nreturn Object.freeze({ ${namespace} });\n})();\n`;
});

fs.writeFileSync(output, '// The page\'s modules joined at build time (frontend/bundle_page.mjs); the source is frontend/page/modules.\n' +
  'const pageModules = {};\nexport { pageModules as modules };\n\n' + parts.join('\n'));
