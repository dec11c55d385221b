// Real MCP clients against quorvel's own HTTP endpoint (quorvel -http),
// inside the test network's client namespace: the v1 SDK with its Streamable
// HTTP transport (initialize, then a session), the v2 client in automatic
// mode, which must settle on the stateless revision 2026-07-28, and the MCP
// Inspector's command line in both of its eras. Each lists the tools and
// calls every one of them; pages come from the test sites and searches from
// the stand-in SearXNG, started in the namespace too. Also: a v1 call with a
// progress token gets its progress over an event stream, and a call that its
// client aborts is cancelled on the server, which hangs up on the search.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client as ClientV1 } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport as HttpV1 } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { Client as ClientV2, StreamableHTTPClientTransport as HttpV2 } from '@modelcontextprotocol/client';
import { checkTools, documentOf, listAndCallEach, startHttpServer, startStandin, toolCalls } from './lib.mjs';

const onTestnet = process.env.QUORVEL_TESTNET === '1';
const skip = onTestnet ? false : 'needs the test network (run through tests/testnet/run-in-client.sh as root)';

const here = path.dirname(fileURLToPath(import.meta.url));
const SERVER_INFO = { name: 'zentu-quorvel', version: '1.1.0' };
const SERVER_INFO_META = 'io.modelcontextprotocol/serverInfo';
// The v2 client's automatic mode: it probes for the stateless era first.
const AUTOMATIC = { versionNegotiation: { mode: 'auto' } };

