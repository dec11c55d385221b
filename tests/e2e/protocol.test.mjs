// Raw pipes to the built binary: JSON-RPC batches of revision 2025-03-26 and
// every error of the stateless 2026-07-28 revision, message by message.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { RawClient, startStandin } from './lib.mjs';

let standin;

before(async () => { standin = await startStandin(); });
after(async () => { await standin.stop(); });

const META = {
  'io.modelcontextprotocol/protocolVersion': '2026-07-28',
  'io.modelcontextprotocol/clientInfo': { name: 'raw-e2e', version: '1' },
  'io.modelcontextprotocol/clientCapabilities': {},
};
const SERVER_INFO = { 'io.modelcontextprotocol/serverInfo': { name: 'zentu-quorvel', version: '1.1.0' } };

function client() { return new RawClient(['-searxng-url', standin.url, '-timeout', '60']); }

async function finish(c) {
  assert.equal(await c.end(), 0);
  assert.equal(c.stderr, '');
}

const byId = (replies) => Object.fromEntries(replies.map((r) => [JSON.stringify(r.id), r]));

test('a 2025-03-26 session answers a batch with one array', async () => {
  const c = client();
  assert.equal((await c.initialize('2025-03-26')).result.protocolVersion, '2025-03-26');
  c.writeLine(JSON.stringify([
    { jsonrpc: '2.0', id: 1, method: 'tools/list' },
    { jsonrpc: '2.0', method: 'notifications/progress', params: { progressToken: 1, progress: 1 } },
    { jsonrpc: '2.0', id: 'search', method: 'tools/call', params: { name: 'web_search', arguments: { query: 'batched' } } },
    { jsonrpc: '2.0', id: 3, method: 'ping' },
    { jsonrpc: '2.0', id: 4, method: 'initialize', params: { protocolVersion: '2025-03-26' } },
    { jsonrpc: '2.0', id: 5, method: 'no/such/method' },
    42,
  ]));
  const replies = await c.batchReply();
  assert.equal(replies.length, 6);
  const r = byId(replies);
  assert.deepEqual(r['1'].result.tools.map((t) => t.name), ['web_fetch', 'web_news_research', 'web_search']);
  assert.equal(JSON.parse(r['"search"'].result.content[0].text).query, 'batched');
  assert.deepEqual(r['3'].result, {});
  assert.deepEqual(r['4'].error, { code: -32600, message: 'invalid request: initialize may not be part of a batch' });
  assert.equal(r['5'].error.code, -32601);
  assert.deepEqual(r.null.error, { code: -32600, message: 'invalid request: message is not a JSON object' });

  // An empty batch is one invalid request, not an array.
  c.writeLine('[]');
  assert.deepEqual(await c.reply(null), {
    jsonrpc: '2.0', id: null, error: { code: -32600, message: 'invalid request: empty batch' } });
  await finish(c);
  // Nothing else was written: notifications alone get no array at all.
  assert.equal(c.stdoutLines.filter((l) => l.startsWith('[')).length, 1);
});

test('calls in a batch run concurrently and can be cancelled', async () => {
  const c = client();
  await c.initialize('2025-03-26');
  const started = Date.now();
  c.writeLine(JSON.stringify([
    { jsonrpc: '2.0', id: 'slow', method: 'tools/call', params: { name: 'web_search', arguments: { query: 'slow' } } },
    { jsonrpc: '2.0', id: 'fast', method: 'tools/call', params: { name: 'web_search', arguments: { query: 'quick' } } },
  ]));
  await new Promise((r) => setTimeout(r, 300));
  c.send({ method: 'notifications/cancelled', params: { requestId: 'slow', reason: 'test' } });
  const replies = await c.batchReply();
  // The stand-in holds the slow answer for 30 s: the array came without it.
  assert.ok(Date.now() - started < 10000, `batch took ${Date.now() - started} ms`);
  assert.deepEqual(replies.map((r) => r.id), ['fast']);
  await finish(c);
});

test('batches are invalid requests under other revisions', async () => {
  for (const version of [undefined, '2024-11-05', '2025-06-18', '2025-11-25']) {
    const c = client();
    if (version) await c.initialize(version);
    c.writeLine(JSON.stringify([{ jsonrpc: '2.0', id: 1, method: 'ping' }]));
    assert.deepEqual(await c.reply(null), {
      jsonrpc: '2.0', id: null,
      error: { code: -32600, message: 'invalid request: batch messages are not supported' },
    }, String(version));
    await finish(c);
  }
});

