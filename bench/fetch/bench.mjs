// The web_fetch benchmark: quorvel's web_fetch against the web_url_read tool
// of mcp-searxng and the fetch_markdown tool of mcp-fetch-server, all three
// driven through the official MCP client, each server a stdio child process.
// Started by run.sh inside the test network's client namespace; see there.
//
//   node bench.mjs --quorvel BIN --site URL --loopback URL --pages a,b,c
//                  [--runs N] [--peer-runs N] [--peers all|none] [--out FILE]
//
// --site is where quorvel and mcp-searxng read the pages (a test-network
// site); --loopback is where mcp-fetch-server reads the same files (its
// address check refuses the documentation ranges but not an IPv4-mapped
// loopback literal). Each URL carries a fresh "?run=" so no cache answers.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));
const { values: opt } = parseArgs({
  options: {
    quorvel: { type: 'string' },
    site: { type: 'string' },
    loopback: { type: 'string' },
    pages: { type: 'string' },
    runs: { type: 'string', default: '5' },
    'peer-runs': { type: 'string', default: '3' },
    peers: { type: 'string', default: 'all' },
    out: { type: 'string' },
  },
});
for (const k of ['quorvel', 'site', 'loopback', 'pages']) {
  if (!opt[k]) { console.error(`bench.mjs: --${k} is required`); process.exit(2); }
}
const runs = Number(opt.runs);
const peerRuns = Math.min(Number(opt['peer-runs']), runs);
const pages = opt.pages.split(',');
const callTimeout = 180_000;
const report = { pages: {}, pdf: {}, rss: {}, concurrency: {}, big: {}, notes: [] };

// ---- process memory ------------------------------------------------------