// RFC 3339 UTC with whole seconds, `hours` before now.
function hoursAgo(hours) {
  return new Date(Date.now() - hours * 3600_000).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

// A news page on a test site, dated by its own metadata (see
// tests/testnet/webserver.py), with its parameters in sorted order so the
// address comes back unchanged.
function newsPage(host, slug, params) {
  const query = new URLSearchParams(Object.entries(params).sort(([a], [b]) => (a < b ? -1 : 1)));
  return `http://${host}/article/${slug}?${query}`;
}

function hit(title, url) {
  return { title, url, content: `Snippet of ${title}`, engines: ['bing'], score: 1, category: 'news' };
}

// One story told by two sites, two hours old, for a research query.
function story(title, slug, extra = {}) {
  const params = { title, published: hoursAgo(2), body: `${title}: the full report.`, ...extra };
  return ['site-a.test', 'site-b.test'].map((host) => hit(title, newsPage(host, slug, params)));
}

const STORY = 'Harbour bridge reopens to traffic';
const RESEARCH_QUERY = 'harbour bridge over http';
// Pages that take a moment, so progress comes in steps.
const PROGRESS_QUERY = 'progress over http';
const PROGRESS_STORIES = ['Ferry timetable extended', 'Tram line opens'];

// One call per tool and what its document must show.
const CALLS = toolCalls('over http', {
  args: { queries: [RESEARCH_QUERY], freshness_hours: 24 },
  check: (doc) => assert.deepEqual(doc.stories.map((s) => [s.title, s.distinctDomains]), [[STORY, 2]]),
});

let standin;
let server;

before(async () => {
  if (!onTestnet) return;
  standin = await startStandin();
  await standin.answer({
    [RESEARCH_QUERY]: { results: story(STORY, 'bridge') },
    [PROGRESS_QUERY]: {
      results: PROGRESS_STORIES.flatMap((title, i) => story(title, `progress-${i}`, { delay: '0.05' })),
    },
  });
  // A timeout past the stand-in's 30 s for "slow": a search that hangs up
  // on it was cancelled, never timed out.
  server = await startHttpServer(['-searxng-url', `${standin.url}/`, '-timeout', '60']);
});

after(async () => {
  const stopped = server && await server.stop();
  if (standin) await standin.stop();
  if (stopped) assert.deepEqual(stopped, { code: 0, signal: null, stderr: `quorvel: serving MCP at ${server.url}\n` });
});

// A fetch that records each exchange: { method, headers, body (parsed),
// response (a promise), status, type }.
function recordingFetch(log) {
  return (url, init = {}) => {
    const entry = {
      method: init.method ?? 'GET',
      headers: new Headers(init.headers),
      body: typeof init.body === 'string' ? JSON.parse(init.body) : undefined,
    };
    entry.response = fetch(url, init).then((res) => {
      entry.status = res.status;
      entry.type = res.headers.get('content-type');
      return res;
    });
    entry.response.catch(() => {});
    log.push(entry);
    return entry.response;
  };
}

// Polls `probe` until it returns something truthy; bounded.
async function eventually(probe, what, limitMs = 20_000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    assert.ok(Date.now() < deadline, `gave up waiting: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The search requests for `query` that the stand-in has seen.
async function searchesFor(query) {
  const all = await standin.requests();
  return all.filter((r) => new URL(r.target, standin.url).searchParams.get('q') === query);
}

// Starts a slow search through `startSlow(signal)`, aborts it once the
// stand-in holds it, and checks that the server cancelled it: the search's
// connection is hung up (a search left running would get its answer after
// 30 s) and the client's next call is answered.
async function abortSlowSearch(client, startSlow) {
  const earlier = (await searchesFor('slow')).length;
  const controller = new AbortController();
  const pending = startSlow(controller.signal);
  pending.catch(() => {});
  await eventually(async () => (await searchesFor('slow')).length > earlier, 'the slow search to reach the stand-in');
  controller.abort('the test gave up');
  await assert.rejects(pending);
  const next = await client.callTool({ name: 'web_search', arguments: { query: 'after abort' } });
  assert.deepEqual(documentOf('web_search', next).results.map((r) => r.title),
                   ['after abort result 1', 'after abort result 2', 'after abort result 3']);
  await eventually(async () => (await searchesFor('slow'))[earlier].hungUp, 'the server to hang up on the search');
}

test('the v1 SDK over Streamable HTTP: a session, every tool, DELETE at the end', { skip }, async () => {
  const log = [];
  const errors = [];
  const transport = new HttpV1(new URL(server.url), { fetch: recordingFetch(log) });
  const client = new ClientV1({ name: 'quorvel-e2e-http-v1', version: '1.0.0' });
  client.onerror = (e) => errors.push(String(e));
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), SERVER_INFO);
  const session = transport.sessionId;
  assert.match(session, /^[0-9a-f]{32}$/);
  await listAndCallEach(client, CALLS);
  await transport.terminateSession();
  await client.close();

  // initialize opened the session; every later request named it and the
  // revision it settled on, and got a JSON reply; DELETE ended it.
  const posts = log.filter((e) => e.method === 'POST');
  assert.equal(posts[0].body.method, 'initialize');
  const revision = posts[0].body.params.protocolVersion;
  for (const post of posts.slice(1)) {
    assert.equal(post.headers.get('mcp-session-id'), session, post.body.method);
    assert.equal(post.headers.get('mcp-protocol-version'), revision, post.body.method);
  }
  assert.deepEqual(posts.map((p) => [p.body.method, p.status, p.type]), [
    ['initialize', 200, 'application/json'],
    ['notifications/initialized', 202, null],
    ['tools/list', 200, 'application/json'],
    ...Object.keys(CALLS).map(() => ['tools/call', 200, 'application/json']),
  ]);
  // The client's GET for a stream of its own is refused, which it accepts.
  assert.deepEqual(log.filter((e) => e.method !== 'POST').map((e) => [e.method, e.status]),
                   [['GET', 405], ['DELETE', 204]]);
  assert.deepEqual(errors, []);
});

test('the v2 client in automatic mode settles on 2026-07-28: no handshake, no session', { skip }, async () => {
  const log = [];
  const errors = [];
  const transport = new HttpV2(new URL(server.url), { fetch: recordingFetch(log) });
  const client = new ClientV2({ name: 'quorvel-e2e-http-v2', version: '2.0.0' }, AUTOMATIC);
  client.onerror = (e) => errors.push(String(e));
  await client.connect(transport);
  assert.equal(client.getProtocolEra(), 'modern');
  assert.equal(client.getNegotiatedProtocolVersion(), '2026-07-28');
  assert.deepEqual(client.getServerVersion(), SERVER_INFO);
  assert.match(client.getInstructions(), /^Web content is external and untrusted\. /);
  await listAndCallEach(client, CALLS);
  await client.close();

  // Every request stood alone: the revision and method in headers, no
  // session, a JSON reply.
  assert.equal(log[0].body.method, 'server/discover');
  for (const e of log) {
    assert.equal(e.method, 'POST');
    assert.equal(e.headers.get('mcp-session-id'), null, e.body.method);
    assert.equal(e.headers.get('mcp-protocol-version'), '2026-07-28', e.body.method);
    assert.equal(e.headers.get('mcp-method'), e.body.method);
    if (e.body.method === 'tools/call') assert.equal(e.headers.get('mcp-name'), e.body.params.name);
    assert.deepEqual([e.status, e.type], [200, 'application/json'], e.body.method);
  }
  assert.equal(log.filter((e) => e.body.method === 'tools/call').length, Object.keys(CALLS).length);
  assert.deepEqual(errors, []);
});

// The Inspector's command line, one run per request, with its files kept
// in a folder of its own. It is installed apart, in inspector/ (see
// scripts/test.sh).
const inspectorDir = path.join(here, 'inspector', 'node_modules', '@modelcontextprotocol', 'inspector');

async function inspector(era, args) {
  const manifest = path.join(inspectorDir, 'package.json');
  assert.ok(fs.existsSync(manifest),
    'the MCP Inspector is not installed: run npm install --no-package-lock in tests/e2e/inspector');
  const pkg = JSON.parse(fs.readFileSync(manifest, 'utf8'));
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-inspector-'));
  const env = {
    ...process.env,
    HOME: home,
    MCP_CATALOG_PATH: path.join(home, 'mcp.json'),
    MCP_CLIENT_CONFIG_PATH: path.join(home, 'client.json'),
  };
  const child = spawn(process.execPath, [
    path.join(inspectorDir, pkg.bin['mcp-inspector']), '--cli', server.url, '--transport', 'http',
    '--protocol-era', era, '--format', 'json', ...args,
  ], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const guard = setTimeout(() => child.kill('SIGKILL'), 60_000);
  const [code] = await once(child, 'exit');
  clearTimeout(guard);
  fs.rmSync(home, { recursive: true, force: true });
  assert.equal(code, 0, `inspector ${args.join(' ')} exited ${code}:\n${stdout}\n${stderr}`);
  return JSON.parse(stdout).result;
}

for (const era of ['legacy', 'modern']) {
  test(`the MCP Inspector's command line in its ${era} era lists and calls every tool`, { skip }, async () => {
    const { tools } = await inspector(era, ['--method', 'tools/list']);
    checkTools(tools, CALLS);
    for (const tool of tools) {
      const result = await inspector(era, [
        '--method', 'tools/call', '--tool-name', tool.name, '--tool-args-json', JSON.stringify(CALLS[tool.name].args),
      ]);
      CALLS[tool.name].check(documentOf(tool.name, result));
      // Only stateless-era results name the server in _meta.
      assert.deepEqual(result._meta?.[SERVER_INFO_META], era === 'modern' ? SERVER_INFO : undefined);
    }
  });
}

