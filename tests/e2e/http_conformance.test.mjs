// The official MCP conformance suite against the binary's own Streamable
// HTTP endpoint (quorvel -http), HTTP status codes and headers included.
// Every check must pass except the ones listed below, which cannot apply to
// this server; a listed check that passes means the list is out of date.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHttpServer } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const suite = path.join(here, 'node_modules', '@modelcontextprotocol', 'conformance', 'dist', 'index.js');
const shim = path.join(here, 'globsync-shim.mjs');

// Node's arguments for the suite's server command, followed by its own.
const suiteServer = (...options) => ['--import', shim, suite, 'server', ...options];

// Checks that cannot pass (or are skipped by the suite itself) for a server
// with tools only, each with the reason.
const DIAGNOSTIC_TOOL = (tool, why) => `needs the suite's own diagnostic tool ${tool}; ${why}`;
const NO_SUBSCRIPTIONS = 'the server declares nothing to subscribe to, so the suite skips subscriptions/listen';
const NOT_APPLICABLE = new Map([
  ['sep-2575-server-rejects-undeclared-capability',
    DIAGNOSTIC_TOOL('test_missing_capability', 'no tool here needs a client capability')],
  ['sep-2575-missing-capability-http-400',
    DIAGNOSTIC_TOOL('test_missing_capability', 'no tool here needs a client capability, so no -32021 to carry')],
  ['sep-2575-http-server-no-independent-requests-on-stream',
    DIAGNOSTIC_TOOL('test_streaming_elicitation', 'no tool here asks the client anything')],
  ['sep-2575-server-no-log-without-loglevel',
    DIAGNOSTIC_TOOL('test_logging_tool', 'this server sends no log messages')],
  ['sep-2575-server-sends-subscription-ack', NO_SUBSCRIPTIONS],
  ['sep-2575-server-tags-subscription-id', NO_SUBSCRIPTIONS],
  ['sep-2575-server-honors-notification-filter', NO_SUBSCRIPTIONS],
  ['sep-2575-server-sends-prompts-list-changed-on-subscription', 'a tools-only server has no prompts'],
  ['sep-2575-server-sends-tools-list-changed-on-subscription',
    'the tool list never changes, so the server does not declare tools.listChanged'],
  ['sep-2549-prompts-list-caching-hints', 'a tools-only server has no prompts/list'],
  ['sep-2549-resources-list-caching-hints', 'a tools-only server has no resources/list'],
  ['sep-2549-resources-templates-list-caching-hints', 'a tools-only server has no resources/templates/list'],
  ['sep-2549-resources-read-caching-hints', 'a tools-only server has no resources/read'],
]);

// Each scenario at every revision it covers that the server speaks.
const RUNS = [
  { scenario: 'server-initialize', version: '2025-06-18' },
  { scenario: 'server-initialize', version: '2025-11-25' },
  { scenario: 'server-session-lifecycle', version: '2025-03-26' },
  { scenario: 'server-session-lifecycle', version: '2025-06-18' },
  { scenario: 'server-session-lifecycle', version: '2025-11-25' },
  { scenario: 'ping', version: '2025-06-18' },
  { scenario: 'ping', version: '2025-11-25' },
  { scenario: 'tools-list', version: '2025-06-18' },
  { scenario: 'tools-list', version: '2025-11-25' },
  { scenario: 'tools-list', version: '2026-07-28' },
  { scenario: 'caching', version: '2026-07-28' },
  { scenario: 'server-stateless', version: '2026-07-28' },
  { scenario: 'http-header-validation', version: '2026-07-28' },
  { scenario: 'dns-rebinding-protection', version: '2025-11-25' },
  { scenario: 'dns-rebinding-protection', version: '2026-07-28' },
];

let server;
let results;
let revisionFlag;

before(async () => {
  revisionFlag = revisionOption();
  server = await startHttpServer();
  results = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-http-conformance-'));
});

after(async () => {
  fs.rmSync(results, { recursive: true, force: true });
  if (!server) return;
  // A stop signal ends the server cleanly, with nothing more on stderr.
  // Under wine a POSIX signal ends the program outright (Windows stops a
  // console program with console events instead), and lines end in \r\n.
  const stopped = await server.stop();
  if (process.env.QUORVEL_WINDOWS_BIN) {
    assert.equal(stopped.stderr.replace(/\r\n/g, '\n'), `quorvel: serving MCP at ${server.url}\n`);
    return;
  }
  assert.deepEqual(stopped, { code: 0, signal: null, stderr: `quorvel: serving MCP at ${server.url}\n` });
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
  const args = suiteServer('--url', server.url, '--scenario', scenario, revisionFlag, version, '-o', out);
  const child = spawn(process.execPath, args, { cwd: out, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  // The suite bounds each scenario itself; this only keeps a hung run from
  // outliving the test.
  const guard = setTimeout(() => child.kill('SIGKILL'), 90_000);
  await once(child, 'exit');
  clearTimeout(guard);
  const files = fs.readdirSync(out, { recursive: true }).filter((f) => path.basename(String(f)) === 'checks.json');
  assert.equal(files.length, 1, `no checks.json from ${scenario}:\n${output}`);
  return JSON.parse(fs.readFileSync(path.join(out, String(files[0])), 'utf8'));
}

for (const run of RUNS) {
  test(`${run.scenario} at ${run.version}`, async () => {
    const checks = await runScenario(run);
    const passed = checks.filter((c) => c.status === 'SUCCESS');
    const others = checks.filter((c) => c.status !== 'SUCCESS');
    const unexpected = others.filter((c) => !NOT_APPLICABLE.has(c.id));
    assert.deepEqual(unexpected.map((c) => `${c.id} (${c.status}): ${c.errorMessage ?? c.details?.note ?? ''}`), []);
    const stale = passed.filter((c) => NOT_APPLICABLE.has(c.id)).map((c) => c.id);
    assert.deepEqual(stale, [], 'checks listed as not applicable passed: take them off the list');
    assert.ok(passed.length > 0);
    const notApplicable = [...new Set(others.map((c) => c.id))];
    console.log(`${run.scenario} at ${run.version}: ${passed.length} of ${checks.length} checks passed; ` +
                `not applicable: ${notApplicable.length ? notApplicable.join(', ') : 'none'}`);
  });
}
