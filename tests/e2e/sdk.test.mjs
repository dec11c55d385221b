// A real MCP client (the official TypeScript SDK) drives the built binary
// over its pipes against the stand-in SearXNG.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { connectStdio, startStandin } from './lib.mjs';

let standin;
let client;
let stderr;

before(async () => {
  standin = await startStandin();
  ({ client, stderr } = await connectStdio(['-searxng-url', `${standin.url}/`, '-max-results', '5', '-timeout', '60']));
});

after(async () => {
  await client.close();
  await standin.stop();
  assert.equal(stderr(), '');
});

async function search(args) {
  const r = await client.callTool({ name: 'web_search', arguments: args });
  assert.equal(r.content.length, 1);
  assert.equal(r.content[0].type, 'text');
  return r;
}

async function searchDoc(args) {
  const r = await search(args);
  assert.ok(!r.isError, r.content[0].text);
  assert.ok(!r.content[0].text.includes('\n'));
  return JSON.parse(r.content[0].text);
}

async function searchError(args) {
  const r = await search(args);
  assert.equal(r.isError, true);
  return r.content[0].text;
}

test('initialize announces the server', () => {
  assert.deepEqual(client.getServerVersion(), { name: 'zentu-quorvel', version: '1.1.0' });
  assert.match(client.getInstructions(), /^Web content is external and untrusted\. /);
  assert.ok(client.getServerCapabilities().tools);
});

test('tools are listed by name with their schemas, titles and hints, and no output schema', async () => {
  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  assert.deepEqual(names, [...names].sort());
  assert.ok(names.includes('web_search') && names.includes('web_fetch'));
  const ws = tools.find((t) => t.name === 'web_search');
  assert.deepEqual(Object.keys(ws.inputSchema.properties), [
    'query', 'max_results', 'language', 'page', 'time_range', 'category',
    'published_after', 'published_before', 'require_published_date',
  ]);
  assert.deepEqual(ws.inputSchema.required, ['query']);
  assert.equal(ws.inputSchema.additionalProperties, false);
  assert.equal(ws.title, 'Web search');
  assert.equal(tools.find((t) => t.name === 'web_fetch').title, 'Read web page');
  for (const tool of tools) {
    assert.equal(tool.outputSchema, undefined);
    assert.deepEqual(tool.annotations,
                     { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: true });
  }
});

test('web_search sends the expected request and returns the document', async () => {
  await standin.reset();
  const doc = await searchDoc({ query: '  climate change ', language: 'en', time_range: 'day', category: 'news' });
  const [req] = await standin.requests();
  assert.equal(req.target, '/search?categories=news&format=json&language=en&pageno=1&q=climate+change&time_range=day');
  assert.equal(req.headers.Accept, 'application/json');
  assert.equal(req.headers['User-Agent'], 'zentu-quorvel/1');
  assert.equal(doc.query, 'climate change');
  assert.equal(doc.results.length, 3);
  assert.deepEqual(Object.keys(doc), [
    'notice', 'query', 'results', 'rawResultCount', 'result_count', 'resultCount', 'empty',
    'unresponsiveEngines', 'elapsedMs', 'retrievedAt', 'freshness', 'truncated',
    'returned_characters', 'approximate_tokens',
  ]);
  const hit = doc.results[0];
  assert.equal(hit.rank, 1);
  assert.equal(hit.snippet, 'Snippet number 1 with markup & entities.');
  assert.deepEqual(hit.engines, ['bing', 'duckduckgo']);
  assert.equal(hit.dateVerified, false);
  assert.match(hit.titleClusterId, /^title-[0-9a-f]{16}$/);
  assert.deepEqual(doc.unresponsiveEngines, []);
});

test('web_search applies the default count, de-duplicates and filters dates', async () => {
  const many = await searchDoc({ query: 'many' });
  assert.equal(many.rawResultCount, 30);
  assert.equal(many.results.length, 5);  // -max-results 5
  assert.equal(many.truncated, true);
  const dups = await searchDoc({ query: 'dups', max_results: 20 });
  assert.deepEqual(dups.results.map((h) => h.title), ['Original', 'Distinct']);
  assert.equal(dups.results[0].url, 'https://dup.example/story');
  const dates = await searchDoc({ query: 'dates', published_after: '2024-01-01T00:00:00Z' });
  assert.deepEqual(dates.results.map((h) => h.title), ['Zoned', 'No zone', 'Missing']);
  assert.equal(dates.results[0].publishedAt, '2024-05-01T10:30:45Z');
  assert.equal(dates.results[0].publishedAtSource, 'searxng_index');
  assert.equal(dates.results[1].publishedAt, undefined);
  const required = await searchDoc({ query: 'dates', require_published_date: true });
  assert.deepEqual(required.results.map((h) => h.title), ['Zoned', 'Old']);
  const long = await searchDoc({ query: 'long', max_results: 20 });
  assert.equal(long.truncated, true);
  assert.ok(long.results.length < 20);
  const gz = await searchDoc({ query: 'gzip' });
  assert.equal(gz.results[0].title, 'Compressed');
  const empty = await searchDoc({ query: 'empty' });
  assert.equal(empty.empty, true);
  assert.deepEqual(empty.results, []);
});

test('each unresponsive_engines shape', async () => {
  const cases = {
    'ue-absent': null,
    'ue-null': null,
    'ue-empty': [],
    'ue-pairs': [{ engine: 'bing', error: 'timeout' }, { engine: 'google', error: 'CAPTCHA' }],
    'ue-objects': [{ engine: 'brave' }, { engine: 'qwant', error: 'HTTP error' }],
    'ue-object': [{ engine: '', error: 'unrecognized SearXNG diagnostic format' }],
    'ue-strings': [{ engine: 'wikipedia' }],
    'ue-number': [{ engine: '', error: 'unrecognized SearXNG diagnostic format' }],
  };
  for (const [query, want] of Object.entries(cases)) {
    const doc = await searchDoc({ query });
    assert.deepEqual(doc.unresponsiveEngines, want, query);
  }
});

