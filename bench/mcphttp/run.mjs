// Load benchmark of the HTTP transport: CALLS web_search calls over
// CONNECTIONS keep-alive connections, each connection one closed loop (a
// call, its reply, the next call), against `quorvel -http` and, in the same
// run, against the npm server mcp-searxng in its HTTP mode. Both search the
// stand-in SearXNG (tests/searxng/standin.py) on loopback. See README.md.
//
//   node bench/mcphttp/run.mjs [--quorvel BIN] [--peer PEER_BIN] [--standin BIN]
//                              [--calls N] [--connections N] [--serial-calls N] [--out FILE]
//
// After the load, SERIAL calls one after another over one connection give
// the latency of a call without queueing. PEER_BIN is the installed
// mcp-searxng command (PREFIX/node_modules/.bin/mcp-searxng); without it
// only quorvel and the stand-in are measured. With --standin BIN the quick
// stand-in (build/bench/mcphttp/quick_standin) answers in place of the
// Python one. With --wrk SECONDS each server also takes stateless calls from
// wrk (Debian's package) over the same number of connections for that long:
// a load generator in C, which leaves the cores to the servers. Node's
// standard library only.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { readFileSync, realpathSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, '..', '..');
const { values: opt } = parseArgs({
  options: {
    quorvel: { type: 'string', default: path.join(root, 'build', 'bin', 'quorvel') },
    peer: { type: 'string' },
    standin: { type: 'string' },
    wrk: { type: 'string' },
    calls: { type: 'string', default: '2000' },
    connections: { type: 'string', default: '50' },
    'serial-calls': { type: 'string', default: '200' },
    out: { type: 'string' },
  },
});
const CALLS = Number(opt.calls);
const CONNECTIONS = Number(opt.connections);
const SERIAL = Number(opt['serial-calls']);
const WARMUP = CONNECTIONS * 2;  // untimed calls first: connections, sessions, lazy set-up
const CALL_TIMEOUT_MS = 30_000;
const STATELESS = '2026-07-28';
const HANDSHAKE = '2025-11-25';
const CLK_TCK = 100;  // /proc/PID/stat ticks per second on Linux

// ---- processes ---------------------------------------------------------------

function procStatus(pid) {
  const text = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number((new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(text) || [0, 0])[1]);
  return { rss: kb('VmRSS'), hwm: kb('VmHWM'), threads: kb('Threads') };
}

// User plus system CPU time of a process, in ms.
function cpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / CLK_TCK;
}

async function freePort() {
  const srv = net.createServer();
  srv.listen(0, '127.0.0.1');
  await once(srv, 'listening');
  const { port } = srv.address();
  srv.close();
  await once(srv, 'close');
  return port;
}

