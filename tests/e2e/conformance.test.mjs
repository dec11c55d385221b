// The official MCP conformance suite against the built binary. The suite
// speaks only HTTP, so it talks to the stdio-to-HTTP bridge (bridge.mjs),
// which starts a fresh server process per session and relays messages as
// they are. Every check must pass (or be skipped, or be information only)
// except the ones listed below, which cannot apply to this server; a listed
// check that passes means the list is out of date.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge } from './bridge.mjs';
import { conformanceRunner, judge } from './conformance.mjs';
import { binaryPath } from './lib.mjs';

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
let runner;

before(async () => {
  runner = conformanceRunner('conformance');
  bridge = await startBridge(binaryPath(), []);
});

after(async () => {
  const stderr = await bridge.close();
  runner.close();
  assert.equal(stderr, '');
});

for (const run of RUNS) {
  const label = `${run.scenario}${run.version ? ` at ${run.version}` : ''}`;
  test(label, async () => judge(label, await runner.run(bridge.url, run), NOT_APPLICABLE));
}
