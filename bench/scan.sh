#!/usr/bin/env bash
# Folder scan on a generated tree of 100,000 files (90,000 audio files and 10,000 covers) in
# 10,000 album folders under 100 artist folders, page cache warm: the native walk against
# `find ROOT -type f` (medians of RUNS), then in the real web view the time from the call
# until the page has the first folder, and until the reply, beside `find` timed after each of
# those runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${ZELVIC_BENCH_BUILD:-$root/out/bench}
probe=$out/bench/zelvic_bench_scan
runs=${RUNS:-15}
. "$root/bench/lib/page.sh"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
"$probe" make-tree "$tree/music"
find "$tree/music" -type f >/dev/null  # warm the cache once

median_ms() {  # <benchmark name> from Google Benchmark's CSV
  awk -F, -v n="\"$1/real_time_median\"" '$1 == n {printf "%.1f", $3}'
}
csv=$("$probe" "$tree/music" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
      --benchmark_format=csv 2>/dev/null)
scan=$(median_ms scan_filesystem <<<"$csv")
text=$(median_ms scan_filesystem_as_text <<<"$csv")
find=$(median_ms find_type_f <<<"$csv")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a/b}'; }
echo "walk of 100,000 files in 10,000 folders (median of $runs, ms): find -type f $find;" \
  "scan_filesystem $scan (ratio $(ratio "$scan" "$find")), with the messages written as text $text (ratio $(ratio "$text" "$find"))"

result=$tree/page.json
page_bench scan "$result" ZELVIC_SCAN_ROOT="$tree/music"
report '
  const runs = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const f = median(runs.map((r) => r.first)), r = median(runs.map((r) => r.reply));
  const find = median(runs.map((r) => r.find));
  console.log(`in the page (median of ${runs.length}, ms): first folder after ${f.toFixed(1)}, reply with all ${runs[0].folders} folders after ${r.toFixed(1)};` +
    ` find -type f between the runs ${find.toFixed(1)} (reply ratio ${(r / find).toFixed(2)})`);
' "$result"