// The Python stand-in of the tests, or the quick one (--standin), which
// answers the same for the queries used here.
async function startStandin() {
  const child = opt.standin
    ? spawn(opt.standin, [], { stdio: ['ignore', 'pipe', 'inherit'] })
    : spawn('python3', [path.join(root, 'tests', 'searxng', 'standin.py')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const [first] = await once(readline.createInterface({ input: child.stdout }), 'line');
  const m = /^PORT (\d+)$/.exec(first);
  if (!m) throw new Error(`stand-in did not report its port: ${first}`);
  return { child, url: `http://127.0.0.1:${m[1]}` };
}

// Starts a server and waits until `ready(what it printed so far)` gives its
// port. quorvel prints on standard error, mcp-searxng on standard output.
async function startServer(command, args, env, ready) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  const keep = (d) => { if (stderr.length < 20000) stderr += d; };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  const deadline = Date.now() + 20_000;
  for (;;) {
    const port = ready(stderr);
    if (port) return { child, port, stderr: () => stderr };
    if (child.exitCode !== null || Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`${command} did not start: ${stderr}`);
    }
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function stopServer(server) {
  const exited = once(server.child, 'exit');
  server.child.kill('SIGTERM');
  const timer = setTimeout(() => server.child.kill('SIGKILL'), 15_000);
  const [code, signal] = await exited;
  clearTimeout(timer);
  return signal ? `signal ${signal}` : `status ${code}`;
}

// ---- one call ----------------------------------------------------------------

// POSTs `body`; resolves to { status, type, text, socket } and never rejects.
function post(agent, port, headers, body) {
  return new Promise((resolve) => {
    const req = http.request({
      agent, host: '127.0.0.1', port, path: '/mcp', method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body), ...headers },
      timeout: CALL_TIMEOUT_MS,
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({
        status: res.statusCode, headers: res.headers, type: res.headers['content-type'] || '',
        text: Buffer.concat(chunks).toString('utf8'), socket: req.socket,
      }));
      res.on('error', (e) => resolve({ error: e.message }));
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', (e) => resolve({ error: e.message }));
    req.end(body);
  });
}

// The JSON-RPC message answering `id`: the body itself, or the matching
// "data:" line of an event stream.
function rpcReply(reply, id) {
  if (reply.type.startsWith('text/event-stream')) {
    for (const line of reply.text.split('\n')) {
      if (!line.startsWith('data:')) continue;
      const msg = JSON.parse(line.slice(5));
      if (msg.id === id) return msg;
    }
    throw new Error('no reply in the event stream');
  }
  return JSON.parse(reply.text);
}

const statelessMeta = { 'io.modelcontextprotocol/protocolVersion': STATELESS,
  'io.modelcontextprotocol/clientCapabilities': {} };

// A client for one target and protocol era: open() once per connection (the
// handshake, when the era has one) and call(query) per call.
function client(target, era, port, agent) {
  let session = null;
  let nextId = 1;
  const base = { Accept: 'application/json, text/event-stream' };
  return {
    async open() {
      if (era !== 'handshake') return;
      const init = await post(agent, port, base, JSON.stringify({ jsonrpc: '2.0', id: 0, method: 'initialize',
        params: { protocolVersion: HANDSHAKE, capabilities: {}, clientInfo: { name: 'bench-mcphttp', version: '1' } } }));
      if (init.error || init.status !== 200) throw new Error(`initialize: ${init.error || init.status} ${init.text}`);
      session = init.headers['mcp-session-id'];
      const version = rpcReply(init, 0).result.protocolVersion;
      base['Mcp-Session-Id'] = session;
      base['MCP-Protocol-Version'] = version;
      const note = await post(agent, port, base, JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }));
      if (note.error || note.status !== 202) throw new Error(`notifications/initialized: ${note.error || note.status}`);
    },
    async call(query) {
      const id = nextId++;
      const params = { name: target.tool, arguments: { query } };
      const headers = { ...base };
      if (era === 'stateless') {
        params._meta = statelessMeta;
        Object.assign(headers, { 'MCP-Protocol-Version': STATELESS, 'Mcp-Method': 'tools/call', 'Mcp-Name': target.tool });
      }
      const reply = await post(agent, port, headers, JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params }));
      if (reply.error) return { ok: false, why: reply.error };
      if (reply.status !== 200) return { ok: false, why: `HTTP ${reply.status} ${reply.text.slice(0, 200)}`, socket: reply.socket };
      try {
        const msg = rpcReply(reply, id);
        const why = target.check(msg, query);
        return { ok: !why, why, socket: reply.socket };
      } catch (e) {
        return { ok: false, why: `unreadable reply: ${e.message}`, socket: reply.socket };
      }
    },
  };
}

// A successful web_search of the stand-in's ordinary answer: three hits
// that echo the query.
function checkQuorvel(msg, query) {
  if (!msg.result || msg.result.isError) return `not a result: ${JSON.stringify(msg).slice(0, 200)}`;
  const doc = JSON.parse(msg.result.content[0].text);
  if (doc.query !== query || doc.resultCount !== 3 || doc.results[0].title !== `${query} result 1`) {
    return `unexpected answer: ${msg.result.content[0].text.slice(0, 200)}`;
  }
  return null;
}

