// The runner that both conformance suites share (conformance.test.mjs over
// pipes through the bridge, http_conformance.test.mjs against quorvel -http):
// it runs one scenario of the official MCP conformance suite against a URL
// and judges its checks against the suite's list of checks that cannot
// apply to this server.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const suite = path.join(here, 'node_modules', '@modelcontextprotocol', 'conformance', 'dist', 'index.js');
const shim = path.join(here, 'globsync-shim.mjs');
// The suite bounds each scenario itself; this only keeps a hung run from
// outliving the test.
const kScenarioLimitMs = 90_000;

// Node's arguments for the suite's server command, followed by its own.
const suiteServer = (...options) => ['--import', shim, suite, 'server', ...options];

// The suite's option for the MCP revision to speak (e.g. 2025-06-18): the one
// option of its server command that takes a <version>, as its help lists it.
function revisionOption() {
  const help = spawnSync(process.execPath, suiteServer('--help'), { encoding: 'utf8' });
  const option = /^\s*(--[\w-]+) <version>/m.exec(help.stdout);
  assert.ok(option, `the suite's help lists no option taking a <version>:\n${help.stdout}${help.stderr}`);
  return option[1];
}

// A runner whose results go to a folder of its own; close() removes it.
export function conformanceRunner(name) {
  const revisionFlag = revisionOption();
  const results = fs.mkdtempSync(path.join(os.tmpdir(), `quorvel-${name}-`));

  // Runs `scenario` (at `version`, when given) against `url`; resolves with
  // its checks.
  async function run(url, { scenario, version }) {
    const out = fs.mkdtempSync(path.join(results, `${scenario}-`));
    const args = suiteServer('--url', url, '--scenario', scenario, '-o', out);
    if (version) args.push(revisionFlag, version);
    const child = spawn(process.execPath, args, { cwd: out, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const guard = setTimeout(() => child.kill('SIGKILL'), kScenarioLimitMs);
    await once(child, 'exit');
    clearTimeout(guard);
    const files = fs.readdirSync(out, { recursive: true }).filter((f) => path.basename(String(f)) === 'checks.json');
    assert.equal(files.length, 1, `no checks.json from ${scenario}:\n${output}`);
    return JSON.parse(fs.readFileSync(path.join(out, String(files[0])), 'utf8'));
  }

  return { run, close: () => fs.rmSync(results, { recursive: true, force: true }) };
}

// Judges one scenario's checks: every check passes, is skipped or is only
// information, except those of `notApplicable` (id -> reason); a listed
// check that passes means the list is out of date. Logs what passed.
export function judge(label, checks, notApplicable) {
  const passed = checks.filter((c) => c.status === 'SUCCESS');
  const failed = checks.filter((c) => c.status !== 'SUCCESS' && c.status !== 'SKIPPED' && c.status !== 'INFO');
  const unexpected = failed.filter((c) => !notApplicable.has(c.id));
  assert.deepEqual(unexpected.map((c) => `${c.id} (${c.status}): ${c.errorMessage ?? c.details?.note ?? ''}`), []);
  const stale = passed.filter((c) => notApplicable.has(c.id)).map((c) => c.id);
  assert.deepEqual(stale, [], 'checks listed as not applicable passed: take them off the list');
  assert.ok(passed.length > 0);
  const others = [...new Set(checks.filter((c) => c.status !== 'SUCCESS').map((c) => `${c.id} (${c.status})`))];
  console.log(`${label}: ${passed.length} of ${checks.length} checks passed; ` +
              `not passed: ${others.length ? others.join(', ') : 'none'}`);
}
