#!/usr/bin/env bash
# The frame's start with a library of 10,000 albums (medians of RUNS starts): from starting the
# program (through the test driver) to the first paint of the home screen, and the page thread's
# longest stall in the first 10 s of the page, with the search index's share. bench/startup.sh
# gives the bare start.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
. "$root/bench/lib/page.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
result=$work/frame.json
page_bench frame "$result"
report '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const ms = (list) => `${median(list).toFixed(0)} ms (worst ${Math.max(...list).toFixed(0)} ms)`;
  console.log(`frame start with ${r.albums} albums (medians of ${r.paint.length}): first paint of the home screen ${ms(r.paint)} after the start; ` +
    `longest stall of the page thread in its first 10 s ${ms(r.longest)}: while the search index is rebuilt ${ms(r.longestInIndex)}, ` +
    `beside it ${ms(r.longestBesideIndex)}; index rebuild ${r.index.length ? ms(r.index) : "not done in 10 s"}`);
' "$result"
