// scripts/windows/bundle.sh over stand-in executables, with this build's
// server (QUORVEL_BIN) answering for quorvel.exe: the release set it writes
// (bundle, registry entry, checksums), the template checks, and the checks
// that catch a manifest drifting from the server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = process.env.QUORVEL_SOURCE_DIR ?? path.join(here, '..', '..');
const server = process.env.QUORVEL_BIN ?? path.join(root, 'build', 'bin', 'quorvel');
const bundleSh = path.join(root, 'scripts', 'windows', 'bundle.sh');
const helper = path.join(root, 'packaging', 'windows', 'bundle.mjs');
const cli = path.join(root, 'packaging', 'windows', 'node_modules', '@anthropic-ai', 'mcpb', 'dist', 'cli', 'cli.js');
const { readZip, entryData } = await import(helper);

let work;
before(() => { work = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-bundle-test-')); });
after(() => { fs.rmSync(work, { recursive: true, force: true }); });

function run(command, args, env = {}) {
  const r = spawnSync(command, args, { encoding: 'utf8', env: { ...process.env, ...env } });
  return { code: r.status, out: r.stdout + r.stderr };
}

// A build folder with stand-ins for the two executables, and a copy of the
// committed registry entry template.
function standinBuild(name) {
  const dir = path.join(work, name);
  fs.mkdirSync(path.join(dir, 'bin'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'bin', 'quorvel.exe'), 'MZ stand-in for quorvel.exe\n');
  fs.writeFileSync(path.join(dir, 'bin', 'quorvel-pdf-reader.exe'), 'MZ stand-in for quorvel-pdf-reader.exe\n');
  fs.copyFileSync(path.join(root, 'packaging', 'windows', 'server.json'), path.join(dir, 'template.json'));
  return dir;
}

function bundle(dir, ...flags) {
  return run(bundleSh, [...flags, '--template', path.join(dir, 'template.json'), '--tools-from', server, dir]);
}

const bundlePath = (dir) => path.join(dir, 'quorvel-windows-x64.mcpb');
const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

test('writes a release set that matches the server, byte for byte the same on a second run', () => {
  const dir = standinBuild('good');
  const first = bundle(dir);
  assert.equal(first.code, 0, first.out);
  const bytes = fs.readFileSync(bundlePath(dir));

  const entries = readZip(bytes);
  assert.deepEqual(entries.map((e) => [e.name, e.mode & 0o777]),
                   [['manifest.json', 0o644], ['server/quorvel-pdf-reader.exe', 0o755], ['server/quorvel.exe', 0o755]]);
  assert.equal(entryData(entries[2]).toString(), 'MZ stand-in for quorvel.exe\n');
  const manifest = JSON.parse(entryData(entries[0]).toString());
  assert.deepEqual(manifest.tools.map((t) => t.name).sort(), ['web_fetch', 'web_news_research', 'web_search']);

  // The registry entry is the template with the bundle's hash, and the
  // checksums cover the release's files.
  const digest = createHash('sha256').update(bytes).digest('hex');
  const entry = readJson(path.join(dir, 'server.json'));
  const template = readJson(path.join(dir, 'template.json'));
  assert.equal(entry.version, manifest.version);
  assert.deepEqual(entry, { ...template, packages: [{ ...template.packages[0], fileSha256: digest }] });
  const sums = fs.readFileSync(path.join(dir, 'SHA256SUMS'), 'utf8').trim().split('\n')
    .map((line) => line.split(/ +/));
  assert.deepEqual(sums.map(([, name]) => name),
                   ['quorvel-windows-x64.mcpb', 'server.json', 'bin/quorvel.exe', 'bin/quorvel-pdf-reader.exe']);
  for (const [hash, name] of sums) {
    assert.equal(hash, createHash('sha256').update(fs.readFileSync(path.join(dir, name))).digest('hex'), name);
  }

  // The packer stamps entries with the time it runs; the timestamps are
  // fixed afterwards, so a second run gives the same bytes.
  const second = bundle(dir);
  assert.equal(second.code, 0, second.out);
  assert.ok(fs.readFileSync(bundlePath(dir)).equals(bytes), 'second bundle differs from the first');

  // Other programs, another bundle and another hash in the entry.
  fs.appendFileSync(path.join(dir, 'bin', 'quorvel.exe'), 'x');
  assert.equal(bundle(dir).code, 0);
  const changed = createHash('sha256').update(fs.readFileSync(bundlePath(dir))).digest('hex');
  assert.notEqual(changed, digest);
  assert.equal(readJson(path.join(dir, 'server.json')).packages[0].fileSha256, changed);

  const verified = run('node', [helper, 'verify', bundlePath(dir), server]);
  assert.equal(verified.code, 0, verified.out);
});

test('fails when the registry entry template does not describe the server', () => {
  const cases = [
    ['another version', (j) => { j.version = '0.9.0'; }, /^- version is 0\.9\.0, the server is/m],
    ['the package of another version', (j) => { j.packages[0].version = '0.9.0'; }, /packages\[0\]\.version is 0\.9\.0/],
    ['a download address of another version', (j) => { j.packages[0].identifier = j.packages[0].identifier.replace(/\/v[^/]+\//, '/v0.9.0/'); }, /identifier .* does not end in/],
    ['not a bundle package', (j) => { j.packages[0].registryType = 'npm'; }, /registryType is npm/],
    ['a hash written by hand', (j) => { j.packages[0].fileSha256 = '0'.repeat(64); }, /fileSha256 is in the template; the build writes it/],
  ];
  for (const [name, spoil, want] of cases) {
    const dir = standinBuild(`entry-${cases.findIndex((c) => c[0] === name)}`);
    editJson(path.join(dir, 'template.json'), spoil);
    const r = bundle(dir);
    assert.notEqual(r.code, 0, name);
    assert.match(r.out, want, name);
    assert.ok(!fs.existsSync(path.join(dir, 'server.json')), name);
  }
});

test('fails, and packs nothing, when the bundle CLI refuses the manifest', () => {
  const dir = standinBuild('invalid');
  const fake = path.join(here, 'fake_server.mjs');
  const r = spawnSync(bundleSh, ['--template', path.join(dir, 'template.json'), '--tools-from', fake, dir], {
    encoding: 'utf8',
    env: { ...process.env, QUORVEL_FAKE_VERSION: '"1.1.0"', QUORVEL_FAKE_TOOLS: '[{"description": "a tool without a name"}]' },
  });
  assert.notEqual(r.status, 0);
  assert.match(r.stdout + r.stderr, /tools\.0\.name/);
  assert.ok(!fs.existsSync(bundlePath(dir)));
});

function editJson(file, edit) {
  const value = readJson(file);
  edit(value);
  fs.writeFileSync(file, JSON.stringify(value, null, 2));
}

test('the bundle check catches a manifest that drifted from the server', () => {
  const dir = standinBuild('drift');
  assert.equal(bundle(dir).code, 0);
  const staged = path.join(dir, 'mcpb-stage', 'manifest.json');
  const good = readJson(staged);
  const cfg = (key) => (m) => m.user_config[key];
  const cases = [
    ['a changed description', (m) => { m.tools[0].description += ' More.'; }, /tools differ/],
    ['a missing tool', (m) => { m.tools.pop(); }, /tools differ/],
    ['another version', (m) => { m.version = '9.9.9'; }, /version 9\.9\.9, the server says/],
    ['a default the server does not have', (m) => { cfg('max_results')(m).default = 9; }, /user_config\.max_results defaults to 9, the server to 8/],
    ['another preselected page text', (m) => { cfg('content')(m).default = 'page'; }, /user_config\.content defaults to page, the bundle preselects main/],
    ['an address default the server does not have', (m) => { cfg('searxng_url')(m).default = 'http://127.0.0.1:8888'; }, /searxng_url defaults to/],
    ['an upper bound the server refuses', (m) => { cfg('max_results')(m).max = 21; }, /max_results=21: the server refuses it/],
    ['an upper bound below the server\'s', (m) => { cfg('timeout')(m).max = 60; }, /timeout=61: the server accepts it/],
    ['a lower bound the server refuses', (m) => { cfg('timeout')(m).min = 0.5; }, /timeout=0\.5: the server refuses it/],
    ['an option the server lacks', (m) => { m.server.mcp_config.args[2] = '-max-result'; }, /fills in -max-result, which the server does not list/],
    ['a setting no argument uses', (m) => { m.user_config.spare = { type: 'string', title: 'x', description: 'x' }; }, /user_config\.spare fills in no argument/],
    ['an argument without its setting', (m) => { delete m.user_config.timeout; }, /args use \$\{user_config\.timeout\}, which user_config lacks/],
  ];
  const file = path.join(work, 'drifted-manifest.json');
  fs.writeFileSync(file, JSON.stringify(good));
  const clean = run('node', [helper, 'verify', file, server]);
  assert.equal(clean.code, 0, clean.out);
  for (const [name, spoil, want] of cases) {
    const m = structuredClone(good);
    spoil(m);
    fs.writeFileSync(file, JSON.stringify(m));
    const r = run('node', [helper, 'verify', file, server]);
    assert.notEqual(r.code, 0, name);
    assert.match(r.out, want, name);
  }
});

test('the bundle check catches a bundle whose timestamps were not fixed', () => {
  const dir = standinBuild('stamps');
  assert.equal(bundle(dir).code, 0);
  const raw = path.join(dir, 'raw.mcpb');
  const packed = run('node', [cli, 'pack', path.join(dir, 'mcpb-stage'), raw]);
  assert.equal(packed.code, 0, packed.out);
  const r = run('node', [helper, 'verify', raw, server]);
  assert.notEqual(r.code, 0);
  assert.match(r.out, /manifest\.json carries a timestamp other than the fixed one/);
});
