#!/usr/bin/env bash
# Web playback in the real web view, native player on ALSA's file sink (medians of RUNS): the CPU
# time of one 750 ms player poll with a queue of 2,000 tracks, in the page's web process and in
# the host, with its wall time; the time from Play to the first sample written to the device for
# one track and for a queue of 2,000, beside the native set_playlist figure of bench/player.sh;
# get_playlist and set_playlist of that queue through the bridge.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-15}
. "$root/bench/lib/page.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
result=$work/page.json
page_bench playback "$result"
report '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const f = (xs) => median(xs).toFixed(2);
  console.log(`player poll with a queue of ${r.queueLength} tracks (median of ${r.polls.length} runs of ${r.pollsPerRun} polls, ms per poll):` +
    ` CPU in the page ${f(r.polls.map((p) => p.page))}, CPU in the host ${f(r.polls.map((p) => p.host))}, wall ${f(r.polls.map((p) => p.wall))}` +
    ` (${(median(r.polls.map((p) => p.page + p.host)) / 7.5).toFixed(2)} % of one core at one poll per 750 ms)`);
  for (const [n, xs] of Object.entries(r.toSound))
    console.log(`Play to the first sample at the device, ${n} track${n === "1" ? "" : "s"} (median of ${xs.length}, ms): ${f(xs)} (p90 ${pct(xs, 90).toFixed(2)})`);
  for (const [cmd, xs] of Object.entries(r.bridge ?? {}))
    if (xs.length) console.log(`${cmd} of ${r.queueLength} tracks through the bridge, as the page waits for it (median of ${xs.length}, ms): ${f(xs)} (p95 ${pct(xs, 95).toFixed(2)})`);
' "$result"