function checkPeer(msg, query) {
  if (!msg.result || msg.result.isError) return `not a result: ${JSON.stringify(msg).slice(0, 200)}`;
  const text = msg.result.content.map((c) => c.text || '').join('\n');
  for (let i = 1; i <= 3; i++) {
    if (!text.includes(`${query} result ${i}`)) return `unexpected answer: ${text.slice(0, 200)}`;
  }
  if (text.includes('_Cached result_')) return 'a cached answer';
  return null;
}

// ---- the load --------------------------------------------------------------

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// Runs `total` calls over `connections` closed loops; `makeClient(agent)`
// gives one client per loop.
async function load(makeClient, total, label, connections = CONNECTIONS) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: connections, maxFreeSockets: connections });
  const clients = Array.from({ length: connections }, () => makeClient(agent));
  for (const c of clients) await c.open();
  const latencies = [];
  const failures = [];
  const sockets = new Set();
  let next = 0;
  const t0 = performance.now();
  await Promise.all(clients.map(async (c) => {
    while (next < total) {
      const i = next++;
      const query = `${label} ${i}`;
      const start = performance.now();
      const r = await c.call(query);
      latencies.push(performance.now() - start);
      if (r.socket) sockets.add(r.socket);
      if (!r.ok) failures.push(`${query}: ${r.why}`);
    }
  }));
  const wall = performance.now() - t0;
  agent.destroy();
  latencies.sort((a, b) => a - b);
  return {
    calls: total, failed: failures.length, firstFailures: failures.slice(0, 5),
    p50: percentile(latencies, 50), p90: percentile(latencies, 90), p99: percentile(latencies, 99),
    max: latencies[latencies.length - 1], wallMs: wall, perSecond: (total * 1000) / wall, sockets: sockets.size,
  };
}

// The stand-in alone, for scale: the same loops GET its search directly.
async function loadStandin(url, total) {
  const port = Number(new URL(url).port);
  const makeClient = (agent) => ({
    async open() {},
    call: (query) => new Promise((resolve) => {
      const req = http.get({ agent, host: '127.0.0.1', port, path: `/search?format=json&q=${encodeURIComponent(query)}`,
        timeout: CALL_TIMEOUT_MS }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const doc = JSON.parse(Buffer.concat(chunks).toString('utf8'));
          const ok = res.statusCode === 200 && doc.results.length === 3;
          resolve({ ok, why: ok ? null : `HTTP ${res.statusCode}`, socket: req.socket });
        });
      });
      req.on('timeout', () => req.destroy(new Error('timed out')));
      req.on('error', (e) => resolve({ ok: false, why: e.message }));
    }),
  });
  await load(makeClient, WARMUP, 'standin-warm');
  const r = await load(makeClient, total, 'standin');
  r.serial = await load(makeClient, SERIAL, 'standin-serial', 1);
  return r;
}

async function measure(target, era, standinUrl) {
  const server = await target.start(standinUrl);
  const pid = server.child.pid;
  try {
    const makeClient = (agent) => client(target, era, server.port, agent);
    const warm = await load(makeClient, WARMUP, `${target.name}-${era}-warm`);
    if (warm.failed) throw new Error(`warm-up failed: ${warm.firstFailures.join('; ')}`);
    const before = procStatus(pid);
    const cpu0 = cpuMs(pid);
    const load1 = os.loadavg()[0];
    const r = await load(makeClient, CALLS, `${target.name}-${era}`);
    const after = procStatus(pid);
    Object.assign(r, {
      target: target.name, era, serverCpuMsPerCall: (cpuMs(pid) - cpu0) / CALLS,
      idleRssKb: before.rss, rssKb: after.rss, peakRssKb: after.hwm, threads: after.threads,
      loadBefore: load1, loadAfter: os.loadavg()[0],
    });
    r.serial = await load(makeClient, SERIAL, `${target.name}-${era}-serial`, 1);
    if (opt.wrk && era === 'stateless') r.wrk = await wrkLoad(target, pid, server.port);
    return r;
  } finally {
    const end = await stopServer(server);
    const tail = server.stderr().trim().split('\n').filter((l) => !target.startLine.test(l));
    target.lastExit = { end, stderr: tail.join('\n').slice(0, 2000) };
  }
}

