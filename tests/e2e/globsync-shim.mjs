// Loaded with `node --import` before the conformance suite on a node older
// than 22, which lacks the globSync that the suite imports from fs. A
// module's named exports are fixed when it loads, so this registers resolve
// and load hooks that hand importers of fs a module with every export of fs
// plus the small globSync below (literal segments, "*", "?" and "**").
import fs from 'node:fs';
import { register } from 'node:module';
import path from 'node:path';
import { isMainThread } from 'node:worker_threads';

const SHIM_URL = 'quorvel-shim:fs';

function segmentPattern(segment) {
  const escaped = segment.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '[^/]*').replace(/\?/g, '[^/]');
  return new RegExp(`^${escaped}$`);
}

// Paths below options.cwd, relative to it, that match `pattern`.
export function globSync(pattern, options = {}) {
  const cwd = options.cwd ?? process.cwd();
  const parts = pattern.split('/').filter((p) => p !== '');
  const found = new Set();
  const walk = (dir, index) => {
    if (index === parts.length) {
      found.add(dir);
      return;
    }
    let entries;
    try {
      entries = fs.readdirSync(path.join(cwd, dir), { withFileTypes: true });
    } catch {
      return;
    }
    if (parts[index] === '**') {
      walk(dir, index + 1);
      for (const e of entries) if (e.isDirectory()) walk(path.join(dir, e.name), index);
      return;
    }
    const re = segmentPattern(parts[index]);
    for (const e of entries) {
      if (re.test(e.name) && (index + 1 === parts.length || e.isDirectory())) walk(path.join(dir, e.name), index + 1);
    }
  };
  walk('', 0);
  return [...found];
}

// Hooks (run on the loader's own thread).
export async function resolve(specifier, context, next) {
  if ((specifier === 'fs' || specifier === 'node:fs') && context.parentURL !== SHIM_URL &&
      context.parentURL !== import.meta.url) {
    return { url: SHIM_URL, shortCircuit: true };
  }
  return next(specifier, context);
}

export async function load(url, context, next) {
  if (url !== SHIM_URL) return next(url, context);
  const source = `import fs from 'node:fs';
export * from 'node:fs';
export { globSync } from ${JSON.stringify(import.meta.url)};
export default fs;`;
  return { format: 'module', source, shortCircuit: true };
}

if (isMainThread && typeof fs.globSync !== 'function' && !globalThis[Symbol.for('quorvel.globsync')]) {
  globalThis[Symbol.for('quorvel.globsync')] = true;
  register(import.meta.url);
}
