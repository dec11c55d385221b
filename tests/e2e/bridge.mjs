// A stdio-to-HTTP bridge for clients that speak MCP only over HTTP (the
// conformance suite): each POST body is relayed verbatim as one line to a
// server process, and the reply line that answers it comes back verbatim as
// the response body. An initialize request starts a fresh process for its
// session (named by the Mcp-Session-Id header it returns); any other message
// without a session gets a fresh process of its own, ended after the reply.
// The bridge adds no HTTP semantics of MCP beyond that: every reply is HTTP
// 200, whatever error it carries.
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { once } from 'node:events';
import http from 'node:http';
import readline from 'node:readline';

// One server process and the replies it writes, matched to waiting requests.
class Peer {
  constructor(command, args) {
    this.child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    this.stderr = '';
    this.waiters = [];  // { matches(msg), resolve, reject }
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.child.stdin.on('error', () => {});
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      let msg;
      try { msg = JSON.parse(line); } catch { return; }
      const i = this.waiters.findIndex((w) => w.matches(msg));
      if (i >= 0) this.waiters.splice(i, 1)[0].resolve(line);
    });
    this.exited = once(this.child, 'exit').then(() => {
      for (const w of this.waiters.splice(0)) w.reject(new Error(`server exited: ${this.stderr}`));
    });
  }

  // Writes `body` as one line; resolves with the line that answers it, or
  // with null when nothing will (notifications, client replies).
  relay(body, parsed) {
    let reply = Promise.resolve(null);
    const isArray = Array.isArray(parsed);
    const hasId = !isArray && parsed && typeof parsed === 'object' && 'method' in parsed && 'id' in parsed;
    if (isArray || hasId) {
      const key = JSON.stringify(parsed.id);
      reply = new Promise((resolve, reject) => this.waiters.push({
        matches: (msg) => (isArray ? Array.isArray(msg) : !Array.isArray(msg) && JSON.stringify(msg.id) === key),
        resolve,
        reject,
      }));
    }
    this.child.stdin.write(body.replace(/\r?\n$/, '') + '\n');
    return reply;
  }

  async end() {
    this.child.stdin.end();
    await this.exited;
  }
}

export async function startBridge(command, args = []) {
  const sessions = new Map();
  const stateless = new Set();

  async function handlePost(req, res, body) {
    let parsed;
    try { parsed = JSON.parse(body); } catch { parsed = undefined; }
    const sessionId = req.headers['mcp-session-id'];
    let peer;
    let headers = { 'Content-Type': 'application/json' };
    let oneShot = false;
    if (sessionId !== undefined) {
      peer = sessions.get(sessionId);
      if (!peer) {
        res.writeHead(404).end();
        return;
      }
    } else if (parsed?.method === 'initialize') {
      const id = randomUUID();
      peer = new Peer(command, args);
      sessions.set(id, peer);
      headers = { ...headers, 'Mcp-Session-Id': id };
    } else {
      peer = new Peer(command, args);
      stateless.add(peer);
      oneShot = true;
    }
    try {
      const line = await peer.relay(body, parsed);
      if (line === null) res.writeHead(202).end();
      else res.writeHead(200, headers).end(line);
    } catch (err) {
      res.writeHead(502, { 'Content-Type': 'text/plain' }).end(String(err));
    } finally {
      if (oneShot) {
        await peer.end();
        stateless.delete(peer);
      }
    }
  }

  const server = http.createServer((req, res) => {
    if (req.method === 'DELETE') {
      const peer = sessions.get(req.headers['mcp-session-id']);
      if (!peer) {
        res.writeHead(404).end();
        return;
      }
      sessions.delete(req.headers['mcp-session-id']);
      peer.end().then(() => res.writeHead(200).end());
      return;
    }
    if (req.method !== 'POST') {
      res.writeHead(405, { Allow: 'POST, DELETE' }).end();
      return;
    }
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => { handlePost(req, res, body); });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/mcp`,
    // Ends every server process and returns what they wrote on stderr.
    async close() {
      server.close();
      server.closeAllConnections?.();
      const peers = [...sessions.values(), ...stateless];
      sessions.clear();
      await Promise.all(peers.map((p) => p.end()));
      return peers.map((p) => p.stderr).join('');
    },
  };
}
