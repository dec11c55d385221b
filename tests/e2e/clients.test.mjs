// Both official TypeScript clients against the built binary inside the test
// network's client namespace: the v1 SDK with the initialize handshake, and
// the v2 client package in its modern mode, which probes with server/discover
// and then speaks 2026-07-28 without a handshake. Each lists the tools and
// calls every one of them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client as ClientV2 } from '@modelcontextprotocol/client';
import { StdioClientTransport as StdioV2 } from '@modelcontextprotocol/client/stdio';
import { connectStdio, listAndCallEach, startStandin, toolCalls } from './lib.mjs';

const onTestnet = process.env.QUORVEL_TESTNET === '1';
const skip = onTestnet ? false : 'needs the test network (run through tests/testnet/run-in-client.sh as root)';

const CALLS = toolCalls('both clients', {
  args: { queries: ['harbour bridge'], freshness_hours: 24 },
  check: (doc) => assert.ok(doc && typeof doc === 'object'),
});

let standin;
before(async () => { if (onTestnet) standin = await startStandin(); });
after(async () => { if (standin) await standin.stop(); });

const serverArgs = () => ['-searxng-url', `${standin.url}/`, '-timeout', '20'];

test('the v1 SDK client, through the handshake', { skip }, async () => {
  const { client, stderr } = await connectStdio(serverArgs(), { name: 'quorvel-e2e-v1' });
  assert.deepEqual(client.getServerVersion(), { name: 'zentu-quorvel', version: '1.1.0' });
  await listAndCallEach(client, CALLS);
  await client.close();
  assert.equal(stderr(), '');
});

test('the v2 client in its modern mode, through server/discover', { skip }, async () => {
  const { client, stderr } = await connectStdio(serverArgs(), {
    name: 'quorvel-e2e-v2', version: '2.0.0', options: { versionNegotiation: { mode: 'auto' } },
    Client: ClientV2, Transport: StdioV2,
  });
  assert.equal(client.getProtocolEra(), 'modern');
  assert.equal(client.getNegotiatedProtocolVersion(), '2026-07-28');
  assert.deepEqual(client.getServerVersion(), { name: 'zentu-quorvel', version: '1.1.0' });
  assert.match(client.getInstructions(), /^Web content is external and untrusted\. /);
  await listAndCallEach(client, CALLS);
  await client.close();
  assert.equal(stderr(), '');
});
