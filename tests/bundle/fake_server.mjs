#!/usr/bin/env node
// A server that announces the version and tools given in its environment
// (QUORVEL_FAKE_VERSION, QUORVEL_FAKE_TOOLS as JSON), for manifests the
// bundle CLI must refuse.
import readline from 'node:readline';

const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  const request = JSON.parse(line);
  if (request.id === undefined) continue;
  const result = request.method === 'initialize'
    ? { protocolVersion: '2025-06-18', capabilities: { tools: {} },
        serverInfo: { name: 'fake', version: JSON.parse(process.env.QUORVEL_FAKE_VERSION) } }
    : { tools: JSON.parse(process.env.QUORVEL_FAKE_TOOLS) };
  process.stdout.write(JSON.stringify({ jsonrpc: '2.0', id: request.id, result }) + '\n');
}
