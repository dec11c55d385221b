// Helpers shared by the end-to-end tests: the stand-in SearXNG, the binary as
// an MCP HTTP server, an SDK client over the binary's pipes, the calls every
// client suite makes, and a raw newline-delimited JSON-RPC client.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import readline from 'node:readline';
import { Client as ClientV1 } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport as StdioV1 } from '@modelcontextprotocol/sdk/client/stdio.js';

const here = path.dirname(fileURLToPath(import.meta.url));

// The binary under test: QUORVEL_BIN, else QUORVEL_BINARY_DIR/bin/quorvel.
export function binaryPath() {
  if (process.env.QUORVEL_BIN) return process.env.QUORVEL_BIN;
  if (process.env.QUORVEL_BINARY_DIR) return path.join(process.env.QUORVEL_BINARY_DIR, 'bin', 'quorvel');
  return path.join(here, '..', '..', 'build', 'bin', 'quorvel');
}

// A TCP port free on `host` a moment ago (for programs that must be told
// their port).
export async function freePort(host = '127.0.0.1') {
  const server = net.createServer();
  server.listen(0, host);
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// Starts tests/searxng/standin.py, on `host` (default 127.0.0.1) and, with
// `auth` ("user:password"), behind basic authentication; resolves to { url,
// requests(), reset(), answer(), release(), stop() }.
export async function startStandin({ host = '127.0.0.1', auth } = {}) {
  const script = path.join(here, '..', 'searxng', 'standin.py');
  const args = [script, '--host', host];
  if (auth !== undefined) args.push('--auth', auth);
  const child = spawn('python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const [first] = await once(lines, 'line');
  const match = /^PORT (\d+)$/.exec(first);
  if (!match) throw new Error(`stand-in did not report its port: ${first}`);
  const url = `http://${host.includes(':') ? `[${host}]` : host}:${match[1]}`;
  return {
    url,
    async requests() {
      const res = await fetch(`${url}/_requests`);
      return res.json();
    },
    async reset() {
      await fetch(`${url}/_reset`);
    },
    // Sets the answers of some queries ({query: answer}; see standin.py).
    async answer(answers) {
      const res = await fetch(`${url}/_answers`, { method: 'POST', body: JSON.stringify(answers) });
      if (!res.ok) throw new Error(`stand-in refused the answers: ${res.status}`);
    },
    // Lets the held answers (answer {hold: true}) go out.
    async release() {
      await fetch(`${url}/_release`);
    },
    async stop() {
      child.kill('SIGTERM');
      if (child.exitCode === null) await once(child, 'exit');
    },
  };
}

// The test network client namespace's own addresses (tests/testnet), on
// which a service listening on every interface answers.
export const OWN_ADDRESSES = { v4: '198.51.100.2', v6: '2001:db8:1::2' };

// A web service of this machine that listens on every interface, the kind a
// guard must keep the page reader away from; resolves to { port, urls (one
// per own address), hits(), stop() }.
export async function startHomeService() {
  let hits = 0;
  const server = http.createServer((req, res) => {
    hits += 1;
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.end('the machine itself\n');
  });
  server.listen(0, '::');
  await once(server, 'listening');
  const { port } = server.address();
  return {
    port,
    urls: [`http://${OWN_ADDRESSES.v4}:${port}/`, `http://[${OWN_ADDRESSES.v6}]:${port}/`],
    hits: () => hits,
    async stop() {
      const closed = once(server, 'close');
      server.close();
      server.closeAllConnections();
      await closed;
    },
  };
}

// Starts the binary as an MCP HTTP server on a free loopback port, with
// `args` after -http; resolves, once it has said where it serves, to
// { url, stderr(), stop() }. stop() sends SIGTERM and resolves to
// { code, signal, stderr } when the process has gone.
export async function startHttpServer(args = []) {
  const child = spawn(binaryPath(), ['-http', '127.0.0.1:0', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  const exited = once(child, 'exit');
  const url = await new Promise((resolve, reject) => {
    const onData = (d) => {
      stderr += d;
      const match = /^quorvel: serving MCP at (http:\/\/\S+)\r?\n/.exec(stderr);  // \r\n on Windows
      if (match) {
        child.stderr.off('data', onData);
        resolve(match[1]);
      }
    };
    child.stderr.on('data', onData);
    exited.then(([code]) => reject(new Error(`quorvel exited (${code}) before serving: ${stderr}`)), reject);
  });
  child.stderr.on('data', (d) => { stderr += d; });
  return {
    url,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const [code, signal] = await exited;
      return { code, signal, stderr };
    },
  };
}

// An SDK client connected to a new quorvel process with `args` over its
// pipes (the v1 SDK unless `Client` and `Transport` name others; `onerror`
// is the client's from the start); resolves to { client, stderr() }, the
// process's standard error so far.
export async function connectStdio(args, {
  command = binaryPath(), env, name = 'quorvel-e2e', version = '1.0.0', options, onerror,
  Client = ClientV1, Transport = StdioV1,
} = {}) {
  const transport = new Transport({ command, args, ...(env ? { env } : {}), stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (d) => { stderr += d; });
  const client = new Client({ name, version }, options);
  if (onerror) client.onerror = onerror;
  await client.connect(transport);
  return { client, stderr: () => stderr };
}

// The article on the test network that the client suites read.
export const ARTICLE = 'http://site-a.test/files/article.html';
const TITLES = { web_search: 'Web search', web_fetch: 'Read web page', web_news_research: 'News research' };
const HINTS = { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: true };

// One call per tool and what its document must show: a search for `query`,
// which the stand-in answers with three hits titled "QUERY result N"; the
// article; and `research` ({ args, check }) for web_news_research.
export function toolCalls(query, research) {
  return {
    web_search: {
      args: { query },
      check: (doc) => assert.deepEqual(doc.results.map((r) => r.title),
                                       [1, 2, 3].map((n) => `${query} result ${n}`)),
    },
    web_fetch: {
      args: { url: ARTICLE },
      check: (doc) => {
        assert.equal(doc.finalUrl, ARTICLE);
        assert.equal(doc.title, 'Harbour bridge reopens after repairs');
      },
    },
    web_news_research: research,
  };
}

// The document of one successful call result.
export function documentOf(name, result) {
  assert.equal(result.content.length, 1, name);
  assert.ok(!result.isError, `${name}: ${result.content[0].text}`);
  return JSON.parse(result.content[0].text);
}

// The tool listing must hold the tools of `calls`, each with its title and
// hints.
export function checkTools(tools, calls) {
  assert.deepEqual(tools.map((t) => t.name).sort(), Object.keys(calls).sort());
  for (const tool of tools) {
    assert.equal(tool.title, TITLES[tool.name], tool.name);
    assert.deepEqual(tool.annotations, HINTS, tool.name);
  }
}

// Lists the tools (checkTools) and makes each call, v1 and v2 clients alike;
// resolves to the tools' names.
export async function listAndCallEach(client, calls) {
  const { tools } = await client.listTools();
  checkTools(tools, calls);
  for (const tool of tools) {
    const result = await client.callTool({ name: tool.name, arguments: calls[tool.name].args });
    calls[tool.name].check(documentOf(tool.name, result));
  }
  return tools.map((t) => t.name);
}

// Runs the binary to completion with `input` on stdin.
export async function runOnce(args, input = '') {
  const child = spawn(binaryPath(), args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  // A process that exits before reading its input (bad options, check mode)
  // closes the pipe under the write: its exit status is what counts.
  child.stdin.on('error', () => {});
  child.stdin.end(input);
  const [code] = await once(child, 'exit');
  await Promise.all([child.stdout.closed, child.stderr.closed].filter(Boolean));
  return { code, stdout, stderr };
}

// A JSON-RPC client that writes raw lines and collects replies by id.
export class RawClient {
  constructor(args) {
    this.child = spawn(binaryPath(), args, { stdio: ['pipe', 'pipe', 'pipe'] });
    this.stderr = '';
    this.stdoutLines = [];
    this.waiters = new Map();
    this.replies = new Map();
    this.arrays = [];       // batch replies not yet taken
    this.arrayWaiters = [];
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    // A write to a process that has exited fails with EPIPE; the waiters
    // learn of the exit below.
    this.child.stdin.on('error', () => {});
    this.exited = once(this.child, 'exit').then(([code]) => {
      // A reply that never came will not come now.
      for (const waiter of this.waiters.values()) waiter(new Error(`process exited (${code}): ${this.stderr}`));
      this.waiters.clear();
      for (const waiter of this.arrayWaiters.splice(0)) waiter(new Error(`process exited (${code}): ${this.stderr}`));
      return code;
    });
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      this.stdoutLines.push(line);
      let msg;
      try { msg = JSON.parse(line); } catch { return; }
      if (Array.isArray(msg)) {
        const waiter = this.arrayWaiters.shift();
        if (waiter) waiter(msg); else this.arrays.push(msg);
        return;
      }
      if (msg.id === undefined) return;
      const key = JSON.stringify(msg.id);
      this.replies.set(key, msg);
      const waiter = this.waiters.get(key);
      if (waiter) { this.waiters.delete(key); waiter(msg); }
    });
  }

  writeLine(text) { this.child.stdin.write(text + '\n'); }
  send(msg) { this.writeLine(JSON.stringify({ jsonrpc: '2.0', ...msg })); }

  // Resolves with the reply to `id`.
  reply(id) {
    const key = JSON.stringify(id);
    if (this.replies.has(key)) return Promise.resolve(this.replies.get(key));
    return new Promise((resolve, reject) => this.waiters.set(key, (msg) => {
      if (msg instanceof Error) reject(msg); else resolve(msg);
    }));
  }

  // Resolves with the next batch reply (an array line).
  batchReply() {
    if (this.arrays.length) return Promise.resolve(this.arrays.shift());
    return new Promise((resolve, reject) => this.arrayWaiters.push((msg) => {
      if (msg instanceof Error) reject(msg); else resolve(msg);
    }));
  }

  async request(id, method, params) {
    this.send({ id, method, params });
    return this.reply(id);
  }

  async initialize(protocolVersion = '2025-06-18') {
    const r = await this.request(0, 'initialize', {
      protocolVersion,
      capabilities: {},
      clientInfo: { name: 'raw-e2e', version: '1' },
    });
    this.send({ method: 'notifications/initialized' });
    return r;
  }

  callTool(id, name, args) { return this.request(id, 'tools/call', { name, arguments: args }); }

  // Closes stdin; resolves with the exit code.
  async end() {
    this.child.stdin.end();
    return this.exited;
  }
}