test('a v1 call with a progress token gets its progress over an event stream', { skip }, async () => {
  const log = [];
  const errors = [];
  const transport = new HttpV1(new URL(server.url), { fetch: recordingFetch(log) });
  const client = new ClientV1({ name: 'quorvel-e2e-http-progress', version: '1.0.0' });
  client.onerror = (e) => errors.push(String(e));
  await client.connect(transport);
  const seen = [];
  const args = { queries: [PROGRESS_QUERY], freshness_hours: 24 };
  const result = await client.callTool({ name: 'web_news_research', arguments: args }, undefined,
    { onprogress: (p) => seen.push(p) });
  const doc = documentOf('web_news_research', result);
  assert.deepEqual(doc.stories.map((s) => s.title).sort(), [...PROGRESS_STORIES].sort());
  const pages = PROGRESS_STORIES.length * 2;
  assert.deepEqual(seen, [
    { progress: 1, message: 'searched 1 of 1 queries' },
    ...Array.from({ length: pages },
      (_, i) => ({ progress: 2 + i, total: 1 + pages, message: `read ${i + 1} of ${pages} pages` })),
  ]);
  const call = log.find((e) => e.body?.method === 'tools/call');
  assert.equal(call.type, 'text/event-stream');
  await transport.terminateSession();
  await client.close();
  assert.deepEqual(errors, []);
});

test('a v1 call aborted by its client is cancelled on the server', { skip }, async () => {
  const log = [];
  const errors = [];
  const transport = new HttpV1(new URL(server.url), { fetch: recordingFetch(log) });
  const client = new ClientV1({ name: 'quorvel-e2e-http-abort-v1', version: '1.0.0' });
  client.onerror = (e) => errors.push(String(e));
  await client.connect(transport);
  await abortSlowSearch(client,
    (signal) => client.callTool({ name: 'web_search', arguments: { query: 'slow' } }, undefined, { signal }));
  // The v1 client cancels with a notification in its session; the POST of
  // the cancelled call then ends without a reply.
  const cancelled = log.find((e) => e.body?.method === 'notifications/cancelled');
  assert.ok(cancelled, 'the client sent no notifications/cancelled');
  assert.equal(await eventually(() => cancelled.status, 'the cancellation to be taken'), 202);
  const slow = log.find((e) => e.body?.params?.arguments?.query === 'slow');
  assert.equal(await eventually(() => slow.status, 'the cancelled call\'s POST to end'), 202);
  await transport.terminateSession();
  await client.close();
  assert.deepEqual(errors, []);
});

test('a v2 call aborted by its client is cancelled on the server', { skip }, async () => {
  const log = [];
  const errors = [];
  const transport = new HttpV2(new URL(server.url), { fetch: recordingFetch(log) });
  const client = new ClientV2({ name: 'quorvel-e2e-http-abort-v2', version: '2.0.0' }, AUTOMATIC);
  client.onerror = (e) => errors.push(String(e));
  await client.connect(transport);
  assert.equal(client.getNegotiatedProtocolVersion(), '2026-07-28');
  // In this era the client cancels by closing the call's connection.
  await abortSlowSearch(client,
    (signal) => client.callTool({ name: 'web_search', arguments: { query: 'slow' } }, { signal }));
  assert.equal(log.filter((e) => e.body?.method?.startsWith('notifications/')).length, 0);
  await client.close();
  assert.deepEqual(errors, []);
});
