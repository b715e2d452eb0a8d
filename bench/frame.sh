#!/usr/bin/env bash
# The frame's start with a library of 10,000 albums (medians of RUNS starts): from starting the
# program (through the test driver) to the first paint of the home screen, and the page thread's
# longest stall in the first 10 s of the page, with the search index's share; then, in the same
# run, the bare start of bench/startup.sh (the host to its page's first script) to set it beside.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
. "$root/bench/lib/page.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
result=$work/frame.json
load=$(cut -d' ' -f1 /proc/loadavg)
page_bench frame "$result"
report '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const ms = (list) => `${median(list).toFixed(0)} ms (worst ${Math.max(...list).toFixed(0)} ms)`;
  console.log(`frame start with ${r.albums} albums (medians of ${r.paint.length}): first paint of the home screen ${ms(r.paint)} after the start; ` +
    `longest stall of the page thread in its first 10 s ${ms(r.longest)}: while the search index is rebuilt ${ms(r.longestInIndex)}, ` +
    `beside it ${ms(r.longestBesideIndex)}; index rebuild ${r.index.length ? ms(r.index) : "not done in 10 s"}`);
' "$result"
echo "bare start in the same run: $(RUNS=${STARTUP_RUNS:-15} "$root/bench/startup.sh" 2>/dev/null | tail -n 1)"
echo "machine load (1 min) at the start: $load, at the end: $(cut -d' ' -f1 /proc/loadavg)"
