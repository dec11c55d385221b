// The official MCP conformance suite against the built binary. The suite
// speaks only HTTP, so it talks to the stdio-to-HTTP bridge (bridge.mjs),
// which starts a fresh server process per session and relays messages as
// they are. Every check must pass except the ones listed below, which cannot
// apply to this server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBridge } from './bridge.mjs';
import { binaryPath } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const suite = path.join(here, 'node_modules', '@modelcontextprotocol', 'conformance', 'dist', 'index.js');
const shim = path.join(here, 'globsync-shim.mjs');

// Node's arguments for the suite's server command, followed by its own.
const suiteServer = (...options) => ['--import', shim, suite, 'server', ...options];

// Checks that cannot pass over stdio or for a server with tools only, each
// with the reason.
const HTTP_ONLY = 'HTTP transport only: an HTTP status code or header, which stdio does not have';
const NOT_APPLICABLE = new Map([
  ['sep-2575-http-server-meta-invalid-400', HTTP_ONLY],
  ['sep-2575-http-server-unsupported-version-400', HTTP_ONLY],
  ['sep-2575-http-server-header-mismatch-400', HTTP_ONLY],
  ['sep-2575-missing-capability-http-400', HTTP_ONLY],
  ['sep-2575-http-server-method-not-found-404-initialize', HTTP_ONLY],
  ['sep-2575-http-server-method-not-found-404-ping', HTTP_ONLY],
  ['sep-2575-http-server-method-not-found-404-logging-setlevel', HTTP_ONLY],
  ['sep-2575-http-server-method-not-found-404-resources-subscribe', HTTP_ONLY],
  ['sep-2575-http-server-method-not-found-404-resources-unsubscribe', HTTP_ONLY],
  ['sep-2575-http-server-method-not-found-404', HTTP_ONLY],
  ['sep-2575-http-server-no-independent-requests-on-stream',
    'HTTP response streams, exercised through the suite\'s own diagnostic tool test_streaming_elicitation'],
  ['sep-2575-server-rejects-undeclared-capability',
    'needs the suite\'s diagnostic tool test_missing_capability; no tool here needs a client capability'],
  ['sep-2575-server-no-log-without-loglevel',
    'needs the suite\'s diagnostic tool test_logging_tool; this server sends no log messages'],
  ['sep-2549-prompts-list-caching-hints', 'a tools-only server has no prompts/list'],
  ['sep-2549-resources-list-caching-hints', 'a tools-only server has no resources/list'],
  ['sep-2549-resources-templates-list-caching-hints', 'a tools-only server has no resources/templates/list'],
]);

const RUNS = [
  { scenario: 'server-initialize' },
  { scenario: 'ping' },
  { scenario: 'tools-list', version: '2025-06-18' },
  { scenario: 'tools-list', version: '2025-11-25' },
  { scenario: 'tools-list', version: '2026-07-28' },
  { scenario: 'server-stateless' },
  { scenario: 'caching' },
];

let bridge;
let results;
let revisionFlag;

before(async () => {
  revisionFlag = revisionOption();
  bridge = await startBridge(binaryPath(), []);
  results = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-conformance-'));
});

after(async () => {
  const stderr = await bridge.close();
  fs.rmSync(results, { recursive: true, force: true });
  assert.equal(stderr, '');
});

// The suite's option for the MCP revision to speak (e.g. 2025-06-18): the one
// option of its server command that takes a <version>, as its help lists it.
function revisionOption() {
  const help = spawnSync(process.execPath, suiteServer('--help'), { encoding: 'utf8' });
  const option = /^\s*(--[\w-]+) <version>/m.exec(help.stdout);
  assert.ok(option, `the suite's help lists no option taking a <version>:\n${help.stdout}${help.stderr}`);
  return option[1];
}

// Runs one scenario; resolves with its checks.
async function runScenario({ scenario, version }) {
  const out = fs.mkdtempSync(path.join(results, `${scenario}-`));
  const args = suiteServer('--url', bridge.url, '--scenario', scenario, '-o', out);
  if (version) args.push(revisionFlag, version);
  const child = spawn(process.execPath, args, { cwd: out, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  await once(child, 'exit');
  const files = fs.readdirSync(out, { recursive: true }).filter((f) => path.basename(String(f)) === 'checks.json');
  assert.equal(files.length, 1, `no checks.json from ${scenario}:\n${output}`);
  return JSON.parse(fs.readFileSync(path.join(out, String(files[0])), 'utf8'));
}

for (const run of RUNS) {
  test(`${run.scenario}${run.version ? ` at ${run.version}` : ''}`, async () => {
    const checks = await runScenario(run);
    const passed = checks.filter((c) => c.status === 'SUCCESS');
    const failed = checks.filter((c) => c.status !== 'SUCCESS' && c.status !== 'SKIPPED' && c.status !== 'INFO');
    const unexpected = failed.filter((c) => !NOT_APPLICABLE.has(c.id));
    assert.deepEqual(unexpected.map((c) => `${c.id} (${c.status}): ${c.errorMessage}`), []);
    assert.ok(passed.length > 0);
    const notApplicable = failed.map((c) => c.id);
    console.log(`${run.scenario}: ${passed.length} of ${checks.length} checks passed; ` +
                `not applicable: ${notApplicable.length ? notApplicable.join(', ') : 'none'}`);
  });
}
