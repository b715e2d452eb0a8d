#!/usr/bin/env bash
# Discovery in the real web view: from the click on "Discover Network" until the last of 20 fake
# media servers answering in the run's namespace is shown (median of RUNS). The search listens
# for 5 s, which is the floor.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
. "$root/bench/lib/page.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
result=$work/page.json
page_bench discovery "$result"
report '
  const runs = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const shown = runs.map((r) => r.shown), done = runs.map((r) => r.done);
  console.log(`20 devices (median of ${runs.length}, ms): click to the last shown ${median(shown).toFixed(0)} (max ${Math.max(...shown).toFixed(0)}), click to the end of the search ${median(done).toFixed(0)} (max ${Math.max(...done).toFixed(0)}; its window alone is 5000)`);
' "$result"
