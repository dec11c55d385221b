// Helpers shared by the end-to-end tests: the stand-in SearXNG, the binary as
// an MCP HTTP server, and a raw newline-delimited JSON-RPC client over the
// binary's pipes.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import readline from 'node:readline';

const here = path.dirname(fileURLToPath(import.meta.url));

// The binary under test: QUORVEL_BIN, else QUORVEL_BINARY_DIR/bin/quorvel.
export function binaryPath() {
  if (process.env.QUORVEL_BIN) return process.env.QUORVEL_BIN;
  if (process.env.QUORVEL_BINARY_DIR) return path.join(process.env.QUORVEL_BINARY_DIR, 'bin', 'quorvel');
  return path.join(here, '..', '..', 'build', 'bin', 'quorvel');
}

// Starts tests/searxng/standin.py, on `host` (default 127.0.0.1) and, with
// `auth` ("user:password"), behind basic authentication; resolves to { url,
// requests(), reset(), answer(), release(), stop() }.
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

// Runs the binary to completion with `input` on stdin.
export async function runOnce(args, input = '') {
  const child = spawn(binaryPath(), args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  // A run that needs no input (check mode) may exit before its stdin is
  // written; that pipe error is no failure of the run.
  child.stdin.on('error', (e) => { if (e.code !== 'EPIPE') throw e; });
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
