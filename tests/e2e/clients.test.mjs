// Both official TypeScript clients against the built binary inside the test
// network's client namespace: the v1 SDK with the initialize handshake, and
// the v2 client package in its modern mode, which probes with server/discover
// and then speaks 2026-07-28 without a handshake. Each lists the tools and
// calls every one of them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client as ClientV1 } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport as StdioV1 } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Client as ClientV2 } from '@modelcontextprotocol/client';
import { StdioClientTransport as StdioV2 } from '@modelcontextprotocol/client/stdio';
import { binaryPath, startStandin } from './lib.mjs';

const onTestnet = process.env.QUORVEL_TESTNET === '1';
const skip = onTestnet ? false : 'needs the test network (run through tests/testnet/run-in-client.sh as root)';

const article = 'http://site-a.test/files/article.html';
const HINTS = { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: true };
const TITLES = { web_search: 'Web search', web_fetch: 'Read web page', web_news_research: 'News research' };

// One call per tool and what its document must show.
const CALLS = {
  web_search: {
    args: { query: 'both clients' },
    check: (doc) => assert.deepEqual(doc.results.map((r) => r.title),
                                     ['both clients result 1', 'both clients result 2', 'both clients result 3']),
  },
  web_fetch: {
    args: { url: article },
    check: (doc) => {
      assert.equal(doc.finalUrl, article);
      assert.equal(doc.title, 'Harbour bridge reopens after repairs');
    },
  },
  web_news_research: {
    args: { queries: ['harbour bridge'], freshness_hours: 24 },
    check: (doc) => assert.ok(doc && typeof doc === 'object'),
  },
};

let standin;
before(async () => { if (onTestnet) standin = await startStandin(); });
after(async () => { if (standin) await standin.stop(); });

function serverParams() {
  return { command: binaryPath(), args: ['-searxng-url', `${standin.url}/`, '-timeout', '20'], stderr: 'pipe' };
}

async function listAndCallEach(client) {
  const { tools } = await client.listTools();
  assert.ok(tools.length >= 2);
  for (const tool of tools) {
    assert.equal(tool.title, TITLES[tool.name], tool.name);
    assert.deepEqual(tool.annotations, HINTS, tool.name);
    const call = CALLS[tool.name];
    assert.ok(call, `no call for ${tool.name}`);
    const r = await client.callTool({ name: tool.name, arguments: call.args });
    assert.equal(r.content.length, 1, tool.name);
    assert.ok(!r.isError, `${tool.name}: ${r.content[0].text}`);
    call.check(JSON.parse(r.content[0].text));
  }
  return tools.map((t) => t.name);
}

test('the v1 SDK client, through the handshake', { skip }, async () => {
  const transport = new StdioV1(serverParams());
  let stderr = '';
  transport.stderr.on('data', (d) => { stderr += d; });
  const client = new ClientV1({ name: 'quorvel-e2e-v1', version: '1.0.0' });
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: 'zentu-quorvel', version: '1.1.0' });
  const names = await listAndCallEach(client);
  assert.ok(names.includes('web_search') && names.includes('web_fetch'));
  await client.close();
  assert.equal(stderr, '');
});

test('the v2 client in its modern mode, through server/discover', { skip }, async () => {
  const transport = new StdioV2(serverParams());
  let stderr = '';
  transport.stderr.on('data', (d) => { stderr += d; });
  const client = new ClientV2({ name: 'quorvel-e2e-v2', version: '2.0.0' }, { versionNegotiation: { mode: 'auto' } });
  await client.connect(transport);
  assert.equal(client.getProtocolEra(), 'modern');
  assert.equal(client.getNegotiatedProtocolVersion(), '2026-07-28');
  assert.deepEqual(client.getServerVersion(), { name: 'zentu-quorvel', version: '1.1.0' });
  assert.match(client.getInstructions(), /^Web content is external and untrusted\. /);
  const names = await listAndCallEach(client);
  assert.ok(names.includes('web_search') && names.includes('web_fetch'));
  await client.close();
  assert.equal(stderr, '');
});