test('2026-07-28: discover, list and call without a handshake', async () => {
  const c = client();
  const discover = await c.request('d', 'server/discover', { _meta: META });
  assert.deepEqual(discover.result, {
    supportedVersions: ['2026-07-28'],
    capabilities: { tools: { listChanged: false } },
    instructions: discover.result.instructions,
    ttlMs: 0,
    cacheScope: 'public',
    resultType: 'complete',
    _meta: SERVER_INFO,
  });
  assert.match(discover.result.instructions, /^Web content is external and untrusted\. /);
  const list = await c.request('l', 'tools/list', { _meta: META });
  assert.deepEqual(list.result.tools.map((t) => [t.name, t.title]),
    [['web_fetch', 'Read web page'], ['web_news_research', 'News research'], ['web_search', 'Web search']]);
  assert.equal(list.result.ttlMs, 0);
  assert.equal(list.result.cacheScope, 'public');
  assert.equal(list.result.resultType, 'complete');
  assert.deepEqual(list.result._meta, SERVER_INFO);
  const call = await c.request('c', 'tools/call', { name: 'web_search', arguments: { query: 'modern' }, _meta: META });
  assert.equal(JSON.parse(call.result.content[0].text).query, 'modern');
  assert.equal(call.result.resultType, 'complete');
  assert.deepEqual(call.result._meta, SERVER_INFO);
  await finish(c);
});

test('2026-07-28: every error', async () => {
  const c = client();
  const { 'io.modelcontextprotocol/protocolVersion': version, 'io.modelcontextprotocol/clientCapabilities': caps, ...rest } = META;
  const missing = 'invalid params: _meta needs "io.modelcontextprotocol/protocolVersion" (a string) and ' +
                  '"io.modelcontextprotocol/clientCapabilities" (an object)';
  const cases = [
    ['server/discover', undefined, -32602, missing],
    ['server/discover', {}, -32602, missing],
    ['tools/list', { _meta: { ...rest, 'io.modelcontextprotocol/clientCapabilities': caps } }, -32602, missing],
    ['tools/list', { _meta: { ...rest, 'io.modelcontextprotocol/protocolVersion': version } }, -32602, missing],
    ['tools/call', { name: 'web_search', arguments: { query: 'q' }, _meta: { ...META, 'io.modelcontextprotocol/clientCapabilities': null } }, -32602, missing],
    ['tools/call', { name: 'web_nope', _meta: META }, -32602, 'unknown tool "web_nope"'],
    ['initialize', { protocolVersion: '2025-11-25', _meta: META }, -32601, 'method not found: "initialize"'],
    ['ping', { _meta: META }, -32601, 'method not found: "ping"'],
    ['logging/setLevel', { level: 'info', _meta: META }, -32601, 'method not found: "logging/setLevel"'],
    ['resources/subscribe', { uri: 'x:y', _meta: META }, -32601, 'method not found: "resources/subscribe"'],
    ['subscriptions/listen', { notifications: { toolsListChanged: true }, _meta: META }, -32601, 'method not found: "subscriptions/listen"'],
    ['no/such/method', { _meta: META }, -32601, 'method not found: "no/such/method"'],
  ];
  let id = 0;
  for (const [method, params, code, message] of cases) {
    const reply = await c.request(++id, method, params);
    assert.deepEqual(reply.error, { code, message }, `${method} ${JSON.stringify(params)}`);
  }
  for (const requested of ['1900-01-01', '2025-11-25', 'v999.0.0']) {
    const reply = await c.request(++id, 'server/discover', { _meta: { ...META, 'io.modelcontextprotocol/protocolVersion': requested } });
    assert.deepEqual(reply.error, {
      code: -32022,
      message: `unsupported protocol version "${requested}"`,
      data: { supported: ['2026-07-28'], requested },
    });
  }
  // None of it touched the handshake: it still works as before.
  const init = await c.initialize('2025-11-25');
  assert.equal(init.result.protocolVersion, '2025-11-25');
  assert.deepEqual((await c.request(++id, 'ping')).result, {});
  await finish(c);
});
