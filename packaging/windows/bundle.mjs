// The steps of scripts/windows/bundle.sh that need more than a shell: the
// manifest written from the server's own answers, the bundle's timestamps
// fixed so the same inputs give the same bytes, the release's registry entry
// written from its template and the bundle, and a bundle checked against the
// server it carries.
//
//   node bundle.mjs manifest TEMPLATE OUT SERVER...
//   node bundle.mjs normalize BUNDLE
//   node bundle.mjs server-json TEMPLATE BUNDLE OUT
//   node bundle.mjs verify BUNDLE|MANIFEST [SERVER...]
//
// SERVER... is a command that speaks MCP on stdio like quorvel.exe (the
// Linux build's bin/quorvel answers the same); verify defaults to the
// bundle's own server/quorvel.exe under wine.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';

export const kBundleName = 'quorvel-windows-x64.mcpb';
const kReaderName = 'quorvel-pdf-reader.exe';
// Every entry of a bundle carries this DOS date and time: 1980-01-01 00:00.
const kDosDate = 0x0021;
const kDosTime = 0x0000;
// A server under wine may take its first start to set up a wine prefix.
const kServerWaitMs = 180_000;
// How long output may still arrive after the program has exited.
const kOutputGraceMs = 2_000;

class Failure extends Error {}
function fail(message) { throw new Failure(message); }

// ---- the server's answers ----

// Runs `command` and returns { code, stdout, stderr } once it exits.
function run(command, args, input = '') {
  return new Promise((resolve, reject) => {
    const child = spawn(command[0], [...command.slice(1), ...args], {
      stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, WINEDEBUG: '-all' } });
    let stdout = '', stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), kServerWaitMs);
    child.on('error', (e) => { clearTimeout(timer); reject(new Failure(`start ${command.join(' ')}: ${e.message}`)); });
    // wine's own services, when the program's start brought them up, keep
    // copies of its output pipes, so the pipes may never close: after the
    // program exits, what it wrote is taken once read, or after a grace time.
    let ended = 0;
    const done = (code, signal) => {
      clearTimeout(timer);
      // Pipes still held elsewhere would keep this process alive.
      child.stdout.destroy();
      child.stderr.destroy();
      resolve({ code: code ?? `signal ${signal}`, stdout, stderr });
    };
    child.on('exit', (code, signal) => {
      const grace = setTimeout(() => done(code, signal), kOutputGraceMs);
      const onEnd = () => { if (++ended === 2) { clearTimeout(grace); done(code, signal); } };
      if (child.stdout.readableEnded) onEnd(); else child.stdout.on('end', onEnd);
      if (child.stderr.readableEnded) onEnd(); else child.stderr.on('end', onEnd);
    });
    child.stdin.on('error', () => {});  // a server that exits early
    child.stdin.end(input);
  });
}

