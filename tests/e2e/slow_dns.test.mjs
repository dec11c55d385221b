// -timeout against a name server that takes 13 seconds (tests/testnet/
// slowdns.py, reached through run-in-client.sh --slow-dns): every lookup, the
// page check's, a redirect's and libcurl's own for a SearXNG name, counts
// against the one time limit, so a call answers within about that limit
// whatever DNS does; and a cancelled call ends its lookup at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { connectStdio } from './lib.mjs';

const skip = process.env.QUORVEL_TESTNET_SLOW_DNS === '1' ? false
  : 'needs the test network with its slow name server (tests/testnet/run-in-client.sh --slow-dns, as root)';

// Far below the name server's 13 s, far above the 1 s limit.
const PROMPT_MS = 5000;

let client;
let stderr;

before(async () => {
  if (skip) return;
  ({ client, stderr } = await connectStdio(['-timeout', '1', '-searxng-url', 'http://slow.test:8080']));
});

after(async () => {
  if (!client) return;
  await client.close();
  assert.equal(stderr(), '');
});

// The error text of one call, and how long it took.
async function timedError(name, args, options) {
  const started = Date.now();
  const r = await client.callTool({ name, arguments: args }, undefined, options);
  const ms = Date.now() - started;
  assert.equal(r.isError, true, r.content[0].text);
  return { text: r.content[0].text, ms };
}

test('-timeout 1 bounds the lookups of a page, directly and through a redirect', { skip }, async () => {
  const cases = [
    ['http://slow.test/', 'web_fetch failed: resolve host: lookup slow.test: i/o timeout'],
    ['http://site-a.test/redirect-to?url=http://slow.test/page',
      'web_fetch failed: web request failed: Get "http://slow.test/page": redirect rejected: '
        + 'resolve host: lookup slow.test: i/o timeout'],
  ];
  for (const [url, want] of cases) {
    const { text, ms } = await timedError('web_fetch', { url });
    assert.equal(text, want);
    assert.ok(ms < PROMPT_MS, `${url}: ${ms} ms`);
  }
});

test('-timeout 1 bounds a search whose SearXNG name resolves slowly', { skip }, async () => {
  const { text, ms } = await timedError('web_search', { query: 'slow name' });
  assert.match(text, /^web_search temporarily failed: SearXNG request failed: Get "http:\/\/slow\.test:8080\/search\?[^"]*": client timeout exceeded$/);
  assert.ok(ms < PROMPT_MS, `${ms} ms`);
  // The engine is free at once for the next exchange.
  const again = await timedError('web_search', { query: 'slow name again' });
  assert.ok(again.ms < PROMPT_MS, `${again.ms} ms`);
});

test('a cancelled call ends its lookup at once, and the next call works', { skip }, async () => {
  const { client: patient, stderr: patientErr } = await connectStdio(['-timeout', '20']);
  try {
    const controller = new AbortController();
    const started = Date.now();
    const pending = patient.callTool({ name: 'web_fetch', arguments: { url: 'http://slow.test/' } }, undefined,
      { signal: controller.signal });
    setTimeout(() => controller.abort(), 300);
    await assert.rejects(pending);
    assert.ok(Date.now() - started < PROMPT_MS);
    const r = await patient.callTool({ name: 'web_fetch', arguments: { url: 'http://site-a.test/files/plain.txt' } });
    assert.ok(!r.isError, r.content[0].text);
  } finally {
    await patient.close();
  }
  assert.equal(patientErr(), '');
});
