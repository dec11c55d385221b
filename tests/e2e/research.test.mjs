// web_news_research end to end: the official MCP client drives the built
// binary inside the test network's client namespace. The stand-in SearXNG
// (started in that namespace) answers each query as the test sets it, and
// the test sites serve /article pages whose date metadata is written from
// the real clock just before each call: well inside the window (one to three
// hours old, for a six-hour window) or well outside it (thirty hours old).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { RawClient, connectStdio, startHomeService, startStandin } from './lib.mjs';

const onTestnet = process.env.QUORVEL_TESTNET === '1';
const skip = onTestnet ? false : 'needs the test network (run through tests/testnet/run-in-client.sh as root)';

let standin;
let client;
let stderr;
const clientErrors = [];

before(async () => {
  if (!onTestnet) return;
  standin = await startStandin();
  ({ client, stderr } = await connectStdio(['-searxng-url', `${standin.url}/`, '-timeout', '20'], {
    // The SDK runs notification handlers a microtask later but settles a
    // reply at once, so a progress notification that shares a read with
    // its reply finds its handler gone and is reported here although it
    // came first on the wire (the raw-line test below checks the order
    // itself).
    onerror: (e) => {
      if (!String(e).includes('progress notification for an unknown token')) clientErrors.push(String(e));
    },
  }));
});

after(async () => {
  if (!client) return;
  await client.close();
  await standin.stop();
  assert.equal(stderr(), '');
  assert.deepEqual(clientErrors, []);
});

const NOTICE = 'Freshness is verified only from machine-readable page metadata. Snippets and index dates are not '
  + 'evidence; distinct domains are not necessarily independent sources.';

