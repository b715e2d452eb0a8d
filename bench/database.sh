#!/usr/bin/env bash
# The library database in the real web view, on a generated library of 100,000 tracks in 10,000
# albums (medians of RUNS): the import's bulk writer against a bare IndexedDB put of the same
# records in the same engine, the search index build, p50/p95 of ten typical queries, and the
# exchange file's export and import times and size.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${ZELVIC_BENCH_BUILD:-$root/out/bench}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
result=$work/database.json
ZELVIC_BINARY=${ZELVIC_BINARY:-$out/zelvic} ZELVIC_BENCH_OUT=$result RUNS=$runs \
  "$root/scripts/run-e2e" --config "$root/bench/e2e/database.config.mjs" >"$work/page.log" 2>&1 ||
  { cat "$work/page.log" >&2; exit 1; }
node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const sorted = (xs) => [...xs].sort((a, b) => a - b);
  const median = (xs) => { xs = sorted(xs); const m = xs.length >> 1; return xs.length % 2 ? xs[m] : (xs[m - 1] + xs[m]) / 2; };
  const pct = (xs, p) => { xs = sorted(xs); return xs[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)]; };
  const rate = (ms) => Math.round(r.records / (ms / 1000));
  const ours = median(r.ours), bare = median(r.bare);
  console.log(`bulk write of ${r.records} records (${r.albums} albums, one transaction each; median of ${r.ours.length}): ` +
    `writeAlbum ${rate(ours)} records/s (${(ours / 1000).toFixed(1)} s), bare IndexedDB put ${rate(bare)} records/s (${(bare / 1000).toFixed(1)} s), ratio ${(bare / ours).toFixed(2)}`);
  console.log(`search index build of ${r.index[0].documents} tracks (median of ${r.index.length}): ${(median(r.index.map((x) => x.ms)) / 1000).toFixed(2)} s`);
  for (const [name, times] of Object.entries(r.queries))
    console.log(`  query ${name}: p50 ${pct(times, 50).toFixed(2)} ms, p95 ${pct(times, 95).toFixed(2)} ms (${times.length} runs)`);
  const ex = r.exchanges;
  console.log(`exchange file (median of ${ex.length}): export ${(median(ex.map((x) => x.exportMs)) / 1000).toFixed(2)} s, ` +
    `import ${(median(ex.map((x) => x.importMs)) / 1000).toFixed(2)} s, size ${(ex[0].bytes / 1048576).toFixed(1)} MiB, ${ex[0].tracks} tracks, ${ex[0].restored} restored`);
' "$result"
