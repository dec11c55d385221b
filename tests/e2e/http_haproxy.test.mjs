// Two `quorvel -http` instances behind HAProxy, as "Serving many assistants"
// in README.md sets them up: stateless 2026-07-28 calls go round robin,
// handshake-era sessions stay on the instance that opened them through a
// stick table on Mcp-Session-Id, an instance stopped with SIGTERM finishes
// its calls while the others take the new ones, and an instance killed
// mid-run loses only the calls it was serving.
//
// Each instance searches the stand-in SearXNG under its own base path
// (/q1 or /q2) and every call searches its own query, so the stand-in's
// records say which instance ran each call, and whether any ran twice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { randomBytes } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { Client as ClientV1 } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport as HttpV1 } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { Client as ClientV2, StreamableHTTPClientTransport as HttpV2 } from '@modelcontextprotocol/client';
import { binaryPath, freePort, startStandin } from './lib.mjs';

// Debian installs haproxy in /usr/sbin, which a user's PATH may lack.
function findHaproxy() {
  const dirs = [...(process.env.PATH || '').split(path.delimiter), '/usr/sbin', '/usr/local/sbin'];
  for (const dir of dirs) {
    const candidate = path.join(dir, 'haproxy');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch { /* next */ }
  }
  return null;
}

const HAPROXY = findHaproxy();
const skip = HAPROXY ? false : 'haproxy is not installed (Debian package haproxy; scripts/setup.sh --test installs it)';

const TOKEN = randomBytes(16).toString('hex');
const META = {
  'io.modelcontextprotocol/protocolVersion': '2026-07-28',
  'io.modelcontextprotocol/clientCapabilities': {},
};

// The configuration of "Serving many assistants" in README.md, with this
// run's ports; keep the two alike. `frontExtra`: lines the test adds to
// the frontend.
function readmeConfig(front, servers, frontExtra = '') {
  return `global
  maxconn 4096

defaults
  mode http
  timeout connect 2s
  timeout client 5m
  timeout server 5m
  timeout queue 30s
  timeout check 5s
  # A request goes to another instance when its connection failed or the
  # instance answered 503 (stopping or full: it ran nothing); a request
  # that reached an instance and got no answer is never sent twice.
  retries 3
  retry-on conn-failure 503
  option redispatch 1
  # A new connection to the instance for every request: none goes out on a
  # kept connection that the instance is closing (stopping, or idle for
  # 30 s), which would lose it.
  option http-server-close

frontend mcp
  bind 127.0.0.1:${front}
  default_backend quorvel
${frontExtra}
backend quorvel
  balance roundrobin
  # A handshake-era session lives in the instance that opened it: learn its
  # Mcp-Session-Id from the initialize reply and send every request that
  # names it there.
  stick-table type string len 32 size 100k expire 1h
  stick store-response res.hdr(Mcp-Session-Id)
  stick match req.hdr(Mcp-Session-Id)
  # The instances listen on loopback and answer only to loopback names.
  http-request set-header Host 127.0.0.1
  option httpchk
  http-check send meth POST uri /mcp ver HTTP/1.1 hdr Host 127.0.0.1 hdr Content-Type application/json hdr MCP-Protocol-Version 2026-07-28 hdr Mcp-Method server/discover hdr Authorization "Bearer \${QUORVEL_HTTP_TOKEN}" body '{"jsonrpc":"2.0","id":0,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}}'
  http-check expect status 200
  default-server check inter 2s fall 2 rise 2 observe layer4 error-limit 1 on-error mark-down maxconn 256
${servers.map((s) => `  server ${s.name} 127.0.0.1:${s.port}`).join('\n')}
`;
}

// What only the test adds: a log line on standard error for every call
// that failed, a frontend without the stick table, and the statistics
// page, which shows the health checks' verdicts.
function testConfig(ports, servers) {
  const log = `  log stderr format raw local0
  option httplog
  option dontlog-normal
`;
  return `${readmeConfig(ports.front, servers, log)}
frontend plain
  bind 127.0.0.1:${ports.plain}
  default_backend quorvel_plain

backend quorvel_plain
  balance roundrobin
  http-request set-header Host 127.0.0.1
  option http-server-close
${servers.map((s) => `  server ${s.name} 127.0.0.1:${s.port} track quorvel/${s.name}`).join('\n')}

frontend stats
  bind 127.0.0.1:${ports.stats}
  stats enable
  stats uri /stats
`;
}