// RFC 3339 UTC with whole seconds, `hours` before now.
function hoursAgo(hours) {
  return new Date(Date.now() - hours * 3600_000).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

// An /article page address with its parameters in sorted order, encoded as
// the search client re-encodes them, so the address comes back unchanged.
function article(host, slug, params = {}) {
  const query = new URLSearchParams(Object.entries(params).sort(([a], [b]) => (a < b ? -1 : 1)));
  const text = query.toString();
  return `http://${host}/article/${slug}${text ? `?${text}` : ''}`;
}

// The search client's title cluster: SHA-256 of the normalised title.
function clusterOf(title) {
  const normal = title.split(/\s+/).filter(Boolean).join(' ').toLowerCase().replace(/[^\p{L}\p{N} ]/gu, '');
  return `title-${createHash('sha256').update(normal).digest('hex').slice(0, 16)}`;
}

function hit(title, url) {
  return { title, url, content: `Snippet of ${title}`, engines: ['bing'], score: 1, category: 'news' };
}

async function call(args, options) {
  const r = await client.callTool({ name: 'web_news_research', arguments: args }, undefined, options);
  assert.equal(r.content.length, 1);
  assert.equal(r.content[0].type, 'text');
  return r;
}

// The document, after checking that returnedBytes is the text's own length.
async function research(args, options) {
  const r = await call(args, options);
  assert.ok(!r.isError, r.content[0].text);
  const text = r.content[0].text;
  const doc = JSON.parse(text);
  assert.equal(doc.outputBudget.returnedBytes, Buffer.byteLength(text, 'utf8'));
  return doc;
}

async function researchError(args) {
  const r = await call(args);
  assert.equal(r.isError, true, r.content[0].text);
  return r.content[0].text;
}

// Replaces the members that depend on timing with fixed marks after checking
// their form; retrievedAt and cutoff must be six hours apart.
function masked(doc) {
  assert.match(doc.retrievedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  assert.equal(Date.parse(doc.retrievedAt) - Date.parse(doc.cutoff), doc.freshnessHours * 3600_000);
  assert.ok(Number.isInteger(doc.elapsedMs) && doc.elapsedMs >= 0);
  const out = { ...doc, retrievedAt: '(now)', cutoff: '(cutoff)', elapsedMs: 0 };
  out.queryLog = doc.queryLog.map((q) => {
    assert.ok(Number.isInteger(q.elapsedMs));
    return { ...q, elapsedMs: 0 };
  });
  return out;
}

test('fresh stories, every kind of rejection, duplicates and failures, member by member', { skip }, async () => {
  await standin.reset();
  const fresh2 = hoursAgo(2);
  const fresh1 = hoursAgo(1);
  const stale = hoursAgo(30);
  const story = 'Harbour ferry strike ends';
  const pages = {
    ferryA: article('site-a.test', 'ferry-a', {
      title: story, published: fresh2, jsonld: fresh2, authors: 'Mira Holm|Jon Vik', publisher: 'Coastal Daily',
      body: 'Ferry crews returned to work after the strike ended overnight.',
    }),
    ferryB: article('www.site-a.test', 'ferry-b', { title: story, jsonld: fresh2, body: 'Ferries sail again.' }),
    ferryC: article('site-b.test', 'ferry-c', {
      title: story, published: fresh1, modified: fresh1, publisher: 'Bay News', body: 'The strike is over.',
    }),
    conflict: article('site-b.test', 'conflict', { title: 'Bridge closed', published: fresh2, jsonld: hoursAgo(3) }),
    low: article('site-c.test', 'low', { title: 'Tram timetable changes', time: fresh2 }),
    missing: article('site-c.test', 'missing', { title: 'Council budget approved' }),
    old: article('site-a.test', 'old', { title: 'Old harbour story', published: stale }),
  };
  const gone = 'http://site-c.test/status/404';
  await standin.answer({
    'harbour ferry': { results: [
      hit(story, pages.ferryA), hit('Bridge closed', pages.conflict), hit('Tram timetable changes', pages.low),
      hit('Old harbour story', pages.old),
    ] },
    'city council': {
      results: [
        hit('Harbour Ferry Strike Ends', pages.ferryB), hit('Harbour ferry strike ends!', pages.ferryC),
        hit('Council budget approved', pages.missing),
        hit('Harbour ferry strike ends', `${pages.ferryA}&utm_source=feed#top`),  // a duplicate across queries
        hit('Museum reopens', gone),
      ],
      unresponsive_engines: [['google', 'CAPTCHA']],
    },
    'failing query': { status: 500 },
  });

  const doc = await research({
    queries: ['harbour ferry', '  city council ', 'failing query'], freshness_hours: 6, max_candidates: 12,
  });
  const meta = (source, value) => ({ kind: 'published', source, value, parsedAt: value });
  const rejectedOf = (title, url, sourceDomain, publishedAt, reason, detail) => {
    const r = { title, url, sourceDomain };
    if (publishedAt) r.publishedAt = publishedAt;
    return { ...r, reason, detail };
  };
  assert.deepEqual(masked(doc), {
    notice: NOTICE,
    retrievedAt: '(now)',
    cutoff: '(cutoff)',
    freshnessHours: 6,
    approximateTimeRange: 'day',
    elapsedMs: 0,
    queryLog: [
      { query: 'harbour ferry', rawResultCount: 4, resultCount: 4, empty: false, elapsedMs: 0, unresponsiveEngines: null },
      { query: 'city council', rawResultCount: 5, resultCount: 5, empty: false, elapsedMs: 0,
        unresponsiveEngines: [{ engine: 'google', error: 'CAPTCHA' }] },
      { query: 'failing query', rawResultCount: 0, resultCount: 0, empty: false, elapsedMs: 0, unresponsiveEngines: null,
        error: 'SearXNG returned HTTP 500' },
    ],
    errors: [
      { stage: 'search', query: 'failing query', error: 'SearXNG returned HTTP 500' },
      { stage: 'fetch', url: gone, error: 'website returned HTTP 404' },
    ],
    stories: [{
      title: story,
      titleClusterId: clusterOf(story),
      publishedAt: fresh1,
      sources: [
        {
          url: pages.ferryA, canonicalUrl: 'http://site-a.test/article/ferry-a', sourceDomain: 'site-a.test',
          registrableDomain: 'site-a.test', publisher: 'Coastal Daily', authors: ['Mira Holm', 'Jon Vik'], authorsCount: 2,
          authorsTruncated: false, publishedAt: fresh2, modifiedAt: '',
          dateEvidence: [meta('meta[property=article:published_time]', fresh2), meta('jsonld.NewsArticle.datePublished', fresh2)],
          dateEvidenceCount: 2, dateEvidenceTruncated: false, dateConfidence: 'high', dateConflict: false,
          excerpt: `# ${story}\n\nFerry crews returned to work after the strike ended overnight.`,
        },
        {
          url: pages.ferryB, canonicalUrl: 'http://www.site-a.test/article/ferry-b', sourceDomain: 'www.site-a.test',
          registrableDomain: 'site-a.test', publisher: '', authors: null, authorsCount: 0, authorsTruncated: false,
          publishedAt: fresh2, modifiedAt: '', dateEvidence: [meta('jsonld.NewsArticle.datePublished', fresh2)],
          dateEvidenceCount: 1, dateEvidenceTruncated: false, dateConfidence: 'high', dateConflict: false,
          excerpt: `# ${story}\n\nFerries sail again.`,
        },
        {
          // The third source of a standard story carries no excerpt.
          url: pages.ferryC, canonicalUrl: 'http://site-b.test/article/ferry-c', sourceDomain: 'site-b.test',
          registrableDomain: 'site-b.test', publisher: 'Bay News', authors: null, authorsCount: 0, authorsTruncated: false,
          publishedAt: fresh1, modifiedAt: fresh1,
          dateEvidence: [meta('meta[property=article:published_time]', fresh1),
            { kind: 'modified', source: 'meta[property=article:modified_time]', value: fresh1, parsedAt: fresh1 }],
          dateEvidenceCount: 2, dateEvidenceTruncated: false, dateConfidence: 'high', dateConflict: false, excerpt: '',
        },
      ],
      distinctDomains: 2,
      sourceCount: 3,
      excerptSourceCount: 2,
      excerptsTruncated: true,
    }],
    rejected: [
      rejectedOf('Bridge closed', pages.conflict, 'site-b.test', fresh2, 'date_conflict',
        'strong publication-date metadata disagrees'),
      rejectedOf('Tram timetable changes', pages.low, 'site-c.test', fresh2, 'insufficient_date_confidence',
        'time[datetime] fallback alone does not prove publication time'),
      rejectedOf('Council budget approved', pages.missing, 'site-c.test', '', 'missing_verified_date',
        'no parseable machine-readable publication date'),
      rejectedOf('Old harbour story', pages.old, 'site-a.test', stale, 'outside_freshness_window',
        'page publication date is outside cutoff and retrieval time'),
      rejectedOf('Museum reopens', gone, 'site-c.test', '', 'fetch_failed', 'website returned HTTP 404'),
    ],
    distinctDomains: 2,
    candidateCount: 8,
    fetchedCount: 8,
    empty: false,
    truncated: true,
    responseMode: 'standard',
    appliedLimits: {
      maxStories: 5, maxCandidates: 12, excerptCharacters: 700, excerptSourcesPerStory: 2, authorsPerSource: 4,
      dateEvidencePerSource: 4, rejectedExamples: 8,
    },
    outputBudget: { mode: 'standard', limitBytes: 32768, targetBytes: 24576, returnedBytes: doc.outputBudget.returnedBytes, truncated: true },
    rejectedCounts: {
      date_conflict: 1, fetch_failed: 1, insufficient_date_confidence: 1, missing_verified_date: 1, outside_freshness_window: 1,
    },
    rejectedCount: 5,
    rejectedTruncated: false,
  });
  // Member order is part of the document.
  assert.deepEqual(Object.keys(doc), ['notice', 'retrievedAt', 'cutoff', 'freshnessHours', 'approximateTimeRange',
    'elapsedMs', 'queryLog', 'errors', 'stories', 'rejected', 'distinctDomains', 'candidateCount', 'fetchedCount',
    'empty', 'truncated', 'responseMode', 'appliedLimits', 'outputBudget', 'rejectedCounts', 'rejectedCount',
    'rejectedTruncated']);
  assert.deepEqual(Object.keys(doc.rejectedCounts), Object.keys(doc.rejectedCounts).sort());

  // Every search asked SearXNG for news of the day, twenty results, in order.
  const targets = (await standin.requests()).map((r) => new URL(r.target, standin.url).searchParams);
  assert.deepEqual(targets.map((p) => p.get('q')), ['harbour ferry', 'city council', 'failing query']);
  for (const p of targets) {
    assert.equal(p.get('categories'), 'news');
    assert.equal(p.get('time_range'), 'day');
  }
});

// Four fresh two-source stories on two registrable domains, and one story
// whose sources share a registrable domain through subdomains.
async function setStories(count, { body = 'Short story text.', sources = 2, delay } = {}) {
  const results = [];
  const when = hoursAgo(2);
  for (let i = 1; i <= count; i++) {
    const title = `Story number ${i} about the port`;
    for (const host of ['site-a.test', 'site-b.test', 'site-c.test'].slice(0, sources)) {
      const params = { title, published: when, body };
      if (delay) params.delay = delay;
      results.push(hit(title, article(host, `story-${i}`, params)));
    }
  }
  return results;
}

test('more stories than max_stories, and the distinct-domain rule', { skip }, async () => {
  await standin.reset();
  const when = hoursAgo(2);
  const twin = 'Twin subdomains report';
  await standin.answer({
    stories: { results: [
      hit(twin, article('site-a.test', 'twin', { title: twin, published: when })),
      hit(twin, article('www.site-a.test', 'twin', { title: twin, published: when })),
      ...(await setStories(3)),
    ] },
  });
  const doc = await research({
    queries: ['stories'], freshness_hours: 6, max_stories: 2, max_candidates: 40, min_distinct_domains: 2,
  });
  assert.deepEqual(doc.stories.map((s) => [s.title, s.sourceCount, s.distinctDomains]), [
    ['Story number 1 about the port', 2, 2], ['Story number 2 about the port', 2, 2],
  ]);
  assert.equal(doc.truncated, true);
  assert.deepEqual(doc.rejectedCounts, { insufficient_distinct_domains: 2, story_limit: 2 });
  assert.deepEqual(doc.rejected.map((r) => [r.title, r.sourceDomain, r.reason, r.detail]), [
    [twin, 'site-a.test', 'insufficient_distinct_domains', 'story has 1 distinct domains; 2 required'],
    [twin, 'www.site-a.test', 'insufficient_distinct_domains', 'story has 1 distinct domains; 2 required'],
    ['Story number 3 about the port', 'site-a.test', 'story_limit', 'max_stories reached'],
    ['Story number 3 about the port', 'site-b.test', 'story_limit', 'max_stories reached'],
  ]);
  assert.equal(doc.distinctDomains, 2);
});

test('every search failing is a successful, empty answer', { skip }, async () => {
  await standin.reset();
  await standin.answer({ 'down one': { status: 500 }, 'down two': { status: 403 } });
  const doc = await research({ queries: ['down one', 'down two'], freshness_hours: 48 });
  assert.equal(doc.approximateTimeRange, 'month');
  const jsonOff = 'SearXNG returned HTTP 403 (SearXNG answers JSON only when search.formats in its settings.yml lists json)';
  assert.deepEqual(doc.errors, [
    { stage: 'search', query: 'down one', error: 'SearXNG returned HTTP 500' },
    { stage: 'search', query: 'down two', error: jsonOff },
  ]);
  assert.deepEqual(doc.queryLog.map((q) => [q.error, q.unresponsiveEngines, q.resultCount]), [
    ['SearXNG returned HTTP 500', null, 0], [jsonOff, null, 0],
  ]);
  assert.equal(doc.candidateCount, 0);
  assert.equal(doc.fetchedCount, 0);
  assert.deepEqual(doc.stories, []);
  assert.deepEqual(doc.rejected, []);
  assert.deepEqual(doc.rejectedCounts, {});
  assert.equal(doc.empty, true);
  assert.equal(doc.truncated, false);
});

test('a candidate on the machine itself is a failed read, never fetched', { skip }, async () => {
  const home = await startHomeService();
  try {
    await standin.reset();
    const fresh = hoursAgo(1);
    await standin.answer({
      'home story': { results: [
        hit('Ferry news at home', `${home.urls[0]}article/ferry?jsonld=${encodeURIComponent(fresh)}`),
        hit('Ferry news at home, v6', `${home.urls[1]}article/ferry?jsonld=${encodeURIComponent(fresh)}`),
      ] },
    });
    const doc = await research({ queries: ['home story'], freshness_hours: 6 });
    assert.deepEqual(doc.errors.map((e) => [e.stage, e.error]), [
      ['fetch', 'SSRF protection blocked address 198.51.100.2'],
      ['fetch', 'SSRF protection blocked address 2001:db8:1::2'],
    ]);
    assert.deepEqual(doc.rejectedCounts, { fetch_failed: 2 });
    assert.deepEqual(doc.stories, []);
    assert.equal(home.hits(), 0);
  } finally {
    await home.stop();
  }
});

test('standard and deep mode', { skip }, async () => {
  await standin.reset();
  const body = 'The harbour authority confirmed the new schedule for the winter season. '.repeat(20);
  await standin.answer({ modes: { results: await setStories(1, { body, sources: 3 }) } });
  const standard = await research({ queries: ['modes'], freshness_hours: 6 });
  const deep = await research({ queries: ['modes'], freshness_hours: 6, response_mode: 'deep' });
  assert.deepEqual(standard.stories[0].sources.map((s) => s.excerpt.length > 0), [true, true, false]);
  assert.deepEqual(deep.stories[0].sources.map((s) => s.excerpt.length > 0), [true, true, true]);
  for (const [doc, limit] of [[standard, 700], [deep, 1200]]) {
    for (const s of doc.stories[0].sources.filter((x) => x.excerpt)) {
      assert.ok([...s.excerpt].length <= limit);
      assert.ok([...s.excerpt].length > limit - 100, s.excerpt);
    }
  }
  assert.equal(standard.stories[0].excerptsTruncated, true);
  assert.equal(deep.stories[0].excerptsTruncated, false);
  assert.deepEqual(deep.appliedLimits, {
    maxStories: 5, maxCandidates: 10, excerptCharacters: 1200, excerptSourcesPerStory: 3, authorsPerSource: 10,
    dateEvidencePerSource: 10, rejectedExamples: 16,
  });
  assert.deepEqual({ ...deep.outputBudget, returnedBytes: 0 },
    { mode: 'deep', limitBytes: 32768, targetBytes: 32768, returnedBytes: 0, truncated: false });
  assert.equal(deep.truncated, false);
});

test('a large answer is trimmed to its target, keeping every count', { skip }, async () => {
  await standin.reset();
  const when = hoursAgo(2);
  const results = [];
  for (let i = 1; i <= 10; i++) {
    const title = `Dredging plan part ${i}`;
    for (const host of ['site-a.test', 'site-b.test']) {
      results.push(hit(title, article(host, `dredge-${i}`, {
        title, published: when, jsonld: when, modified: when, name_date: when, filler: '3',
        authors: 'Ann One|Bo Two|Cy Three|Di Four|Ed Five|Fay Six', publisher: 'Harbour Press',
      })));
    }
  }
  const gone = [];
  for (let i = 1; i <= 10; i++) gone.push(hit(`Gone ${i} ${'x'.repeat(150)}`, `http://site-c.test/status/410?n=${i}`));
  await standin.answer({ large: { results }, large2: { results: gone } });
  const doc = await research({ queries: ['large', 'large2'], freshness_hours: 6, max_stories: 10, max_candidates: 30 });
  assert.equal(doc.candidateCount, 30);
  assert.equal(doc.stories.length, 10);
  assert.ok(doc.outputBudget.returnedBytes <= 24576, String(doc.outputBudget.returnedBytes));
  assert.equal(doc.outputBudget.truncated, true);
  assert.equal(doc.truncated, true);
  // Rejection examples go first; every count stays complete.
  assert.deepEqual(doc.rejected, []);
  assert.equal(doc.rejectedTruncated, true);
  assert.equal(doc.rejectedCount, 10);
  assert.deepEqual(doc.rejectedCounts, { fetch_failed: 10 });
  assert.equal(doc.errors.length, 10);
  // Then date evidence, one item at a time from the end backwards: in
  // reading order the sources list all four, then at most one source some,
  // then none. Authors and excerpts are touched only once evidence is gone.
  const sources = doc.stories.flatMap((s) => s.sources);
  const listed = sources.map((s) => s.dateEvidence.length);
  const firstShort = listed.findIndex((n) => n < 4);
  assert.ok(firstShort >= 0);
  assert.ok(listed.slice(firstShort + 1).every((n) => n === 0), JSON.stringify(listed));
  for (const s of sources) {
    assert.equal(s.dateEvidenceCount, 4);
    assert.equal(s.dateEvidenceTruncated, s.dateEvidence.length < 4);
    assert.equal(s.authorsCount, 6);
    assert.equal(s.authorsTruncated, true);
  }
  if (listed.some((n) => n > 0)) {
    assert.ok(sources.every((s) => s.authors.length === 4));
    assert.ok(sources.every((s) => s.excerpt.length > 500));
  }
});

test('an answer that cannot fit under the hard limit fails the call', { skip }, async () => {
  await standin.reset();
  // Forty failed reads of long addresses: the error records alone, which are
  // never trimmed, need more than 32768 bytes.
  const answers = {};
  for (let q = 0; q < 4; q++) {
    answers[`unfit ${q}`] = { results: Array.from({ length: 10 }, (_, i) =>
      hit(`Unfit ${q}-${i}`, `http://site-c.test/status/404?pad=${'p'.repeat(900)}&n=${q}-${i}`)) };
  }
  await standin.answer(answers);
  const text = await researchError({ queries: Object.keys(answers), freshness_hours: 6, max_candidates: 40 });
  assert.match(text, /^web_news_research failed: research response requires \d+ bytes after optional data was removed; hard limit is 32768 bytes$/);
  assert.ok(Number(/requires (\d+)/.exec(text)[1]) > 32768);
});

test('the focus question finds a story deep inside a long page', { skip }, async () => {
  await standin.reset();
  const title = 'Lighthouse keeper rescues stranded sailors';
  const story = 'The lighthouse keeper rescued two stranded sailors from the reef at dawn, the coastguard said.';
  const url = article('site-b.test', 'long', {
    title: 'Coastal news roundup', published: hoursAgo(2), filler: '80', before: 'Update from the coast.', body: story,
  });
  await standin.answer({ lighthouse: { results: [hit(title, url)] } });
  const doc = await research({ queries: ['lighthouse'], freshness_hours: 6 });
  assert.equal(doc.stories.length, 1);
  assert.equal(doc.stories[0].title, title);
  assert.equal(doc.stories[0].sources[0].excerpt, `Update from the coast.\n\n${story}`);
});

test('bad input: the schema and the runner', { skip }, async () => {
  const schema = [
    { queries: ['q'] },
    { queries: [], freshness_hours: 6 },
    { queries: ['a', 'b', 'c', 'd', 'e'], freshness_hours: 6 },
    { queries: [''], freshness_hours: 6 },
    { queries: ['q'], freshness_hours: 169 },
    { queries: ['q'], freshness_hours: 6, max_candidates: 41 },
    { queries: ['q'], freshness_hours: 6, response_mode: 'Deep' },
    { queries: ['q'], freshness_hours: 6, extra: true },
  ];
  for (const args of schema) {
    const text = await researchError(args);
    assert.ok(text.startsWith('validating "arguments": '), text);
  }
  assert.equal(await researchError({ queries: ['ok', ' \u00a0 '], freshness_hours: 6 }),
    'web_news_research failed: queries must not contain empty items');
});

test('progress notifications with a token, none without', { skip }, async () => {
  await standin.reset();
  // Pages that take a moment, so that most notifications reach the client
  // apart from the reply (see below).
  await standin.answer({ progress: { results: await setStories(3, { delay: '0.05' }) } });
  const seen = [];
  const doc = await research({ queries: ['progress', 'progress'], freshness_hours: 6 },
    { onprogress: (p) => seen.push(p) });
  assert.equal(doc.candidateCount, 6);
  const all = [
    { progress: 1, message: 'searched 1 of 2 queries' },
    { progress: 2, message: 'searched 2 of 2 queries' },
    ...[1, 2, 3, 4, 5, 6].map((n) => ({ progress: 2 + n, total: 8, message: `read ${n} of 6 pages` })),
  ];
  // The SDK drops those that arrive in one read with the reply (see
  // before()); what it saw is a prefix.
  assert.ok(seen.length >= 3, JSON.stringify(seen));
  assert.deepEqual(seen, all.slice(0, seen.length));

  // Raw lines: notifications come before the reply and never after it; a
  // call without a token gets the reply alone.
  const raw = new RawClient(['-searxng-url', `${standin.url}/`, '-timeout', '20']);
  await raw.initialize();
  const args = { queries: ['progress'], freshness_hours: 6 };
  raw.send({ id: 7, method: 'tools/call', params: { name: 'web_news_research', arguments: args, _meta: { progressToken: 'p-7' } } });
  await raw.reply(7);
  raw.send({ id: 8, method: 'tools/call', params: { name: 'web_news_research', arguments: args } });
  await raw.reply(8);
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(await raw.end(), 0);
  const lines = raw.stdoutLines.map((l) => JSON.parse(l)).slice(1);  // after the initialize reply
  const kinds = lines.map((m) => (m.method === 'notifications/progress' ? `progress ${m.params.progressToken}` : `reply ${m.id}`));
  assert.deepEqual(kinds, ['progress p-7', 'progress p-7', 'progress p-7', 'progress p-7', 'progress p-7',
    'progress p-7', 'progress p-7', 'reply 7', 'reply 8']);
  const values = lines.filter((m) => m.method).map((m) => m.params.progress);
  assert.deepEqual(values, [1, 2, 3, 4, 5, 6, 7]);
});

test('a cancelled call ends promptly and the next one works', { skip }, async () => {
  await standin.reset();
  const results = [];
  for (let i = 0; i < 8; i++) {
    results.push(hit(`Slow ${i}`, article('site-a.test', `slow-${i}`, { title: `Slow ${i}`, delay: '15' })));
  }
  await standin.answer({ slow: { results } });
  const controller = new AbortController();
  const started = Date.now();
  const pending = call({ queries: ['slow'], freshness_hours: 6 }, { signal: controller.signal });
  setTimeout(() => controller.abort(), 500);
  await assert.rejects(pending);
  assert.ok(Date.now() - started < 3000);
  await standin.answer({ after: { results: await setStories(1) } });
  const doc = await research({ queries: ['after'], freshness_hours: 6 });
  assert.equal(doc.stories.length, 1);
});
