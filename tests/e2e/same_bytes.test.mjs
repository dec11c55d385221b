// The Windows build (tests/windows) and the self-contained Linux build
// (tests/linux) answer every call with the same bytes as the regular Linux
// build. Both run side by side inside the test network's client namespace
// (through tests/testnet/run-in-client.sh): QUORVEL_LINUX_BIN is the regular
// program, QUORVEL_BIN the other one (tests/windows/wine-quorvel.sh,
// tests/linux/chroot-quorvel.sh).
// Fields that hold the time of the call or its duration are masked; every
// other byte of every reply must match.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { connectStdio, startStandin } from './lib.mjs';

const onTestnet = process.env.QUORVEL_TESTNET === '1';
const skip = !onTestnet ? 'needs the test network (run through tests/testnet/run-in-client.sh as root)'
  : !process.env.QUORVEL_LINUX_BIN || !process.env.QUORVEL_BIN ? 'needs QUORVEL_LINUX_BIN and QUORVEL_BIN'
  : false;

let standin;
const servers = {};

async function connect(name, command) {
  const { client } = await connectStdio(['-searxng-url', `${standin.url}/`, '-timeout', '20'],
                                        { command, name: 'quorvel-same-bytes' });
  servers[name] = client;
}

before(async () => {
  if (skip) return;
  standin = await startStandin();
  await connect('linux', process.env.QUORVEL_LINUX_BIN);
  await connect('other', process.env.QUORVEL_BIN);
});

after(async () => {
  for (const client of Object.values(servers)) await client.close();
  if (standin) await standin.stop();
});

const timing = /"(retrievedAt|elapsedMs|parsedAt)":("[^"]*"|\d+)/g;

// The reply as one string, with the timing fields masked both in the text
// content and in the structured content.
function masked(result) {
  const copy = structuredClone(result);
  for (const item of copy.content ?? []) {
    if (item.type === 'text') item.text = item.text.replace(timing, '"$1":"(masked)"');
  }
  return JSON.stringify(copy).replace(timing, '"$1":"(masked)"');
}

async function sameReply(name, args) {
  const linux = await servers.linux.callTool({ name, arguments: args });
  const other = await servers.other.callTool({ name, arguments: args });
  const [a, b] = [masked(other), masked(linux)];
  if (a === b) return;
  // Where they part, rather than two long lines.
  let at = 0;
  while (a[at] === b[at]) at++;
  assert.fail(`${name} ${JSON.stringify(args)} differs at byte ${at}:\n` +
              `  other:   ${a.slice(Math.max(0, at - 60), at + 60)}\n` +
              `  linux:   ${b.slice(Math.max(0, at - 60), at + 60)}`);
}

test('the handshake and the tool list are the same', { skip }, async () => {
  assert.deepEqual(servers.other.getServerVersion(), servers.linux.getServerVersion());
  assert.deepEqual(servers.other.getServerCapabilities(), servers.linux.getServerCapabilities());
  assert.deepEqual(await servers.other.listTools(), await servers.linux.listTools());
});

const pages = [
  'http://site-a.test/files/article.html',
  'http://site-a.test/files/boilerplate.html',
  'http://site-a.test/files/feed.xml',
  'http://site-a.test/news/harbour-bridge',
  'http://site-c.test/files/report.pdf',
  'http://site-c.test/gzip/3000',
  'http://site-b.test/files/invalid.json',
  'http://site-b.test/files/valid.json',
  'http://site-b.test/files/utf16.txt',
  'http://site-b.test/no-content-type?file=page.html',
  'http://site-a.test/content-type?value=text/html&file=cp1251.html',
  'http://site-a.test/content-type?value=Text/HTML;%20Charset=ISO-8859-1&file=latin1.html',
  'http://bücher.test/files/page.html',
  'http://site-a.test/redirect/2?final=http://site-c.test/files/article.html',
  'https://secure.test/files/article.html',
  // Refusals and failures: the same texts.
  'https://wrong-name.test/',
  'https://site-b.test/',
  'http://loopback.test/',
  'http://site-a.test/redirect-to?url=http://127.0.0.1/',
  'http://site-a.test/status/404',
  'http://site-a.test/status/500',
  'http://site-a.test/bytes/10485761',
  'http://user@site-a.test/',
  'http://[fe80::1%25eth0]/',
];

test('web_fetch gives the same document or error for every page', { skip }, async () => {
  for (const url of pages) await sameReply('web_fetch', { url });
  await sameReply('web_fetch', { url: pages[0], max_chars: 500 });
});

test('web_search gives the same page of results', { skip }, async () => {
  for (const query of ['harbour bridge', 'gzip', 'many', 'dups', 'dates', 'long', 'status500', 'malformed']) {
    await sameReply('web_search', { query });
  }
  await sameReply('web_search', { query: 'many', max_results: 3, page: 2, time_range: 'day' });
});