// Resolves when `child` printed a line matching `pattern` on `stream`, with
// the match; rejects after `ms` or when the child exits first.
function awaitLine(child, stream, pattern, ms) {
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: stream });
    const timer = setTimeout(() => reject(new Error(`no line matching ${pattern} within ${ms} ms`)), ms);
    const onExit = (code) => { clearTimeout(timer); reject(new Error(`exited (${code}) before ${pattern}`)); };
    child.once('exit', onExit);
    lines.on('line', (line) => {
      const m = pattern.exec(line);
      if (!m) return;
      clearTimeout(timer);
      child.off('exit', onExit);
      resolve(m);
    });
  });
}

// Stops `child` with `signal`, and with SIGKILL if it is still there after 15 s.
async function stopChild(child, signal = 'SIGTERM') {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = once(child, 'exit');
  child.kill(signal);
  const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
  await exited;
  clearTimeout(timer);
}

// Starts `quorvel -http` on a loopback port (0: a free one), searching
// under `standinUrl`/`name`; stops it again when it does not come up.
async function startInstance(name, standinUrl, port = 0) {
  const child = spawn(binaryPath(), ['-http', `127.0.0.1:${port}`, '-searxng-url', `${standinUrl}/${name}`, '-timeout', '60'],
                      { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, QUORVEL_HTTP_TOKEN: TOKEN } });
  try {
    const [, port] = await awaitLine(child, child.stderr, /^quorvel: serving MCP at http:\/\/127\.0\.0\.1:(\d+)\/mcp$/, 15000);
    return { name, port: Number(port), child };
  } catch (error) {
    await stopChild(child);
    throw error;
  }
}

let standin;
let instances = [];
let haproxy;
let dir;
let urls;

// HAProxy's view of its servers: name -> status ("UP", "DOWN", ...).
async function serverStatus() {
  const res = await fetch(`${urls.stats};csv`);
  const status = {};
  for (const line of (await res.text()).split('\n')) {
    const f = line.split(',');
    if (f[0] === 'quorvel' && f[1] !== 'BACKEND') status[f[1]] = f[17];
  }
  return status;
}

// Polls `probe` every 50 ms until it returns a true value; fails after `ms`.
async function waitFor(what, probe, ms) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

before(async () => {
  if (skip) return;
  standin = await startStandin();
  for (const name of ['q1', 'q2']) instances.push(await startInstance(name, standin.url));
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-haproxy-'));
  const ports = { front: await freePort(), plain: await freePort(), stats: await freePort() };
  const config = path.join(dir, 'haproxy.cfg');
  fs.writeFileSync(config, testConfig(ports, instances));
  haproxy = spawn(HAPROXY, ['-f', config, '-db'], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, QUORVEL_HTTP_TOKEN: TOKEN },
  });
  haproxy.stderrText = '';
  haproxy.stderr.on('data', (d) => { haproxy.stderrText += d; });
  urls = {
    front: `http://127.0.0.1:${ports.front}/mcp`,
    plain: `http://127.0.0.1:${ports.plain}/mcp`,
    stats: `http://127.0.0.1:${ports.stats}/stats`,
  };
  // Both instances pass their health check before any call.
  await waitFor('both instances UP', async () => {
    if (haproxy.exitCode !== null) throw new Error(`haproxy exited: ${haproxy.stderrText}`);
    try {
      const s = await serverStatus();
      return s.q1 === 'UP' && s.q2 === 'UP';
    } catch { return false; }
  }, 20000);
});

