// The binary as a process: options, exit status, standard streams, and the
// raw protocol (malformed input, cancellation, end of input).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { RawClient, runOnce, startStandin } from './lib.mjs';

let standin;
before(async () => { standin = await startStandin(); });
after(async () => { await standin.stop(); });

test('check mode exits 0 without output, even without a SearXNG', async () => {
  const r = await runOnce(['-check', '-searxng-url', 'http://127.0.0.1:1']);
  assert.deepEqual(r, { code: 0, stdout: '', stderr: '' });
});

test('bad options print one line on stderr and exit 1', async () => {
  const cases = [
    [['-check', '-max-results', '0'], 'quorvel: max-results must be between 1 and 20\n'],
    [['-timeout', '0.5'], 'quorvel: timeout must be between 1 and 120 seconds\n'],
    [['-searxng-url', 'ftp://h', '-check'], 'quorvel: SearXNG URL must use http or https\n'],
    [['-check', 'false'], 'quorvel: unexpected arguments: [false]\n'],
  ];
  for (const [args, want] of cases) {
    const r = await runOnce(args);
    assert.equal(r.code, 1, args.join(' '));
    assert.equal(r.stderr, want);
    assert.equal(r.stdout, '');
  }
});

test('parser errors print the parser text and usage, then the one final line', async () => {
  const r = await runOnce(['-nope']);
  assert.equal(r.code, 1);
  assert.equal(r.stdout, '');
  assert.match(r.stderr, /^flag provided but not defined: -nope\nUsage of quorvel:\n/);
  assert.ok(r.stderr.endsWith('\nquorvel: flag provided but not defined: -nope\n'), r.stderr);
  const help = await runOnce(['-h']);
  assert.equal(help.code, 1);
  assert.ok(help.stderr.endsWith('quorvel: flag: help requested\n'));
});

test('end of input with no calls exits 0 silently', async () => {
  const r = await runOnce(['-searxng-url', standin.url]);
  assert.deepEqual(r, { code: 0, stdout: '', stderr: '' });
});

test('undecodable input ends the process with status 1 and one line', async () => {
  const r = await runOnce(['-searxng-url', standin.url], 'not json\n');
  assert.equal(r.code, 1);
  assert.equal(r.stderr.split('\n').length, 2, r.stderr);
  assert.match(r.stderr, /^quorvel: MCP stdio server: .+\n$/);
});

test('a cancelled slow call ends promptly and the next call works', async () => {
  const client = new RawClient(['-searxng-url', standin.url, '-timeout', '60']);
  await client.initialize();
  client.send({ id: 'slow', method: 'tools/call', params: { name: 'web_search', arguments: { query: 'slow' } } });
  await new Promise((r) => setTimeout(r, 300));
  client.send({ method: 'notifications/cancelled', params: { requestId: 'slow', reason: 'test' } });
  const next = await client.callTool(2, 'web_search', { query: 'after cancel' });
  assert.equal(next.result.isError, undefined);
  assert.equal(JSON.parse(next.result.content[0].text).results.length, 3);
  // The stand-in holds the slow answer for 30 s; the process can only end
  // before that if the cancelled request was really abandoned.
  const started = Date.now();
  const code = await client.end();
  assert.equal(code, 0);
  assert.ok(Date.now() - started < 10000, `exit took ${Date.now() - started} ms`);
  assert.equal(client.stderr, '');
});

test('running calls are cancelled when input ends', async () => {
  const client = new RawClient(['-searxng-url', standin.url, '-timeout', '60']);
  await client.initialize();
  client.send({ id: 9, method: 'tools/call', params: { name: 'web_search', arguments: { query: 'slow' } } });
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await client.end(), 0);
  assert.equal(client.stderr, '');
});

test('bad messages get protocol errors and the next call still works', async () => {
  const client = new RawClient(['-searxng-url', standin.url]);
  await client.initialize();
  const tooLong = await client.callTool(5, 'web_search', { query: 'q', language: 'x'.repeat(36) });
  assert.equal(tooLong.result.isError, true);
  assert.match(tooLong.result.content[0].text, /^validating "arguments": /);
  const wrongType = await client.callTool(6, 'web_search', { query: 42 });
  assert.match(wrongType.result.content[0].text, /^validating "arguments": /);
  const nullArg = await client.callTool(7, 'web_search', { query: 'a', page: null });
  assert.match(nullArg.result.content[0].text, /^validating "arguments": /);
  const unknown = await client.callTool(8, 'web_nope', {});
  assert.equal(unknown.error.code, -32602);
  assert.equal(unknown.error.message, 'unknown tool "web_nope"');
  client.child.stdin.write(Buffer.concat([
    Buffer.from('{"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"web_search","arguments":{"query":"caf'),
    Buffer.from([0xe9, 0xff]),
    Buffer.from('"}}}\n'),
  ]));
  const invalidUtf8 = await client.reply(12);
  assert.equal(invalidUtf8.result.isError, undefined);
  assert.equal(JSON.parse(invalidUtf8.result.content[0].text).query, 'caf\ufffd\ufffd');
  const ok = await client.callTool(11, 'web_search', { query: 'fine' });
  assert.equal(JSON.parse(ok.result.content[0].text).query, 'fine');
  assert.equal(await client.end(), 0);
  assert.equal(client.stderr, '');
  for (const line of client.stdoutLines) JSON.parse(line);  // nothing but protocol lines
});
