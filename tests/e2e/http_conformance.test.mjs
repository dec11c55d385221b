// The official MCP conformance suite against the binary's own Streamable
// HTTP endpoint (quorvel -http), HTTP status codes and headers included.
// Every check must pass (or be skipped, or be information only) except the
// ones listed below, which cannot apply to this server; a listed check that
// passes means the list is out of date.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { conformanceRunner, judge } from './conformance.mjs';
import { startHttpServer } from './lib.mjs';

// Checks that cannot pass for a server with tools only, each with the reason.
// (The suite skips the subscription checks itself: the server declares
// nothing to subscribe to, and its tool list never changes.)
const DIAGNOSTIC_TOOL = (tool, why) => `needs the suite's own diagnostic tool ${tool}; ${why}`;
const NOT_APPLICABLE = new Map([
  ['sep-2575-server-rejects-undeclared-capability',
    DIAGNOSTIC_TOOL('test_missing_capability', 'no tool here needs a client capability')],
  ['sep-2575-missing-capability-http-400',
    DIAGNOSTIC_TOOL('test_missing_capability', 'no tool here needs a client capability, so no -32021 to carry')],
  ['sep-2575-http-server-no-independent-requests-on-stream',
    DIAGNOSTIC_TOOL('test_streaming_elicitation', 'no tool here asks the client anything')],
  ['sep-2575-server-no-log-without-loglevel',
    DIAGNOSTIC_TOOL('test_logging_tool', 'this server sends no log messages')],
  ['sep-2549-prompts-list-caching-hints', 'a tools-only server has no prompts/list'],
  ['sep-2549-resources-list-caching-hints', 'a tools-only server has no resources/list'],
  ['sep-2549-resources-templates-list-caching-hints', 'a tools-only server has no resources/templates/list'],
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
let runner;

before(async () => {
  runner = conformanceRunner('http-conformance');
  server = await startHttpServer();
});

after(async () => {
  runner.close();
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

for (const run of RUNS) {
  const label = `${run.scenario} at ${run.version}`;
  test(label, async () => judge(label, await runner.run(server.url, run), NOT_APPLICABLE));
}