after(async () => {
  if (haproxy) await stopChild(haproxy);
  for (const instance of instances) await stopChild(instance.child);
  if (standin) await standin.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// One stateless web_search through `url`, as a 2026-07-28 client sends it.
// Never throws: a call that got no answer is { status: 0, error }.
async function statelessSearch(url, query, signal = AbortSignal.timeout(45000)) {
  try {
    const res = await fetch(url, {
      method: 'POST',
      signal,
      headers: {
        'Content-Type': 'application/json',
        Accept: 'application/json, text/event-stream',
        'MCP-Protocol-Version': '2026-07-28',
        'Mcp-Method': 'tools/call',
        'Mcp-Name': 'web_search',
        Authorization: `Bearer ${TOKEN}`,
      },
      body: JSON.stringify({
        jsonrpc: '2.0', id: 1, method: 'tools/call',
        params: { name: 'web_search', arguments: { query }, _meta: META },
      }),
    });
    const text = await res.text();
    let doc = null;
    if (res.status === 200) {
      const reply = JSON.parse(text);
      if (reply.result && !reply.result.isError) doc = JSON.parse(reply.result.content[0].text);
    }
    return { status: res.status, doc, text };
  } catch (error) {
    return { status: 0, error };
  }
}

// Which instances ran each search: query -> ["q1"], ["q2"], ["q1", "q2"]...
async function searchedBy() {
  const by = new Map();
  for (const r of await standin.requests()) {
    const url = new URL(r.target, 'http://x');
    const name = url.pathname.split('/')[1];
    const q = url.searchParams.get('q');
    by.set(q, [...(by.get(q) || []), name]);
  }
  return by;
}

const auth = { headers: { Authorization: `Bearer ${TOKEN}` } };

test('README.md shows this configuration', () => {
  const readme = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'README.md'), 'utf8');
  const shown = readmeConfig(8800, [{ name: 'q1', port: 8801 }, { name: 'q2', port: 8802 }]);
  assert.ok(readme.includes(`\`\`\`\n${shown}\`\`\`\n`), `README.md should show, in "Serving many assistants":\n${shown}`);
});

test('round robin: stateless calls land on both instances and all succeed', { skip }, async () => {
  await standin.reset();
  const client = new ClientV2({ name: 'quorvel-lb-v2', version: '2.0.0' }, { versionNegotiation: { mode: 'auto' } });
  await client.connect(new HttpV2(new URL(urls.front), { requestInit: auth }));
  assert.equal(client.getNegotiatedProtocolVersion(), '2026-07-28');
  const queries = [];
  for (let i = 0; i < 8; i++) {
    const query = `rr-v2-${i}`;
    queries.push(query);
    const r = await client.callTool({ name: 'web_search', arguments: { query } });
    assert.ok(!r.isError, r.content[0].text);
    assert.equal(JSON.parse(r.content[0].text).query, query);
  }
  await client.close();
  for (let i = 0; i < 8; i++) {
    const query = `rr-raw-${i}`;
    queries.push(query);
    const r = await statelessSearch(urls.front, query);
    assert.equal(r.status, 200, r.text);
    assert.equal(r.doc?.query, query, r.text);
  }
  const by = await searchedBy();
  const count = { q1: 0, q2: 0 };
  for (const query of queries) {
    assert.equal(by.get(query)?.length, 1, `${query} searched ${by.get(query)?.length ?? 0} times`);
    count[by.get(query)[0]]++;
  }
  // One client, calls one after another: they alternate.
  assert.ok(Math.abs(count.q1 - count.q2) <= 1, JSON.stringify(count));
});

test('a public Host name reaches the loopback instances through the Host rewrite', { skip }, async () => {
  const post = (url) => new Promise((resolve, reject) => {
    const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'server/discover', params: { _meta: META } });
    const req = http.request(url, {
      method: 'POST',
      headers: {
        Host: 'mcp.example.org', 'Content-Type': 'application/json', 'MCP-Protocol-Version': '2026-07-28',
        'Mcp-Method': 'server/discover', Authorization: `Bearer ${TOKEN}`, 'Content-Length': Buffer.byteLength(body),
      },
    }, (res) => { res.resume(); res.on('end', () => resolve(res.statusCode)); });
    req.on('error', reject);
    req.end(body);
  });
  assert.equal(await post(urls.front), 200);
  assert.equal(await post(`http://127.0.0.1:${instances[0].port}/mcp`), 403);
});

// A v1 SDK client: initialize, then `count` calls in its session, then DELETE.
async function v1Session(url, tag, count) {
  const transport = new HttpV1(new URL(url), { requestInit: auth });
  const client = new ClientV1({ name: 'quorvel-lb-v1', version: '1.0.0' });
  await client.connect(transport);
  const queries = [];
  for (let i = 0; i < count; i++) {
    const query = `${tag}-${i}`;
    queries.push(query);
    const r = await client.callTool({ name: 'web_search', arguments: { query } });
    assert.ok(!r.isError, r.content[0].text);
    if (i % 4 === 0) assert.ok((await client.listTools()).tools.length >= 2);
  }
  await transport.terminateSession();  // throws unless the DELETE found the session
  await client.close();
  return queries;
}

