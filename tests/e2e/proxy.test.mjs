// Proxies and a SearXNG behind a password, end to end on the test network:
// Debian's tinyproxy, started here in the client namespace, carries every
// tool; its log must show CONNECT requests that name IP literals only. The
// stand-in SearXNG listens on the client's own link address (not loopback,
// which is reached directly) so that searches cross the proxy too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { connectStdio, freePort, runOnce, startHomeService, startStandin } from './lib.mjs';

const onTestnet = process.env.QUORVEL_TESTNET === '1';
const tinyproxy = ['/usr/bin/tinyproxy', '/usr/sbin/tinyproxy'].find((p) => fs.existsSync(p));
const skip = !onTestnet ? 'needs the test network (run through tests/testnet/run-in-client.sh as root)'
  : !tinyproxy ? 'needs tinyproxy (scripts/setup.sh --test installs it)' : false;

const LINK_ADDRESS = '198.51.100.2'; // the client namespace's own address
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-proxy-'));
const proxies = {};
let standin;
let lockedStandin;
let otherOrigin;

// Starts tinyproxy on `host`; with `auth` ("user password") it demands basic
// credentials. Resolves to { url, log(), stop() }.
async function startTinyproxy(name, host, auth) {
  const port = await freePort(host);
  const log = path.join(folder, `${name}.log`);
  const conf = path.join(folder, `${name}.conf`);
  fs.writeFileSync(conf, [
    `Port ${port}`, `Listen ${host}`, 'Timeout 30', `LogFile "${log}"`, 'LogLevel Info', 'MaxClients 50',
    'DisableViaHeader Yes', ...(auth ? [`BasicAuth ${auth}`] : []), '',
  ].join('\n'));
  const child = spawn(tinyproxy, ['-d', '-c', conf], { stdio: 'ignore' });
  for (let i = 0; i < 100; i++) {
    const up = await new Promise((resolve) => {
      const s = net.connect(port, host, () => { s.destroy(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (up) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    url: `http://${host}:${port}`,
    hostPort: `${host}:${port}`,
    // The request lines tinyproxy logged ("CONNECT 198.51.100.10:80", "GET http://...").
    requests() {
      const text = fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '';
      return [...text.matchAll(/Request \(file descriptor \d+\): (\S+ \S+) HTTP/g)].map((m) => m[1]);
    },
    async stop() {
      child.kill('SIGTERM');
      if (child.exitCode === null) await once(child, 'exit');
    },
  };
}

before(async () => {
  if (skip) return;
  proxies.open = await startTinyproxy('open', '127.0.0.1');
  proxies.locked = await startTinyproxy('locked', LINK_ADDRESS, 'agent s3cret-pass');
  standin = await startStandin({ host: LINK_ADDRESS });
  lockedStandin = await startStandin({ auth: 'searcher:hunter2' });
  otherOrigin = await startStandin();
});

after(async () => {
  for (const p of Object.values(proxies)) await p.stop();
  for (const s of [standin, lockedStandin, otherOrigin]) if (s) await s.stop();
  fs.rmSync(folder, { recursive: true, force: true });
});

// Runs one quorvel with `args` (and `env` added) for the calls in `body`.
async function withServer(args, env, body) {
  const { client, stderr } = await connectStdio(['-timeout', '20', ...args], { env: { ...process.env, ...env } });
  try {
    await body(async (name, args) => {
      const r = await client.callTool({ name, arguments: args });
      assert.equal(r.content.length, 1);
      return { error: r.isError === true, text: r.content[0].text };
    });
  } finally {
    await client.close();
  }
  assert.equal(stderr(), '');
}

function hoursAgo(hours) {
  return new Date(Date.now() - hours * 3600_000).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

test('every tool goes through the proxy, which sees IP literals only', { skip }, async () => {
  const fresh = hoursAgo(2);
  const page = (host, slug) => `http://${host}/article/${slug}?jsonld=${encodeURIComponent(fresh)}`
    + `&publisher=Coastal%20Daily&title=Ferry%20strike%20ends`;
  await standin.reset();
  await standin.answer({
    'ferry strike': { results: [
      { title: 'Ferry strike ends', url: page('site-a.test', 'ferry'), content: 'a', engines: ['bing'] },
      { title: 'Ferry strike ends', url: page('site-b.test', 'ferry'), content: 'b', engines: ['bing'] },
    ] },
  });
  const before = proxies.open.requests().length;
  const home = await startHomeService();
  try {
    await withServer(['-proxy-url', proxies.open.url, '-searxng-url', standin.url], {}, async (call) => {
      const plain = await call('web_fetch', { url: 'http://site-a.test/files/article.html', metadata_only: true });
      assert.ok(!plain.error, plain.text);
      assert.equal(JSON.parse(plain.text).publisher, 'Coastal Daily');

      const secure = await call('web_fetch', { url: 'https://secure.test/redirect-to?url=http://site-c.test/bytes/3' });
      assert.ok(!secure.error, secure.text);
      assert.equal(JSON.parse(secure.text).finalUrl, 'http://site-c.test/bytes/3');

      const v6 = await call('web_fetch', { url: 'http://site-v6.test/bytes/2' });
      assert.ok(!v6.error, v6.text);

      // The guard decides before the proxy is asked.
      const refused = await call('web_fetch', { url: 'http://private.test/' });
      assert.deepEqual(refused, { error: true, text: 'web_fetch failed: SSRF protection blocked address 10.0.0.1' });
      const redirected = await call('web_fetch', { url: 'http://site-a.test/redirect-to?url=http://loopback.test/' });
      assert.ok(redirected.error);
      assert.match(redirected.text, /redirect rejected: SSRF protection blocked address 127\.0\.0\.1$/);
      // So are the machine's own addresses, which the proxy would reach.
      for (const url of home.urls) {
        const own = await call('web_fetch', { url });
        assert.ok(own.error, own.text);
        assert.match(own.text, /^web_fetch failed: SSRF protection blocked address (198\.51\.100\.2|2001:db8:1::2)$/);
      }

      const search = await call('web_search', { query: 'proxied search' });
      assert.ok(!search.error, search.text);
      assert.equal(JSON.parse(search.text).results[0].title, 'proxied search result 1');

      const research = await call('web_news_research', { queries: ['ferry strike'], freshness_hours: 6 });
      assert.ok(!research.error, research.text);
      const doc = JSON.parse(research.text);
      assert.equal(doc.stories.length, 1, research.text);
      assert.equal(doc.stories[0].sourceCount, 2, research.text);
    });
  } finally {
    await home.stop();
  }
  assert.equal(home.hits(), 0);
  const seen = proxies.open.requests().slice(before);
  const connects = seen.filter((r) => r.startsWith('CONNECT ')).map((r) => r.slice(8));
  assert.deepEqual([...new Set(connects)].sort(), [
    '198.51.100.10:443', '198.51.100.10:80', '198.51.100.11:80', '203.0.113.20:80', '[2001:db8:2::30]:80',
  ]);
  // Searches to a plain-HTTP SearXNG are forwarded as they are.
  const searches = seen.filter((r) => !r.startsWith('CONNECT '));
  assert.ok(searches.length >= 2, seen.join('\n'));
  for (const s of searches) assert.ok(s.startsWith(`GET ${standin.url}/search?`), s);
});

test('a proxy that demands credentials, with and without them', { skip }, async () => {
  const { hostPort } = proxies.locked;
  await withServer(['-proxy-url', `http://${hostPort}`, '-searxng-url', standin.url], {}, async (call) => {
    assert.deepEqual(await call('web_fetch', { url: 'https://secure.test/' }),
      { error: true, text: 'web_fetch failed: proxy refused the tunnel: HTTP 407' });
    assert.deepEqual(await call('web_search', { query: 'x' }),
      { error: true, text: 'web_search temporarily failed: proxy refused the request: HTTP 407' });
  });
  // tinyproxy answers wrong credentials with 401; the status is passed on as it came.
  await withServer(['-proxy-url', `http://agent:wrong@${hostPort}`], {}, async (call) => {
    assert.deepEqual(await call('web_fetch', { url: 'http://site-a.test/' }),
      { error: true, text: 'web_fetch failed: proxy refused the tunnel: HTTP 401' });
  });
  await withServer(['-proxy-url', `http://agent:s3cret-pass@${hostPort}`, '-searxng-url', standin.url], {},
    async (call) => {
      const page = await call('web_fetch', { url: 'https://secure.test/bytes/4' });
      assert.ok(!page.error, page.text);
      const search = await call('web_search', { query: 'behind a locked proxy' });
      assert.ok(!search.error, search.text);
    });
  const connects = proxies.locked.requests().filter((r) => r.startsWith('CONNECT '));
  assert.ok(connects.length > 0);
  for (const c of connects) assert.match(c, /^CONNECT 198\.51\.100\.10:(80|443)$/);
});

test('an unreachable proxy is one clear line without its password', { skip }, async () => {
  const port = await freePort('127.0.0.1');
  await withServer(['-proxy-url', `http://agent:Sup3rSecret@127.0.0.1:${port}`], {}, async (call) => {
    const r = await call('web_fetch', { url: 'http://site-a.test/' });
    assert.ok(r.error);
    assert.match(r.text, /^web_fetch failed: proxy unreachable: [^\n]+$/);
    assert.ok(!r.text.includes('Sup3rSecret'), r.text);
  });
});

test('check mode validates the proxy address without showing its password', { skip }, async () => {
  const cases = [
    [['-proxy-url', 'socks5://p:1080'], 'quorvel: proxy URL must use http or https\n'],
    [['-proxy-url', 'http://agent:s%zzecret@proxy:3128'], 'quorvel: invalid proxy URL\n'],
    [['-proxy-url', 'http://proxy:3128/path'], 'quorvel: proxy URL must not contain a path, query, or fragment\n'],
  ];
  // Windows ends the line with \r\n.
  const run = async (args) => {
    const r = await runOnce(args);
    return { ...r, stderr: r.stderr.replace(/\r\n/g, '\n') };
  };
  for (const [args, stderr] of cases) {
    assert.deepEqual(await run(['-check', ...args]), { code: 1, stdout: '', stderr });
  }
  assert.deepEqual(await run(['-check', '-proxy-url', 'http://agent:secret@proxy.corp:3128']),
    { code: 0, stdout: '', stderr: '' });
});

test('SearXNG behind basic authentication', { skip }, async () => {
  await lockedStandin.reset();
  await otherOrigin.reset();
  const args = ['-searxng-url', lockedStandin.url, '-searxng-user', 'searcher'];
  await withServer(args, { QUORVEL_SEARXNG_PASSWORD: 'hunter2' }, async (call) => {
    const r = await call('web_search', { query: 'with the password' });
    assert.ok(!r.error, r.text);

    // A redirect within SearXNG's own scheme, host and port (a reverse
    // proxy moving it to another path) is followed, with the credentials.
    await lockedStandin.answer({ inside: { status: 302, location: '/search?q=moved' } });
    const moved = await call('web_search', { query: 'inside' });
    assert.ok(!moved.error, moved.text);
    assert.equal(JSON.parse(moved.text).results[0].title, 'moved result 1');

    // A redirect anywhere else is refused and names its target: another
    // origin, which would get the credentials, or a local service, whose
    // answer would come back as search results.
    const home = await startHomeService();
    try {
      const targets = [`${otherOrigin.url}/search?q=moved`, `http://127.0.0.1:${home.port}/search?format=json`];
      for (const target of targets) {
        await lockedStandin.answer({ elsewhere: { status: 302, location: target } });
        assert.deepEqual(await call('web_search', { query: 'elsewhere' }), {
          error: true,
          text: `web_search temporarily failed: SearXNG request failed: Get "${target}": redirect rejected: `
            + `only redirects within ${lockedStandin.url} are followed`,
        });
      }
    } finally {
      await home.stop();
    }
    assert.equal(home.hits(), 0);
  });
  const sent = await lockedStandin.requests();
  const authorization = `Basic ${Buffer.from('searcher:hunter2').toString('base64')}`;
  assert.ok(sent.length >= 4);
  for (const request of sent) assert.equal(request.headers.Authorization, authorization);
  assert.deepEqual(await otherOrigin.requests(), []);

  await withServer(args, { QUORVEL_SEARXNG_PASSWORD: 'wrong' }, async (call) => {
    assert.deepEqual(await call('web_search', { query: 'x' }), {
      error: true,
      text: 'web_search temporarily failed: SearXNG returned HTTP 401 '
        + '(check -searxng-user and QUORVEL_SEARXNG_PASSWORD)',
    });
  });
});