function status(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/status`, 'utf8');
    const kb = (key) => Number((new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(text) || [0, 0])[1]);
    return { rss: kb('VmRSS'), hwm: kb('VmHWM') };
  } catch { return { rss: 0, hwm: 0 }; }
}

// Zeroes the peak (VmHWM) so that a phase's peak is its own.
function resetPeak(pid) {
  try { writeFileSync(`/proc/${pid}/clear_refs`, '5'); return true; } catch { return false; }
}

function descendants(pid) {
  const out = [];
  const walk = (p) => {
    let tasks = [];
    try { tasks = readdirSync(`/proc/${p}/task`); } catch { return; }
    for (const t of tasks) {
      let kids = '';
      try { kids = readFileSync(`/proc/${p}/task/${t}/children`, 'utf8'); } catch { continue; }
      for (const k of kids.trim().split(/\s+/).filter(Boolean)) { out.push(Number(k)); walk(k); }
    }
  };
  walk(pid);
  return out;
}

// Samples the summed RSS of a process and its descendants (quorvel reads PDF
// in a child process) every 20 ms; peak() gives the largest sum seen.
function treeSampler(pid) {
  let peak = 0;
  const tick = () => {
    let sum = status(pid).rss;
    for (const c of descendants(pid)) sum += status(c).rss;
    if (sum > peak) peak = sum;
  };
  const timer = setInterval(tick, 20);
  return { reset() { peak = 0; tick(); }, peak() { tick(); return peak; }, stop() { clearInterval(timer); } };
}

const mib = (kb) => Math.round(kb / 1024);

// ---- servers -------------------------------------------------------------

const nodeModules = path.join(here, 'node_modules');
const servers = [
  {
    name: 'quorvel', tool: 'web_fetch', base: opt.site,
    command: opt.quorvel, args: ['-timeout', '120'], env: {},
  },
  {
    name: 'mcp-fetch-server', tool: 'fetch_markdown', base: opt.loopback,
    command: process.execPath, args: [path.join(nodeModules, 'mcp-fetch-server', 'dist', 'index.js')],
    env: {},
  },
  {
    name: 'mcp-searxng', tool: 'web_url_read', base: opt.site,
    command: process.execPath, args: [path.join(nodeModules, 'mcp-searxng', 'dist', 'cli.js')],
    // A dummy search address (nothing listens there; no search is made) and
    // the switch that lets web_url_read read the documentation ranges.
    env: { SEARXNG_URL: 'http://127.0.0.1:9', MCP_HTTP_ALLOW_PRIVATE_URLS: 'true' },
  },
];

async function start(s) {
  const transport = new StdioClientTransport({
    command: s.command, args: s.args, env: { ...process.env, ...s.env }, stderr: 'pipe',
  });
  s.stderr = '';
  transport.stderr.on('data', (d) => { if (s.stderr.length < 4000) s.stderr += d; });
  s.client = new Client({ name: 'quorvel-bench-fetch', version: '1.0.0' });
  await s.client.connect(transport);
  s.pid = transport.pid;
  s.sampler = treeSampler(s.pid);
  const { tools } = await s.client.listTools();
  if (!tools.some((t) => t.name === s.tool)) throw new Error(`${s.name} has no tool ${s.tool}`);
  s.idle = status(s.pid).rss;
}

async function stop(s) {
  if (!s.client) return;
  s.sampler.stop();
  await s.client.close().catch(() => {});
  s.client = null;
}

let serial = 0;
// One tool call; resolves to { ms, ok, chars, text } and never rejects.
// `file` names a page of the pages directory, or with a leading "/" a route.
async function read(s, file) {
  const target = file.startsWith('/') ? file : `/files/${file}`;
  const url = `${s.base}${target}${target.includes('?') ? '&' : '?'}run=${++serial}`;
  const t0 = performance.now();
  try {
    const r = await s.client.callTool({ name: s.tool, arguments: { url } }, undefined,
      { timeout: callTimeout });
    const text = (r.content || []).map((c) => c.text || '').join('');
    const ms = performance.now() - t0;
    // mcp-searxng reports some failures as plain text without the error flag.
    const failed = r.isError || (s.name === 'mcp-searxng' && /^(❌|⚠️|Error)/u.test(text));
    return { ms, ok: !failed, chars: text.length, text };
  } catch (e) {
    return { ms: performance.now() - t0, ok: false, chars: 0, text: String(e.message || e) };
  }
}

// The floor: the same page read by a plain HTTP GET from this process.
const GET = 'plain GET';
async function plainGet(file) {
  const target = file.startsWith('/') ? file : `/files/${file}`;
  const t0 = performance.now();
  try {
    const res = await fetch(`${opt.site}${target}${target.includes('?') ? '&' : '?'}run=${++serial}`);
    const body = await res.arrayBuffer();
    return { ms: performance.now() - t0, ok: res.ok, chars: body.byteLength, text: String(res.status) };
  } catch (e) {
    return { ms: performance.now() - t0, ok: false, chars: 0, text: String(e.message || e) };
  }
}

const median = (xs) => {
  if (!xs.length) return null;
  const a = [...xs].sort((x, y) => x - y);
  return a.length % 2 ? a[(a.length - 1) / 2] : (a[a.length / 2 - 1] + a[a.length / 2]) / 2;
};
const fmt = (ms) => (ms == null ? 'n/a' : ms >= 10000 ? `${(ms / 1000).toFixed(1)} s` : `${ms.toFixed(1)} ms`);
const log = (...a) => console.error('[bench]', ...a);

// Reads every file `n` times per server, servers interleaved call by call so
// that all three see the same machine; returns { file: { server: [results] } }.
async function latency(active, files, n) {
  const out = {};
  for (const f of files) out[f] = Object.fromEntries([...active.map((s) => [s.name, []]), [GET, []]]);
  for (let r = 0; r < n; r++) {
    for (const f of files) {
      for (const s of active) {
        if (s.name !== 'quorvel' && r >= peerRuns) continue;
        // Let the previous server's after-work (a collection, a worker's exit)
        // settle so that it does not run into this call.
        await new Promise((r) => setTimeout(r, 200));
        const res = await read(s, f);
        out[f][s.name].push(res);
        if (!res.ok) log(`${s.name} ${f}: failed: ${res.text.slice(0, 200)}`);
      }
      out[f][GET].push(await plainGet(f));
    }
    log(`round ${r + 1}/${n} done`);
  }
  return out;
}

function summarise(results) {
  const table = {};
  for (const [f, byServer] of Object.entries(results)) {
    table[f] = {};
    for (const [name, rs] of Object.entries(byServer)) {
      const good = rs.filter((x) => x.ok);
      table[f][name] = {
        medianMs: median(good.map((x) => x.ms)), runs: rs.length, failures: rs.length - good.length,
        returnedChars: good.length ? good[0].chars : 0,
        // A reader that hands back the file itself has extracted no text.
        rawPdf: good.length > 0 && good[0].text.trimStart().startsWith('%PDF-'),
        error: good.length === rs.length ? undefined : (rs.find((x) => !x.ok) || {}).text?.slice(0, 300),
      };
    }
  }
  return table;
}

// ---- phases --------------------------------------------------------------

async function main() {
  report.loadAtStart = os.loadavg().slice(0, 2).map((x) => x.toFixed(1)).join(' / ');
  const active = opt.peers === 'none' ? servers.slice(0, 1) : servers;
  for (const s of active) {
    try { await start(s); } catch (e) {
      report.notes.push(`${s.name} could not be started: ${e.message}; stderr: ${s.stderr}`);
      log(report.notes.at(-1));
      s.client = null;
    }
  }
  const live = active.filter((s) => s.client);
  for (const s of live) report.rss[s.name] = { idleMiB: mib(s.idle) };

  // Warm-up: one read of the first page by each server, not counted.
  for (const s of live) await read(s, pages[0]);

  // 1. Large HTML pages, one call at a time.
  for (const s of live) { resetPeak(s.pid); s.sampler.reset(); }
  const html = await latency(live, [...pages, '/'], runs);
  for (const s of live) {
    report.rss[s.name].htmlPeakMiB = mib(status(s.pid).hwm);
    report.rss[s.name].htmlTreePeakMiB = mib(s.sampler.peak());
  }
  report.pages = summarise(html);

  // 2. The 100-page PDF.
  for (const s of live) { resetPeak(s.pid); s.sampler.reset(); }
  const pdf = await latency(live, ['report-100.pdf'], runs);
  for (const s of live) {
    report.rss[s.name].pdfPeakMiB = mib(status(s.pid).hwm);
    report.rss[s.name].pdfTreePeakMiB = mib(s.sampler.peak());
  }
  report.pdf = summarise(pdf);
  const q = live.find((s) => s.name === 'quorvel');
  const qpdf = pdf['report-100.pdf']?.quorvel?.find((x) => x.ok);
  if (qpdf) {
    const doc = JSON.parse(qpdf.text);
    report.pdf['report-100.pdf'].quorvel.extractedCharacters = doc.extractedCharacters;
    report.pdf['report-100.pdf'].quorvel.pagesReturned = doc.pdfPages?.length;
  }
  for (const s of live) if (s !== q) await stop(s);

  // 3. quorvel: four reads in flight at once against one alone, per page.
  if (q) {
    for (const f of pages) {
      const alone = [];
      const inFlight = [];
      const batch = [];
      for (let r = 0; r < runs; r++) {
        alone.push((await read(q, f)).ms);
        const t0 = performance.now();
        const four = await Promise.all([0, 1, 2, 3].map(() => read(q, f)));
        batch.push(performance.now() - t0);
        for (const x of four) { inFlight.push(x.ms); if (!x.ok) log(`quorvel x4 ${f}: ${x.text.slice(0, 200)}`); }
      }
      const a = median(alone);
      report.concurrency[f] = {
        aloneMs: a, perCallMs: median(inFlight), batchMs: median(batch),
        perCallRatio: median(inFlight) / a, batchPerCallRatio: median(batch) / 4 / a,
      };
    }
    await stop(q);
  }

  // 4. quorvel: 16 concurrent reads of 10 MiB bodies, a fresh process each.
  for (const [label, file] of [['text/plain', '/bytes/10485760?type=text/plain'], ['html', 'big-10mib.html']]) {
    const s = { ...servers[0], client: null };
    await start(s);
    const t0 = performance.now();
    const all = await Promise.all(Array.from({ length: 16 }, () => read(s, file)));
    const wall = performance.now() - t0;
    report.big[label] = {
      ok: all.filter((x) => x.ok).length, wallMs: wall, peakMiB: mib(status(s.pid).hwm),
      treePeakMiB: mib(s.sampler.peak()), idleMiB: mib(s.idle),
      error: all.find((x) => !x.ok)?.text.slice(0, 300),
    };
    await stop(s);
  }
}

// One line per goal, with the numbers it was judged on.
function goals(names) {
  const out = [];
  const verdict = (ok) => (ok ? 'met' : 'NOT met');
  const htmlRows = Object.entries(report.pages).filter(([f]) => f !== '/');
  const ratios = htmlRows.map(([f, b]) => {
    const peers = names.slice(1).map((n) => b[n]?.medianMs).filter((v) => v != null);
    return { f, ratio: peers.length && b.quorvel?.medianMs ? Math.min(...peers) / b.quorvel.medianMs : null };
  });
  if (ratios.every((r) => r.ratio != null)) {
    const worst = ratios.reduce((a, b) => (b.ratio < a.ratio ? b : a));
    out.push(`goal: quorvel >= 10x faster than the faster peer on every HTML page: ${verdict(worst.ratio >= 10)} ` +
      `(smallest ratio ${worst.ratio.toFixed(1)}x on ${worst.f})`);
  } else {
    out.push('goal: quorvel >= 10x faster than the faster peer: not judged (a peer or quorvel failed)');
  }
  const total = (n) => htmlRows.reduce((a, [, b]) => a + (b[n]?.medianMs ?? Infinity), 0);
  const faster = names.slice(1).filter((n) => report.rss[n]).sort((a, b) => total(a) - total(b))[0];
  if (faster && report.rss.quorvel) {
    const q = report.rss.quorvel.htmlPeakMiB;
    const p = report.rss[faster].htmlPeakMiB;
    out.push(`goal: a fraction of the faster peer's (${faster}) peak RSS over the HTML reads: ` +
      `${q} MiB against ${p} MiB = ${(q / p).toFixed(2)}`);
  }
  const conc = Object.values(report.concurrency);
  if (conc.length) {
    const worstCall = Math.max(...conc.map((c) => c.perCallRatio));
    const worstBatch = Math.max(...conc.map((c) => c.batchPerCallRatio));
    out.push(`goal: 4 reads in flight <= 1.2 x one read alone, per call: latency of each call ${verdict(worstCall <= 1.2)} ` +
      `(worst ${worstCall.toFixed(2)}); batch wall time / 4 ${verdict(worstBatch <= 1.2)} (worst ${worstBatch.toFixed(2)}); ` +
      `${os.cpus().length} CPUs`);
  }
  for (const [label, b] of Object.entries(report.big)) {
    out.push(`goal: 16 concurrent 10 MiB reads (${label}) keep peak RSS < 1.5 GB: ${verdict(b.ok === 16 && b.peakMiB * 1048576 < 1.5e9)} ` +
      `(${b.peakMiB} MiB, ${b.ok}/16 succeeded)`);
  }
  return out;
}