test('handshake sessions stay on one instance through the stick table', { skip }, async () => {
  await standin.reset();
  // Four sessions at once, twenty calls each.
  const sessions = await Promise.all([0, 1, 2, 3].map((n) => v1Session(urls.front, `sticky${n}`, 20)));
  const by = await searchedBy();
  const homes = sessions.map((queries) => {
    const served = new Set(queries.map((q) => by.get(q)?.join('+')));
    assert.equal(served.size, 1, `one session searched on ${[...served].join(', ')}`);
    return [...served][0];
  });
  // The sessions were opened round robin, so both instances hold some.
  assert.ok(homes.includes('q1') && homes.includes('q2'), homes.join(', '));
  // Without the stick table the session id reaches the other instance,
  // which does not know it.
  await assert.rejects(v1Session(urls.plain, 'unstuck', 4), /404|[Ss]ession not found/);
});

// A lost call ends in HAProxy's 502, or, on a client connection that had
// carried an earlier request, in that connection closed with no answer
// (which tells the client the call may be sent again).
function lost(call) {
  const { status, error } = call.result;
  return status === 502 || (status === 0 && /closed|reset/i.test(error?.cause?.message));
}

// A call's outcome for a failure message, with HAProxy's log of failed calls.
function describe(call) {
  const { status, text, error } = call.result;
  return `${call.query}: ${status} ${text ?? error?.cause?.message ?? error}\nHAProxy:\n${haproxy.stderrText}`;
}

// A steady stream of stateless calls from four workers, one call after
// another each, until stop(). `calls` holds every call opened, with its
// start, end and result.
function steadyStream(tag) {
  const calls = [];
  let stopped = false;
  const worker = async () => {
    for (let i = 0; i < 1000 && !stopped; i++) {
      const call = { query: `${tag}-${calls.length}`, start: Date.now() };
      calls.push(call);
      call.result = await statelessSearch(urls.front, call.query);
      call.end = Date.now();
    }
  };
  const workers = [worker(), worker(), worker(), worker()];
  return {
    calls,
    done: (n) => calls.filter((c) => c.end).length >= n,
    async stop() {
      stopped = true;
      await Promise.all(workers);
    },
  };
}

// Opens one held call per query, one at a time so that round robin puts
// them on the instances in turn; resolves once all are held, with each
// call's `result` a promise until the test awaits it.
async function holdCalls(queries) {
  await standin.answer(Object.fromEntries(queries.map((q) => [q, { hold: true }])));
  const held = [];
  const before = (await standin.requests()).length;
  for (const [i, query] of queries.entries()) {
    held.push({ query, start: Date.now(), result: statelessSearch(urls.front, query) });
    await waitFor(`${query} at the stand-in`, async () => (await standin.requests()).length === before + i + 1, 10000);
  }
  return held;
}

