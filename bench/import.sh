#!/usr/bin/env bash
# Import of a generated folder library, 5,000 tagged tracks (FLAC and MP3) in 500 album folders,
# in the real web view, one fresh installation per run (medians of RUNS): scan, fast pass, deep
# pass and re-index, tracks per second, beside python3-mutagen reading the same files' tags on
# the same machine; where the import's time went; the peak memory of the web process, and the longest the page's thread was
# held. ZELVIC_IMPORT_TREE keeps the generated files in that folder for later runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
. "$root/bench/lib/page.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
result=$work/import.json
tree=${ZELVIC_IMPORT_TREE:-$work/tree}
page_bench import "$result" ZELVIC_IMPORT_ROOT="$tree"
reference=$(/usr/bin/python3 "$root/bench/import_reference.py" "$tree/music" "$runs")
report '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const ref = JSON.parse(process.argv[2]);
  const m = (key) => median(r.runs.map((x) => x[key]));
  const tracks = r.folders * r.tracksPerFolder;
  const s = (ms) => (ms / 1000).toFixed(1) + " s";
  const total = m("totalMs"), passes = m("fastMs") + m("deepMs");
  const ours = tracks / (total / 1000);
  const mutagen = ref.files / median(ref.seconds);
  console.log(`import of ${tracks} tracks in ${r.folders} folders (median of ${r.runs.length}; stored: ${r.runs[0].tracks} tracks, ${r.runs[0].albums} albums, ${r.runs[0].folders} folders fully read, ${r.runs[0].errors} errors):`);
  console.log(`  scan ${s(m("scanMs"))}, fast pass ${s(m("fastMs"))} (${Math.round(r.folders / (m("fastMs") / 1000))} folders/s), deep pass ${s(m("deepMs"))} (${Math.round(tracks / (m("deepMs") / 1000))} tracks/s), re-index ${s(m("indexMs"))}, total ${s(total)}`);
  console.log(`  ${Math.round(ours)} tracks/s through scan, both passes and re-index (${Math.round((tracks + r.folders) / (passes / 1000))} tag reads/s in the passes); python3-mutagen ${Math.round(mutagen)} tracks/s reading the same ${ref.files} files (median of ${ref.seconds.length}); ratio ${(ours / mutagen).toFixed(2)}`);
  if (r.runs[0].firstError) console.log(`  first error: ${r.runs[0].firstError}`);
  if (r.runs[0].readsMs !== undefined)
    console.log(`  where the time went (median; each the union of its spans, which overlap one another): listing (scan) ${s(m("scanMs"))}, ` +
      `file reads ${s(m("readsMs"))} (${r.runs[0].reads} reads: over the bridge, or by a reader worker with its parsing), other bridge calls ${s(m("callsMs"))} (${r.runs[0].calls}), database writes ${s(m("writesMs"))} (${r.runs[0].writes} transactions), ` +
      `database reads ${s(m("dbReadsMs"))}, index ${s(m("indexMs"))}, outside all of them (tag parsing and other work of the page) ${s(m("outsideMs"))}`);
  if (r.runs[0].requests) console.log(`  database requests of one run, per pass: ${r.runs[0].requests}`);
  if (r.runs[0].writeIdleMs !== undefined)
    console.log(`  writes in the passes (median): no write under way in the engine ${s(m("writeIdleMs"))}, gap from a write to the next one ${m("writeGapMedianMs").toFixed(1)} ms, ` +
      `from a write made to its first answer ${m("firstAnswerMs").toFixed(1)} ms, writes open at once ${m("writeOpenMean").toFixed(2)} on average (at most ${m("writeOpenMax")})`);
  if (r.runs[0].stages) {
    const stages = r.runs.map((x) => JSON.parse(x.stages));
    const at = (stage, key) => median(stages.map((x) => x[stage][key])).toFixed(0);
    console.log("  per stage (median ms: its length; the union of file reads, other bridge calls, database writes and reads within it; how long the page thread was held, from the timer lateness):");
    for (const stage of ["scan", "fast", "deep", "index"])
      console.log(`    ${stage}: ${at(stage, "ms")}; reads ${at(stage, "reads")}, calls ${at(stage, "calls")}, writes ${at(stage, "writes")}, db reads ${at(stage, "dbReads")}; page held ${at(stage, "held")}`);
  }
  for (const x of r.runs) if (x.stageThreads) console.log(`  CPU ms per stage in one run: ${x.stageThreads}`);
  for (const x of r.runs) if (x.pageThreads) console.log(`  CPU ms of the busiest threads in one run: web process ${x.pageThreads}; network process ${x.networkThreads}; the program ${x.programThreads}`);
  console.log(`  web process memory: ${Math.round(m("rssBeforeKiB") / 1024)} MiB before the import, peak ${Math.round(m("peakKiB") / 1024)} MiB`);
  for (const x of r.runs) if (x.rssStages) console.log(`  web process memory in one run (MiB, highest reading every 50 ms per stage): ${x.rssStages}; the highest in ${x.rssPeak}`);
  console.log(`  longest wait of a 10 ms timer on the page during the import: ${Math.round(m("longestTickMs"))} ms`);
' "$result" "$reference"
