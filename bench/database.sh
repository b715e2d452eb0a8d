#!/usr/bin/env bash
# The library database in the real web view, on a generated library of 100,000 tracks in 10,000
# albums (medians of RUNS): the import's bulk writer against a bare IndexedDB put of the same
# records in the same engine, the search index build, p50/p95 of ten typical queries, and the
# exchange file's export and import times and size; then on the same number of tracks with a
# realistic vocabulary, the index build (and the longest it held the page's thread), the same
# tracks indexed from memory (the build without its reads), and p50/p95
# of each typical query beside MiniSearch with the same options in the same engine.
# ZELVIC_BENCH_WRITES_ONLY=1 runs the bulk write alone (ZELVIC_BENCH_ALBUMS sets its size), with its
# parts: the bare put with the collision reads, the puts through the database library without and with them.
# ZELVIC_BENCH_ONLY=search runs the index builds and searches alone (ZELVIC_BENCH_REPEATS: times
# each query is run, 30 by default); ZELVIC_BENCH_ONLY=build the index builds alone.
# ZELVIC_BENCH_ONLY=counts runs the library counts alone: the first answers and later ones in a
# page started again over the stored library (one enabled library, so the start-up rebuilds the
# search index too), when the counts became known and the index full, a scan of the kept counts,
# and the engine's own counts for reference (ZELVIC_BENCH_PROBES=0 leaves those out; ZELVIC_BENCH_EARLY=1
# also asks for the counts as soon as the page's database module can be reached).
# ZELVIC_BENCH_ONLY=memory gives the web process's mappings (and how many of them are memory the
# engine's allocator gave back: empty and flagged not to be dumped), resident memory and the time of a
# full read of its smaps (as the engine's memory check reads it), without the index and after
# each build of the generated and the realistic library's index (ZELVIC_BENCH_SETTLE_MS: the wait
# before each reading, 35 s by default, past the engine's 30 s check; ZELVIC_BENCH_READ_IN_PAGE=1
# has the rebuild read in the page, without its reader workers).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
. "$root/bench/lib/page.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
result=$work/database.json
page_bench database "$result"
report '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  if (r.memory) {
    for (const [state, readings] of Object.entries(r.memory))
      console.log(`web process, ${state}: ${readings.map((m) => `${m.mappings} mappings (${m.released} released), ${Math.round(m.rssKiB / 1024)} MiB resident, smaps read median ${median(m.smapsMs).toFixed(1)} ms`).join("; ")}`);
    process.exit(0);
  }
  if (r.counts) {
    const c = r.counts, ms = (x) => `${x.toFixed(1)} ms`;
    const all = (key) => c.started.flatMap((s) => s[key]);
    console.log(`library counts at ${c.tracks} tracks, page started again ${c.started.length} times (${JSON.stringify(c.started[0].answer)}):`);
    console.log(`  first getLibraryCounts after the start: median ${ms(median(c.started.map((s) => s.first.counts)))}; first insights of a library: median ${ms(median(c.started.map((s) => s.first.insights)))}` +
      (c.started[0].first.askedAt === undefined ? "" : ` (first asked at ${ms(median(c.started.map((s) => s.first.askedAt)))} after the start)`));
    console.log(`  later getLibraryCounts: p50 ${ms(pct(all("counts"), 50))}, p95 ${ms(pct(all("counts"), 95))}; later insights: p50 ${ms(pct(all("insights"), 50))}, p95 ${ms(pct(all("insights"), 95))}`);
    const at = (key) => { const xs = c.started.map((s) => s.at[key]).filter((x) => x !== null); return xs.length ? ms(median(xs)) : "never"; };
    console.log(`  after the start of the page: counts known at ${at("counts")}, search index full at ${at("index")}, its rebuild begun at ${at("rebuild")} (medians)`);
    if (c.started[0].at.early) console.log(`  a getLibraryCounts asked as soon as the database module of the page is reached: median ${ms(median(c.started.map((s) => s.at.early.ms)))}, asked at ${ms(median(c.started.map((s) => s.at.early.askedAt)))} after the start`);
    const scans = c.scans.filter((s) => s);
    if (scans.length) console.log(`  scan of the kept counts: median ${ms(median(scans.map((s) => s.ms)))}, longest hold of the page ${ms(median(scans.map((s) => s.heldMs)))}`);
    for (const [name, times] of Object.entries(c.engine)) console.log(`  engine: ${name}: median ${ms(median(times))}`);
    process.exit(0);
  }
  const rate = (ms) => Math.round(r.records / (ms / 1000));
  const ours = median(r.ours), bare = median(r.bare);
  if (r.ours.length) console.log(`bulk write of ${r.records} records (${r.albums} albums, one transaction each; median of ${r.ours.length}): ` +
    `writeAlbum ${rate(ours)} records/s (${(ours / 1000).toFixed(1)} s), bare IndexedDB put ${rate(bare)} records/s (${(bare / 1000).toFixed(1)} s), ratio ${(bare / ours).toFixed(2)}`);
  if (r.parts) console.log(`  parts of the writer (median of ${r.ours.length}): bare put with the collision reads ${rate(median(r.parts.bareAndReads))} records/s, ` +
    `the same puts through the database library ${rate(median(r.parts.puts))} records/s, with the collision reads ${rate(median(r.parts.putsAndReads))} records/s`);
  if (!r.index) process.exit(0);
  const held = (xs) => xs[0].heldMs === undefined ? "" : `, longest hold of the page ${Math.round(median(xs.map((x) => x.heldMs)))} ms`;
  console.log(`search index build of ${r.index[0].documents} tracks (median of ${r.index.length}): ${(median(r.index.map((x) => x.ms)) / 1000).toFixed(2)} s${held(r.index)}`);
  for (const [name, times] of Object.entries(r.queries))
    console.log(`  query ${name}: p50 ${pct(times, 50).toFixed(2)} ms, p95 ${pct(times, 95).toFixed(2)} ms (${times.length} runs; the first, right after the builds, ${times[0].toFixed(2)} ms)`);
  if (r.keptScan != null) console.log(`  (counts kept in memory after a scan of ${(r.keptScan / 1000).toFixed(2)} s)`);
  const ex = r.exchanges;
  if (ex.length) console.log(`exchange file (median of ${ex.length}): export ${(median(ex.map((x) => x.exportMs)) / 1000).toFixed(2)} s, ` +
    `import ${(median(ex.map((x) => x.importMs)) / 1000).toFixed(2)} s, size ${(ex[0].bytes / 1048576).toFixed(1)} MiB, ${ex[0].tracks} tracks, ${ex[0].restored} restored`);
  const rl = r.realistic;
  console.log(`realistic titles (${rl.index[0].documents} tracks, ${rl.distinctWords} distinct words): index build ${(median(rl.index.map((x) => x.ms)) / 1000).toFixed(2)} s${held(rl.index)} (median of ${rl.index.length}); MiniSearch reference build ${(rl.reference.ms / 1000).toFixed(2)} s`);
  if (rl.fromMemory) console.log(`  the same tracks indexed from memory: ${(median(rl.fromMemory.map((x) => x.ms)) / 1000).toFixed(2)} s${held(rl.fromMemory)} (median of ${rl.fromMemory.length})`);
  for (const name of ["common", "prefix", "misspelt", "twoWords", "artist", "stopWord"].filter((n) => rl.queries[n])) {
    const q = rl.queries[name];
    console.log(`  ${name} ${JSON.stringify(q.query)} (${q.ours.hits} hits${q.ours.hits === q.reference.hits ? "" : `, MiniSearch ${q.reference.hits}`}): p50 ${pct(q.ours.times, 50).toFixed(2)} ms, p95 ${pct(q.ours.times, 95).toFixed(2)} ms; MiniSearch p50 ${pct(q.reference.times, 50).toFixed(2)} ms, p95 ${pct(q.reference.times, 95).toFixed(2)} ms`);
  }
' "$result"