// The server's identity and tools: one handshake and one tools/list.
export async function listTools(command) {
  const messages = [
    { jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bundle', version: '1' } } },
    { jsonrpc: '2.0', method: 'notifications/initialized' },
    { jsonrpc: '2.0', id: 2, method: 'tools/list' },
  ];
  const r = await run(command, [], messages.map((m) => JSON.stringify(m) + '\n').join(''));
  const answers = new Map();
  for (const line of r.stdout.split('\n')) {
    if (line.trim() === '') continue;
    let message;
    try { message = JSON.parse(line); } catch { fail(`server wrote a line that is not JSON: ${line.slice(0, 200)}`); }
    if (message.error) fail(`server refused request ${message.id}: ${JSON.stringify(message.error)}`);
    answers.set(message.id, message.result);
  }
  const init = answers.get(1), list = answers.get(2);
  if (!init || !list) fail(`server did not answer initialize and tools/list (exit ${r.code}): ${r.stderr.trim()}`);
  if (list.nextCursor) fail('server split tools/list into pages');
  return { name: init.serverInfo.name, version: init.serverInfo.version, tools: list.tools };
}

// The defaults the usage text (-h) shows, by option name ("max-results": "8").
export async function usageDefaults(command) {
  const r = await run(command, ['-h']);
  const defaults = {};
  let option = null;
  for (const line of r.stderr.split(/\r?\n/)) {
    const head = /^ {2}-([a-z-]+)( string)?/.exec(line);
    if (head) {
      option = head[1];
      // A text option that is off by default shows no default.
      if (head[2]) defaults[option] = '';
      continue;
    }
    const value = /\(default ("(?:[^"\\]|\\.)*"|[^)]*)\)\s*$/.exec(line);
    if (option && value) defaults[option] = value[1].startsWith('"') ? JSON.parse(value[1]) : value[1];
  }
  if (Object.keys(defaults).length === 0) fail(`no defaults in the usage text of ${command.join(' ')}: ${r.stderr}`);
  return defaults;
}

// ---- manifest ----

// The manifest: the template with the server's version and its tools (name
// and description, in the server's order).
export function fillManifest(template, server) {
  const manifest = structuredClone(template);
  if (typeof manifest.version !== 'string' || typeof manifest.tools !== 'string') {
    fail('template must hold placeholders for "version" and "tools"');
  }
  manifest.version = server.version;
  manifest.tools = server.tools.map((t) => ({ name: t.name, description: t.description }));
  return manifest;
}

// ---- zip ----

// The entries of a zip archive: name, where its two headers are, its data.
export function readZip(bytes) {
  const buf = Buffer.from(bytes);
  let eocd = -1;
  for (let i = buf.length - 22; i >= Math.max(0, buf.length - 22 - 65535); --i) {
    if (buf.readUInt32LE(i) === 0x06054b50) { eocd = i; break; }
  }
  if (eocd < 0) fail('not a zip archive: no end of central directory');
  const count = buf.readUInt16LE(eocd + 10);
  let at = buf.readUInt32LE(eocd + 16);
  const entries = [];
  for (let n = 0; n < count; ++n) {
    if (buf.readUInt32LE(at) !== 0x02014b50) fail(`zip central directory entry ${n} is damaged`);
    const method = buf.readUInt16LE(at + 10);
    const crc = buf.readUInt32LE(at + 16);
    const csize = buf.readUInt32LE(at + 20);
    const nameLen = buf.readUInt16LE(at + 28), extraLen = buf.readUInt16LE(at + 30), commentLen = buf.readUInt16LE(at + 32);
    const local = buf.readUInt32LE(at + 42);
    const name = buf.toString('utf8', at + 46, at + 46 + nameLen);
    if (buf.readUInt32LE(local) !== 0x04034b50) fail(`zip local header of ${name} is damaged`);
    const localExtra = buf.readUInt16LE(local + 28);
    const start = local + 30 + buf.readUInt16LE(local + 26) + localExtra;
    entries.push({ name, central: at, local, method, crc, extra: extraLen + localExtra,
                   date: buf.readUInt16LE(at + 14), time: buf.readUInt16LE(at + 12),
                   localDate: buf.readUInt16LE(local + 12), localTime: buf.readUInt16LE(local + 10),
                   mode: buf.readUInt32LE(at + 38) >>> 16, compressed: buf.subarray(start, start + csize) });
    at += 46 + nameLen + extraLen + commentLen;
  }
  return entries;
}

export function entryData(entry) {
  let data;
  if (entry.method === 0) data = entry.compressed;
  else if (entry.method === 8) data = zlib.inflateRawSync(entry.compressed);
  else fail(`${entry.name}: unknown compression method ${entry.method}`);
  if (zlib.crc32 && (zlib.crc32(data) >>> 0) !== entry.crc) fail(`${entry.name}: checksum mismatch`);
  return data;
}

// Sets every entry's date and time to the fixed ones. The packer stamps
// entries with the time it ran; nothing else in its output varies between
// runs over the same files (entries come sorted by name, with the staged
// files' permission bits), so this makes the bundle byte-stable.
export function normalizeZip(bytes) {
  const buf = Buffer.from(bytes);
  for (const e of readZip(buf)) {
    // An extra field may carry timestamps of its own.
    if (e.extra !== 0) fail(`${e.name}: zip extra fields are not expected from the packer`);
    buf.writeUInt16LE(kDosTime, e.local + 10);
    buf.writeUInt16LE(kDosDate, e.local + 12);
    buf.writeUInt16LE(kDosTime, e.central + 12);
    buf.writeUInt16LE(kDosDate, e.central + 14);
  }
  return buf;
}

// ---- registry entry ----

export function sha256(bytes) { return createHash('sha256').update(bytes).digest('hex'); }

// Why the registry entry template does not describe a bundle of `version`;
// empty when it does. The template holds everything but the bundle's hash,
// which only a build can know.
export function serverJsonProblems(template, version) {
  const problems = [];
  const pkg = (template.packages ?? [])[0];
  if (!pkg) return ['packages[0] is missing'];
  if (template.version !== version) problems.push(`version is ${template.version}, the server is ${version}`);
  if (pkg.version !== version) problems.push(`packages[0].version is ${pkg.version}, the server is ${version}`);
  if (pkg.registryType !== 'mcpb') problems.push(`packages[0].registryType is ${pkg.registryType}, not mcpb`);
  if (pkg.transport?.type !== 'stdio') problems.push('packages[0].transport is not {"type": "stdio"}');
  if (typeof pkg.identifier !== 'string' || !pkg.identifier.endsWith(`/v${version}/${kBundleName}`)) {
    problems.push(`packages[0].identifier ${pkg.identifier} does not end in /v${version}/${kBundleName}`);
  }
  if ('fileSha256' in pkg) problems.push('packages[0].fileSha256 is in the template; the build writes it');
  return problems;
}

// The release's registry entry: the template with the bundle's hash.
export function releaseServerJson(template, digest) {
  const out = structuredClone(template);
  out.packages[0].fileSha256 = digest;
  return out;
}

// ---- verify ----

// The option each ${user_config.KEY} in the launch arguments fills in.
// The user_config keys that environment variables of the launch take, as
// {key: variable}.
export function variableOfKey(manifest) {
  const map = {};
  for (const [variable, value] of Object.entries(manifest.server?.mcp_config?.env ?? {})) {
    const m = /^\$\{user_config\.([A-Za-z0-9_]+)\}$/.exec(value);
    if (m) map[m[1]] = variable;
  }
  return map;
}

export function optionOfKey(manifest) {
  const args = manifest.server?.mcp_config?.args ?? [];
  const map = {};
  args.forEach((a, i) => {
    const m = /^\$\{user_config\.([A-Za-z0-9_]+)\}$/.exec(a);
    if (m) map[m[1]] = i > 0 ? args[i - 1].replace(/^-+/, '') : '';
  });
  return map;
}

// The launch arguments with each user_config value from `values`, or its default.
function launchArgs(manifest, values = {}) {
  return manifest.server.mcp_config.args.map((a) =>
    a.replace(/\$\{user_config\.([A-Za-z0-9_]+)\}/g, (_, k) => String(k in values ? values[k] : manifest.user_config[k].default)));
}

// Why the manifest does not describe the bundle's files; empty when it does.
function layoutProblems(manifest, entries) {
  const problems = [];
  const names = new Set(entries.map((e) => e.name));
  const entry = manifest.server?.entry_point;
  if (manifest.server?.type !== 'binary') problems.push('server.type is not "binary"');
  if (!names.has(entry)) problems.push(`entry point ${entry} is not in the bundle`);
  const reader = path.posix.join(path.posix.dirname(entry ?? ''), kReaderName);
  if (!names.has(reader)) problems.push(`${reader} is not beside the entry point`);
  if (manifest.server?.mcp_config?.command !== `\${__dirname}/${entry}`) {
    problems.push(`mcp_config.command is not \${__dirname}/${entry}`);
  }
  if (JSON.stringify(manifest.compatibility?.platforms) !== '["win32"]') problems.push('platforms is not ["win32"]');
  for (const e of entries) {
    if (e.date !== kDosDate || e.time !== kDosTime || e.localDate !== kDosDate || e.localTime !== kDosTime) {
      problems.push(`${e.name} carries a timestamp other than the fixed one`);
    }
  }
  return problems;
}

// Options whose bundle default is chosen over the server's own: the bundle
// reads pages with the main-content reader, the server alone with the page
// rendering (-content page), which stays its default.
const kPreselected = { content: 'main' };

// Why the manifest does not match the server `command`: its version, its
// tools, and the user settings against the options they fill in (defaults
// as the usage text shows them, bounds as the check mode accepts them).
export async function serverProblems(manifest, command) {
  const problems = [];
  const server = await listTools(command);
  if (manifest.version !== server.version) problems.push(`version ${manifest.version}, the server says ${server.version}`);
  const want = server.tools.map((t) => ({ name: t.name, description: t.description }));
  if (JSON.stringify(manifest.tools) !== JSON.stringify(want)) {
    problems.push(`tools differ from the server's tools/list:\n  manifest: ${JSON.stringify(manifest.tools)}\n  server:   ${JSON.stringify(want)}`);
  }

  const config = manifest.user_config ?? {};
  const options = optionOfKey(manifest);
  for (const key of Object.keys(options)) if (!(key in config)) problems.push(`args use \${user_config.${key}}, which user_config lacks`);
  const variables = variableOfKey(manifest);
  for (const key of Object.keys(variables)) if (!(key in config)) problems.push(`env uses \${user_config.${key}}, which user_config lacks`);
  for (const key of Object.keys(config)) {
    if (!(key in options) && !(key in variables)) problems.push(`user_config.${key} fills in no argument or variable`);
  }
  if (problems.length) return problems;

  const defaults = await usageDefaults(command);
  for (const [key, option] of Object.entries(options)) {
    if (!(option in defaults)) problems.push(`user_config.${key} fills in -${option}, which the server does not list`);
    else if (option in kPreselected) {
      if (config[key].default !== kPreselected[option]) {
        problems.push(`user_config.${key} defaults to ${config[key].default}, the bundle preselects ${kPreselected[option]}`);
      }
    } else if (config[key].type === 'number' ? config[key].default !== Number(defaults[option])
                                              : config[key].default !== defaults[option]) {
      problems.push(`user_config.${key} defaults to ${config[key].default}, the server to ${defaults[option]}`);
    }
  }
  const check = async (values) => (await run(command, ['-check', ...launchArgs(manifest, values)])).code;
  const base = await check({});
  if (base !== 0) problems.push(`the server refuses the default settings (-check exit ${base}): ${launchArgs(manifest).join(' ')}`);
  for (const [key, c] of Object.entries(config)) {
    if (c.type !== 'number') continue;
    for (const [value, ok] of [[c.min, true], [c.max, true], [c.min - 1, false], [c.max + 1, false]]) {
      if (value === undefined || Number.isNaN(value)) continue;
      const code = await check({ [key]: value });
      if ((code === 0) !== ok) problems.push(`user_config.${key}=${value}: the server ${ok ? 'refuses' : 'accepts'} it, the manifest bounds are ${c.min}..${c.max}`);
    }
  }
  return problems;
}

// Extracts the bundle's server directory to a temporary folder; returns the
// command that runs its entry point under wine.
function extractServer(manifest, entries) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-bundle-'));
  const serverDir = path.posix.dirname(manifest.server.entry_point);
  for (const e of entries) {
    if (path.posix.dirname(e.name) !== serverDir) continue;
    fs.writeFileSync(path.join(dir, path.posix.basename(e.name)), entryData(e), { mode: 0o755 });
  }
  return { dir, command: ['wine', path.join(dir, path.posix.basename(manifest.server.entry_point))] };
}