// wrk's closed loops over CONNECTIONS connections for --wrk seconds
// (wrk_call.lua checks every reply).
async function wrkLoad(target, pid, port) {
  const cpu0 = cpuMs(pid);
  const loadBefore = os.loadavg()[0];
  const child = spawn('wrk', ['-t1', `-c${CONNECTIONS}`, `-d${opt.wrk}s`, '--latency', '-s', path.join(here, 'wrk_call.lua'),
    `http://127.0.0.1:${port}`], { env: { ...process.env, WRK_TOOL: target.tool }, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  await once(child, 'exit');
  const m = /RESULT calls=(\d+) failed=(\d+) errors=(\d+) p50=([\d.]+) p90=([\d.]+) p99=([\d.]+) max=([\d.]+) seconds=([\d.]+)/.exec(out);
  if (!m) throw new Error(`wrk printed no result: ${out}`);
  const calls = Number(m[1]);
  const status = procStatus(pid);
  return {
    calls, failed: Number(m[2]) + Number(m[3]), p50: Number(m[4]), p90: Number(m[5]), p99: Number(m[6]), max: Number(m[7]),
    perSecond: calls / Number(m[8]), serverCpuMsPerCall: (cpuMs(pid) - cpu0) / calls, peakRssKb: status.hwm,
    loadBefore, loadAfter: os.loadavg()[0],
  };
}

const targets = [{
  name: 'quorvel', tool: 'web_search', check: checkQuorvel, startLine: /^quorvel: serving MCP at /,
  start: (searxng) => startServer(opt.quorvel, ['-http', '127.0.0.1:0', '-searxng-url', searxng], {}, (err) => {
    const m = /serving MCP at http:\/\/127\.0\.0\.1:(\d+)\/mcp/.exec(err);
    return m && Number(m[1]);
  }),
}];
if (opt.peer) {
  targets.push({
    name: 'mcp-searxng', tool: 'searxng_web_search', check: checkPeer, startLine: /./,
    start: async (searxng) => {
      const port = await freePort();
      // Its guards, documented in its configuration reference, would refuse
      // this load (20 POSTs a minute, 300 tool calls a minute, 8 requests in
      // flight from one address): they are lifted as far as it allows.
      // Distinct queries keep its search cache from answering.
      const env = {
        SEARXNG_URL: searxng, MCP_HTTP_PORT: String(port), MCP_HTTP_HOST: '127.0.0.1',
        MCP_RATE_INIT_MAX: '100000000', MCP_RATE_SESSION_MAX: '100000000',
        MCP_HTTP_STATELESS_MAX_IN_FLIGHT: '256', MCP_HTTP_STATELESS_MAX_IN_FLIGHT_PER_IP: '256',
        MCP_TOOL_RATE_WINDOW_MS: '1000', MCP_TOOL_RATE_MAX: '10000', MCP_TOOL_MAX_IN_FLIGHT: '256',
      };
      return startServer(process.execPath, [realpathSync(opt.peer)], env,
        (err) => (/listening on 127\.0\.0\.1:(\d+)/.test(err) ? port : 0));
    },
  });
}

// ---- main ---------------------------------------------------------------------

const fmt = (v, d = 1) => (Number.isFinite(v) ? v.toFixed(d) : '-');
const mb = (kb) => (kb / 1024).toFixed(1);

async function main() {
  const standin = await startStandin();
  const rows = [];
  const notes = [];
  try {
    const s = await loadStandin(standin.url, CALLS);
    rows.push({ ...s, target: 'stand-in SearXNG alone', era: 'GET /search' });
    for (const era of ['stateless', 'handshake']) {
      for (const t of targets) {
        rows.push(await measure(t, era, standin.url));
        notes.push(`${t.name} ${era}: stopped with SIGTERM, ${t.lastExit.end}` +
          (t.lastExit.stderr ? `; stderr: ${t.lastExit.stderr.split('\n').slice(0, 3).join(' | ')}` : ''));
      }
    }
  } finally {
    standin.child.kill('SIGTERM');
  }

  const cpus = os.cpus();
  const lines = [];
  lines.push(`${CALLS} web_search calls over ${CONNECTIONS} keep-alive connections (closed loops), after ${WARMUP} untimed, ` +
    `against the ${opt.standin ? 'quick' : 'Python'} stand-in; ` +
    `${cpus.length} × ${cpus[0]?.model.trim()}, node ${process.version}`);
  lines.push('');
  lines.push(`| server | protocol | failed | p50 ms | p90 ms | p99 ms | max ms | calls/s | server CPU ms/call | peak RSS MB | connections | load avg (1 min) before → after | 1 connection: failed, p50 / p99 ms |`);
  lines.push('|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|');
  for (const r of rows) {
    const era = r.era === 'stateless' ? `${STATELESS} stateless` : r.era === 'handshake' ? `${HANDSHAKE} session` : r.era;
    lines.push(`| ${r.target} | ${era} | ${r.failed} | ${fmt(r.p50, 2)} | ${fmt(r.p90, 2)} | ${fmt(r.p99, 2)} | ${fmt(r.max, 1)} | ` +
      `${fmt(r.perSecond, 0)} | ${fmt(r.serverCpuMsPerCall, 2)} | ${r.peakRssKb ? mb(r.peakRssKb) : '-'} | ${r.sockets} | ` +
      `${r.loadBefore !== undefined ? `${fmt(r.loadBefore, 2)} → ${fmt(r.loadAfter, 2)}` : '-'} | ` +
      `${r.serial.failed}, ${fmt(r.serial.p50, 2)} / ${fmt(r.serial.p99, 2)} |`);
  }
  lines.push('');
  lines.push(`(the last column: ${SERIAL} calls one after another over one connection, after the load)`);
  if (opt.wrk) {
    lines.push('');
    lines.push(`wrk, ${CONNECTIONS} connections for ${opt.wrk} s, ${STATELESS} stateless calls:`);
    lines.push('');
    lines.push('| server | calls | failed | p50 ms | p90 ms | p99 ms | max ms | calls/s | server CPU ms/call | peak RSS MB | load avg (1 min) before → after |');
    lines.push('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|');
    for (const r of rows) {
      const w = r.wrk;
      if (!w) continue;
      lines.push(`| ${r.target} | ${w.calls} | ${w.failed} | ${fmt(w.p50, 2)} | ${fmt(w.p90, 2)} | ${fmt(w.p99, 2)} | ${fmt(w.max, 1)} | ` +
        `${fmt(w.perSecond, 0)} | ${fmt(w.serverCpuMsPerCall, 2)} | ${mb(w.peakRssKb)} | ${fmt(w.loadBefore, 2)} → ${fmt(w.loadAfter, 2)} |`);
    }
    const q = rows.find((r) => r.target === 'quorvel' && r.wrk);
    const p = rows.find((r) => r.target === 'mcp-searxng' && r.wrk);
    if (q && p) lines.push(`wrk: quorvel calls/s ÷ mcp-searxng calls/s = ${fmt(q.wrk.perSecond / p.wrk.perSecond, 2)}`);
  }
  for (const r of rows) {
    for (const x of [r, r.serial]) {
      if (x.failed) lines.push(`failures of ${r.target} ${r.era}: ${x.firstFailures.join(' ;; ')}`);
    }
  }
  for (const n of notes) lines.push(n);
  const byName = (name, era) => rows.find((r) => r.target === name && r.era === era);
  for (const era of ['stateless', 'handshake']) {
    const q = byName('quorvel', era);
    const p = byName('mcp-searxng', era);
    if (q && p) lines.push(`${era}: quorvel calls/s ÷ mcp-searxng calls/s = ${fmt(q.perSecond / p.perSecond, 2)}`);
  }
  console.log(lines.join('\n'));
  if (opt.out) writeFileSync(opt.out, JSON.stringify({ calls: CALLS, connections: CONNECTIONS, serialCalls: SERIAL, rows, notes }, null, 2));
  if (rows.some((r) => r.failed || r.serial.failed || (r.wrk && r.wrk.failed))) process.exitCode = 1;
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
