#!/usr/bin/env bash
# The library screens over a generated library of 10,000 albums and 100,000 tracks (medians of
# RUNS): from a click on a link to the first paint of the home, album, artist, category and search
# screens, with the longest wait of a 10 ms page timer meanwhile (the reference: no stall above
# 100 ms) and the search index's own time; and the EP category (1,500 albums) scrolled to its end,
# a screen per frame and at a fast fling's 60 px per frame: time, frames dropped, longest frame
# and longest timer wait, and that wait in the first and the last fifth of the list (a cost
# growing with the list shows as a rise), and the wait that held each page of cards arriving.
# The waits over 70 ms of the scrolls are counted by what they held (a page arriving, a group
# drawn or dropped, neither); WAITS=1 lists each, ZELVIC_BENCH_LOG=<file> keeps what the program
# printed while the list scrolled (with JSC_logGC=1 the engine's collections and their pauses).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
. "$root/bench/lib/page.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
result=$work/screens.json
page_bench screens "$result"
report '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const ms = (x) => x.toFixed(0) + " ms";
  console.log(`library screens over ${r.albums} albums and ${r.tracks} tracks (median of ${Object.values(r.screens)[0].length}); reference: no stall above 100 ms`);
  console.log(`  machine: load average ${require("os").loadavg()[0].toFixed(1)} on ${require("os").cpus().length} cores; longest 10 ms timer wait on an idle screen over 5 s ${ms(median(r.idle))}`);
  for (const [name, xs] of Object.entries(r.screens)) {
    console.log(`  ${name}: first paint ${ms(median(xs.map((x) => x.ms)))} after the click, longest 10 ms timer wait ${ms(median(xs.map((x) => x.longest)))} (worst ${ms(Math.max(...xs.map((x) => x.longest)))})`);
  }
  console.log(`  of which the search index itself (its diagnostics rows): ${ms(median(r.searchMs))} per search for "cosmic"`);
  for (const [how, s] of [["a screen per frame", r.scroll.runs], [`${r.scroll.fling.step} px per frame (a fast fling)`, r.scroll.fling.runs]]) {
    console.log(`  category "${r.scroll.category}" (${r.scroll.albums} albums) scrolled to its end ${how}: ${(median(s.map((x) => x.ms)) / 1000).toFixed(1)} s, ` +
      `${median(s.map((x) => x.dropped))} of ${median(s.map((x) => x.frames))} frames dropped, longest frame ${ms(median(s.map((x) => x.longestFrame)))}, ` +
      `longest 10 ms timer wait ${ms(median(s.map((x) => x.longest)))} (worst ${ms(Math.max(...s.map((x) => x.longest)))}); ` +
      `in the first fifth of the list ${ms(median(s.map((x) => x.fifths[0])))}, in the last ${ms(median(s.map((x) => x.fifths[1])))}`);
    const arrivals = s.flatMap((x) => x.pageWaits);
    console.log(`    the wait that held each page arriving (${arrivals.length} pages): median ${ms(median(arrivals))}, p90 ${ms(pct(arrivals, 90))}, worst ${ms(Math.max(...arrivals))}`);
    // What each wait over 70 ms held: a page arriving (cards added), a group drawn again, or neither.
    const long = s.flatMap((x) => x.longWaits);
    const kind = (w) => (w.newCards > 0 ? "page" : w.groupsAdded > 0 || w.firstMoved < 0 ? "group in" : w.groupsAdded < 0 || w.firstMoved > 0 ? "group out" : w.sincePage < 50 ? "after a page" : "other");
    const kinds = {};
    for (const w of long) kinds[kind(w)] = (kinds[kind(w)] ?? 0) + 1;
    console.log(`    waits over 70 ms: ${long.length} (${Object.entries(kinds).map(([k, n]) => `${k} ${n}`).join(", ")}); elements in the list at a tenth / nine tenths of the way ${median(s.map((x) => x.elements[0]))} / ${median(s.map((x) => x.elements[1]))}`);
    if (process.env.WAITS) for (const w of long) console.log(`      ${w.wait} ms at ${(w.at / 1000).toFixed(2)} s (${(w.part * 100).toFixed(0)} % of the list): ${kind(w)}, cards ${w.cards} (+${w.newCards}), groups drawn ${w.groupsDrawn} (${w.groupsAdded >= 0 ? "+" : ""}${w.groupsAdded}) of ${w.groups}, pictures loaded ${w.pictures}, elements ${w.elements}, ${w.sincePage} ms after a page`);
  }
' "$result"