async function verify(file, command) {
  let manifest, entries = [];
  if (file.endsWith('.json')) {
    manifest = JSON.parse(fs.readFileSync(file, 'utf8'));
    if (command.length === 0) fail('verify of a manifest file needs a server command');
  } else {
    entries = readZip(fs.readFileSync(file));
    const m = entries.find((e) => e.name === 'manifest.json');
    if (!m) fail(`${file} holds no manifest.json`);
    manifest = JSON.parse(entryData(m).toString('utf8'));
  }
  const problems = entries.length ? layoutProblems(manifest, entries) : [];
  let extracted = null;
  if (command.length === 0) {
    extracted = extractServer(manifest, entries);
    command = extracted.command;
  }
  try {
    problems.push(...await serverProblems(manifest, command));
  } finally {
    if (extracted) fs.rmSync(extracted.dir, { recursive: true, force: true });
  }
  if (problems.length) fail(`${file} does not match its server:\n- ${problems.join('\n- ')}`);
  console.log(`${file}: ${manifest.tools.length} tools, version ${manifest.version}, settings match the server's options`);
}

// ---- command line ----

function writeJson(file, value) { fs.writeFileSync(file, JSON.stringify(value, null, 2) + '\n'); }

async function main(argv) {
  const [verb, ...rest] = argv;
  switch (verb) {
    case 'manifest': {
      const [template, out, ...command] = rest;
      if (!out || command.length === 0) fail('usage: manifest TEMPLATE OUT SERVER...');
      const server = await listTools(command);
      writeJson(out, fillManifest(JSON.parse(fs.readFileSync(template, 'utf8')), server));
      return;
    }
    case 'normalize': {
      const [bundle] = rest;
      fs.writeFileSync(bundle, normalizeZip(fs.readFileSync(bundle)));
      return;
    }
    case 'server-json': {
      const [template, bundle, out] = rest;
      if (!out) fail('usage: server-json TEMPLATE BUNDLE OUT');
      const bytes = fs.readFileSync(bundle);
      const manifest = JSON.parse(entryData(readZip(bytes).find((e) => e.name === 'manifest.json')).toString('utf8'));
      const entry = JSON.parse(fs.readFileSync(template, 'utf8'));
      const problems = serverJsonProblems(entry, manifest.version);
      if (problems.length) fail(`${template} does not describe ${bundle}:\n- ${problems.join('\n- ')}`);
      const digest = sha256(bytes);
      writeJson(out, releaseServerJson(entry, digest));
      console.log(`sha256 ${digest}  ${bundle}`);
      return;
    }
    case 'verify': {
      const [file, ...command] = rest;
      if (!file) fail('usage: verify BUNDLE|MANIFEST [SERVER...]');
      await verify(file, command);
      return;
    }
    default:
      fail('usage: node bundle.mjs manifest|normalize|server-json|verify ...');
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(fs.realpathSync(process.argv[1])).href) {
  main(process.argv.slice(2)).catch((e) => {
    console.error(`bundle: ${e instanceof Failure ? e.message : e.stack}`);
    process.exit(1);
  });
}
