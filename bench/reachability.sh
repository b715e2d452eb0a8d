#!/usr/bin/env bash
# Reachability of 50 media-server libraries in the real web view, inside the run's network
# namespace: 25 answer, 13 refuse the connection and 12 accept it and never answer. For a minute
# the frame's 5 s timer runs the check: time per cycle (median and longest), ticks that met a
# cycle still running, the most requests awaiting the host, the most connections held open
# at the silent peers, and the program's open files before and after (RUNS runs, default 1;
# ZELVIC_BENCH_SECONDS sets the minute).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-1}
. "$root/bench/lib/page.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
result=$work/reachability.json
page_bench reachability "$result"
report '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const all = r.runs.flatMap((x) => x.cycles);
  const s = (ms) => (ms / 1000).toFixed(2) + " s";
  const most = (key) => Math.max(...r.runs.map((x) => x[key]));
  console.log(`reachability of ${r.answering + r.refusing + r.stalling} media servers (${r.answering} answering, ${r.refusing} refusing, ${r.stalling} accepting and silent), ${r.durationMs / 1000} s of the 5 s timer, ${r.runs.length} run(s):`);
  console.log(`  cycle time median ${s(median(all))}, longest ${s(Math.max(...all))} over ${all.length} cycles; ${r.runs.map((x) => x.joined + " of " + x.ticks).join(", ")} ticks met a running cycle and started none`);
  console.log(`  requests awaiting the host at most ${most("maxInFlight")} (a timed-out one is answered just after the next has started; ${r.runs.map((x) => x.requests).join(", ")} in all); connections open at the silent peers at most ${most("peakStalledOpen")}, ${most("stalledOpenAfter")} left after the last cycle`);
  console.log(`  open files of the program ${r.runs.map((x) => x.filesBefore + " before, " + x.filesAfter + " after").join("; ")}; libraries found reachable ${r.runs.map((x) => x.reachable).join(", ")} of ${r.answering}`);
' "$result"