function print() {
  const names = servers.map((s) => s.name);
  const lines = [];
  const [l1, l5] = os.loadavg();
  lines.push(`machine: ${os.cpus().length} CPUs, load average ${l1.toFixed(1)} (1 min) ${l5.toFixed(1)} (5 min) at the end; at the start ${report.loadAtStart}`);
  const row = (cells) => lines.push(`| ${cells.join(' | ')} |`);
  lines.push(`runs per page: quorvel ${runs}, peers ${peerRuns} (median latency of one web_fetch-like call, client side)`);
  row(['page', 'bytes', ...names, 'fastest peer / quorvel', `${GET} (floor)`]);
  row(['---', '---:', ...names.map(() => '---:'), '---:', '---:']);
  const all = { ...report.pages, ...report.pdf };
  for (const [f, byServer] of Object.entries(all)) {
    let size = 0;
    try { size = readFileSync(path.join(process.env.BENCH_PAGES || '', f)).length; } catch {}
    const cells = names.map((n) => {
      const x = byServer[n];
      if (!x) return 'not run';
      if (x.medianMs == null) return `failed (${x.failures}/${x.runs})`;
      return fmt(x.medianMs) + (x.failures ? ` (${x.failures} failed)` : '');
    });
    const peers = names.slice(1).map((n) => byServer[n]?.medianMs).filter((v) => v != null);
    const qv = byServer.quorvel?.medianMs;
    const ratio = qv && peers.length ? `${(Math.min(...peers) / qv).toFixed(1)}x` : 'n/a';
    row([f === '/' ? '/ (tiny page: per-call overhead)' : f, size ? String(size) : '', ...cells, ratio, fmt(byServer[GET]?.medianMs)]);
  }
  lines.push('');
  lines.push('returned characters (first good call): ' + Object.entries(all).map(([f, b]) =>
    `${f}: ${names.map((n) => b[n]?.returnedChars ?? '-').join('/')}`).join('; '));
  lines.push('');
  row(['server', 'idle RSS', 'peak RSS, HTML phase', 'peak RSS, PDF phase', 'peak incl. children, PDF phase']);
  row(['---', '---:', '---:', '---:', '---:']);
  for (const n of names) {
    const r = report.rss[n];
    if (!r) { row([n, 'not run', '', '', '']); continue; }
    row([n, `${r.idleMiB} MiB`, `${r.htmlPeakMiB} MiB`, `${r.pdfPeakMiB} MiB`, `${r.pdfTreePeakMiB} MiB`]);
  }
  lines.push('');
  row(['page', 'one read alone', '4 in flight: per call', 'ratio (goal <= 1.2)', '4 in flight: batch wall / 4', 'ratio']);
  row(['---', '---:', '---:', '---:', '---:', '---:']);
  for (const [f, c] of Object.entries(report.concurrency)) {
    row([f, fmt(c.aloneMs), fmt(c.perCallMs), c.perCallRatio.toFixed(2), fmt(c.batchMs / 4), c.batchPerCallRatio.toFixed(2)]);
  }
  lines.push('');
  row(['16 concurrent 10 MiB reads', 'succeeded', 'wall', 'quorvel peak RSS (goal < 1.5 GB = 1430 MiB)', 'idle RSS']);
  row(['---', '---:', '---:', '---:', '---:']);
  for (const [label, b] of Object.entries(report.big)) {
    row([label, `${b.ok}/16`, fmt(b.wallMs), `${b.peakMiB} MiB`, `${b.idleMiB} MiB`]);
    if (b.error) lines.push(`  first failure: ${b.error}`);
  }
  lines.push('');
  lines.push(...goals(names));
  for (const n of report.notes) lines.push(`note: ${n}`);
  for (const [f, b] of Object.entries(all)) {
    for (const n of names) {
      if (b[n]?.rawPdf) lines.push(`note: ${n} returned the raw PDF bytes for ${f} (no text extraction), so its time there is not a like-for-like read`);
    }
    for (const n of [...names, GET]) if (b[n]?.error) lines.push(`note: ${n} on ${f}: ${b[n].error.replace(/\s+/g, ' ')}`);
  }
  console.log(lines.join('\n'));
}

try {
  await main();
} finally {
  for (const s of servers) await stop(s);
  if (opt.out) writeFileSync(opt.out, JSON.stringify(report, null, 2));
  print();
}
