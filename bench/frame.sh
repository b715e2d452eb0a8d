#!/usr/bin/env bash
# The frame's start with a library of 10,000 albums (medians of RUNS starts): from starting the
# program (through the test driver) to the first paint of the home screen, and the longest wait
# of a 10 ms page timer during the 10 s that follow. bench/startup.sh gives the bare start.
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
  console.log(`frame start with ${r.albums} albums (median of ${r.paint.length}): first paint of the home screen ${median(r.paint).toFixed(0)} ms after the start, ` +
    `longest 10 ms timer wait in the 10 s after it ${median(r.longest).toFixed(0)} ms (worst ${Math.max(...r.longest).toFixed(0)} ms)`);
' "$result"