test('stopping an instance with SIGTERM lets its calls finish, and a new one on its port rejoins', { skip }, async () => {
  await standin.reset();
  const held = await holdCalls(['drain-0', 'drain-1', 'drain-2', 'drain-3']);
  let by = await searchedBy();
  const leaving = instances.find((s) => s.name === by.get('drain-0')[0]);
  const stream = steadyStream('graceful');
  let stopSent;
  let downAt;
  let code;
  try {
    await waitFor('40 calls', () => stream.done(40), 20000);
    const exited = once(leaving.child, 'exit');
    stopSent = Date.now();
    leaving.child.kill('SIGTERM');
    // Out of the rotation while its held calls still run.
    await waitFor(`${leaving.name} DOWN`, async () => (await serverStatus())[leaving.name] === 'DOWN', 10000);
    downAt = Date.now();
    const count = stream.calls.length;
    await waitFor('40 more calls', () => stream.done(count + 40), 20000);
    await standin.release();
    [code] = await exited;
  } finally {
    await stream.stop();
    await standin.release();
    for (const h of held) h.result = await h.result;
  }
  assert.equal(code, 0);
  by = await searchedBy();
  for (const [q, names] of by) assert.equal(names.length, 1, `${q} searched on ${names.join(', ')}`);
  // The held calls, two of them on the stopping instance, all finish.
  assert.ok(held.some((h) => by.get(h.query)[0] === leaving.name));
  for (const h of held) assert.equal(h.result.doc?.query, h.query, describe(h));
  // Its 503s went to the other instance. Only a call that reached it the
  // instant it closed its listening socket may be lost; every call opened
  // once HAProxy saw it gone is answered.
  for (const c of stream.calls.filter((c) => !c.result.doc)) {
    assert.ok(lost(c), describe(c));
    assert.ok(c.start < downAt && c.end > stopSent, `${describe(c)}: failed outside the stop`);
  }
  for (const c of stream.calls.filter((c) => c.start > downAt)) {
    assert.equal(c.result.doc?.query, c.query, describe(c));
  }

  // A new instance on the same port is taken back after its health checks
  // and gets calls again.
  const index = instances.indexOf(leaving);
  instances[index] = await startInstance(leaving.name, standin.url, leaving.port);
  await waitFor(`${leaving.name} UP`, async () => (await serverStatus())[leaving.name] === 'UP', 20000);
  await standin.reset();
  for (let i = 0; i < 4; i++) assert.equal((await statelessSearch(urls.front, `back-${i}`)).status, 200);
  by = await searchedBy();
  assert.ok([0, 1, 2, 3].some((i) => by.get(`back-${i}`)[0] === leaving.name));
});

test('killing an instance loses only the calls in flight on it', { skip }, async () => {
  await standin.reset();
  const held = await holdCalls(['hold-0', 'hold-1', 'hold-2', 'hold-3']);
  let by = await searchedBy();
  const victim = instances.find((s) => s.name === by.get('hold-0')[0]);
  const survivor = instances.find((s) => s !== victim);
  assert.deepEqual(held.map((h) => by.get(h.query)[0]).sort(), ['q1', 'q1', 'q2', 'q2']);
  const stream = steadyStream('steady');
  let killSent;
  let killedAt;
  try {
    await waitFor('40 calls before the kill', () => stream.done(40), 20000);
    const exited = once(victim.child, 'exit');
    killSent = Date.now();
    victim.child.kill('SIGKILL');
    await exited;
    killedAt = Date.now();  // its sockets are closed from here on
    // Until the health checks see it gone and 100 calls opened since it
    // died are over.
    await waitFor(`${victim.name} DOWN`, async () => (await serverStatus())[victim.name] === 'DOWN', 10000);
    await waitFor('100 calls after the kill',
                  () => stream.calls.filter((c) => c.start > killedAt && c.end).length >= 100, 30000);
  } finally {
    await stream.stop();
    await standin.release();
    for (const h of held) h.result = await h.result;
  }
  assert.equal((await serverStatus())[survivor.name], 'UP');

  by = await searchedBy();
  const ranOn = (c) => by.get(c.query) || [];
  // Nothing ran twice: no call that reached the killed instance was sent
  // again to the survivor.
  for (const [q, names] of by) assert.equal(names.length, 1, `${q} searched on ${names.join(', ')}`);
  // The held calls certainly in flight on the killed instance are lost;
  // those on the survivor are answered.
  for (const h of held) {
    if (ranOn(h)[0] === victim.name) assert.ok(lost(h), describe(h));
    else assert.equal(h.result.doc?.query, h.query, describe(h));
  }
  // Every other failure was a call in flight on the killed instance: open
  // when it was killed and never run on the survivor.
  for (const c of stream.calls.filter((c) => !c.result.doc)) {
    assert.ok(lost(c), describe(c));
    assert.ok(c.start < killedAt && c.end > killSent, `${describe(c)}: failed outside the kill`);
    assert.ok(!ranOn(c).includes(survivor.name), `${describe(c)}: ran on ${survivor.name}`);
  }
  // The stream used both instances before the kill, and every call opened
  // after it was answered by the survivor.
  const beforeKill = stream.calls.filter((c) => c.end < killSent);
  assert.ok(beforeKill.some((c) => ranOn(c)[0] === victim.name));
  assert.ok(beforeKill.some((c) => ranOn(c)[0] === survivor.name));
  for (const c of stream.calls.filter((c) => c.start > killedAt)) {
    assert.equal(c.result.doc?.query, c.query, describe(c));
    assert.deepEqual(ranOn(c), [survivor.name], c.query);
  }
});