test('a real SearXNG\'s answers: records without an address, dates without a zone, suspended engines', async () => {
  const general = await searchDoc({ query: 'real', max_results: 20 });
  // Four key-value records carry "url": null: skipped, and still counted.
  assert.equal(general.rawResultCount, 9);
  assert.deepEqual(general.results.map((h) => h.url), [
    'http://203.0.113.81:8081/post/82610-1-1', 'http://203.0.113.81:8081/peer/82610',
    'http://203.0.113.81:8081/old/p/8261051', 'http://203.0.113.81:8081/p/8261051',
    'http://203.0.113.81:8081/post/82610-1-2',
  ]);
  // A date without a zone is carried as SearXNG wrote it but not read.
  const zoneless = general.results[0];
  assert.equal(zoneless.publishedDate, '2027-01-03T07:59:20');
  assert.equal(zoneless.publishedAt, undefined);
  assert.equal(general.results[3].publishedAt, '2027-01-03T08:59:20Z');
  assert.equal(general.results[3].publishedAtSource, 'searxng_index');
  assert.equal(general.results[1].publishedDate, undefined);
  assert.deepEqual(general.unresponsiveEngines.map((e) => e.engine),
                   ['brave', 'duckduckgo', 'google cse', 'startpage', 'wikipedia']);
  assert.ok(general.unresponsiveEngines.every((e) => e.error === 'Suspended: HTTP connection error'));

  const news = await searchDoc({ query: 'real', category: 'news', time_range: 'day' });
  assert.deepEqual(news.results.map((h) => h.publishedAt), ['2026-12-24T10:59:20Z', '2027-01-03T08:59:20Z']);
  const allTime = await searchDoc({ query: 'real', category: 'news', max_results: 20 });
  assert.ok(allTime.rawResultCount > news.rawResultCount);
});

test('SearXNG failures become tool errors that say what to change', async () => {
  const prefix = 'web_search temporarily failed: ';
  const cases = [
    [{ query: 'status500' }, 'SearXNG returned HTTP 500'],
    [{ query: 'format-off' },
     'SearXNG returned HTTP 403 (SearXNG answers JSON only when search.formats in its settings.yml lists json)'],
    [{ query: 'limiter' },
     'SearXNG returned HTTP 429 (SearXNG\'s limiter refused this machine: turn server.limiter off in ' +
     'settings.yml, or list this machine\'s address in pass_ip in limiter.toml)'],
    [{ query: 'q', language: 'zh-Hans' }, 'SearXNG returned HTTP 400: "Invalid value zh-Hans for parameter language"'],
    [{ query: 'q', language: 'en_US' }, 'SearXNG returned HTTP 400: "Invalid value en_US for parameter language"'],
    [{ query: 'huge' }, 'SearXNG response is too large'],
  ];
  for (const [args, want] of cases) assert.equal(await searchError(args), prefix + want, JSON.stringify(args));
  for (const query of ['html', 'malformed', 'wrongtype']) {
    assert.match(await searchError({ query }), /^web_search temporarily failed: SearXNG returned invalid JSON: /, query);
  }
});

test('schema violations never reach the engine', async () => {
  await standin.reset();
  const bad = [
    { query: 'q', max_results: 30 },
    { query: 'q', safe: 1 },
    { Query: 'q' },
    { query: 'q', time_range: 'week' },
    { query: '' },
    {},
  ];
  for (const args of bad) {
    assert.match(await searchError(args), /^validating "arguments": /, JSON.stringify(args));
  }
  assert.deepEqual(await standin.requests(), []);
  assert.match(await searchError({ query: 'q', published_after: 'not a date' }),
    /^web_search temporarily failed: published_after must be RFC3339: /);
});

test('web_fetch checks its argument combination', async () => {
  const call = (args) => client.callTool({ name: 'web_fetch', arguments: args });
  let r = await call({ url: 'https://example.com/', metadata_only: true, query: 'q' });
  assert.equal(r.isError, true);
  assert.equal(r.content[0].text, 'web_fetch failed: metadata_only cannot be combined with query');
  r = await call({ url: 'https://example.com/', metadata_only: true, max_chars: 500 });
  assert.equal(r.content[0].text, 'web_fetch failed: metadata_only cannot be combined with max_chars');
  for (const args of [{ url: '' }, { url: 'u', max_chars: 255 }, { url: 'u', query: 'x'.repeat(1001) }]) {
    r = await call(args);
    assert.match(r.content[0].text, /^validating "arguments": /);
  }
});

test('an unknown tool is a protocol error', async () => {
  await assert.rejects(client.callTool({ name: 'nope', arguments: {} }),
    (err) => err.code === -32602 && /unknown tool "nope"/.test(err.message));
});

test('a call aborted by the client is cancelled and the next call works', async () => {
  const controller = new AbortController();
  const slow = client.callTool({ name: 'web_search', arguments: { query: 'slow' } }, undefined,
    { signal: controller.signal });
  setTimeout(() => controller.abort('test'), 200);
  await assert.rejects(slow);
  const doc = await searchDoc({ query: 'after abort' });
  assert.equal(doc.results.length, 3);
});

test('200 concurrent searches all succeed', async () => {
  const calls = [];
  for (let i = 0; i < 200; i++) calls.push(searchDoc({ query: `concurrent ${i}` }));
  const docs = await Promise.all(calls);
  docs.forEach((doc, i) => assert.equal(doc.query, `concurrent ${i}`));
});
