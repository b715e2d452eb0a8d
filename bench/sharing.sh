#!/usr/bin/env bash
# A library of 100,000 tracks in 10,000 albums handed from one program to another, each in its own
# network namespace on one veth link (medians of RUNS): "Start Sync" to the code on the sharer,
# then on the receiver the download (beside a plain curl of the same file), the file's
# inspection up to the confirm, the insert after it and the re-index, with the longest wait of a
# 10 ms page timer meanwhile; the insert and re-index again with the page's animations stopped; the same file taken the plain way on the page for reference (JSON
# read by the HTTP helper, importDatabase of the object, the index rebuild); and the peak memory
# of both programs' web processes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
. "$root/bench/lib/page.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
result=$work/sharing.json
page_bench sharing "$result"
report '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const m = (key) => median(r.results.map((x) => x[key]));
  const s = (ms) => (ms / 1000).toFixed(2) + " s";
  const x = r.results[0];
  console.log(`library hand-over of ${x.tracks} tracks in ${r.albums} albums, ${(x.bytes / 1048576).toFixed(1)} MiB (median of ${r.results.length}; load ${require("os").loadavg().map((l) => l.toFixed(1)).join(" ")}):`);
  console.log(`  share (Start Sync to the code): ${s(m("shareMs"))}`);
  console.log(`  download: ${s(m("downloadMs"))} (curl of the same file: ${s(m("curlMs"))})`);
  console.log(`  inspection to the confirm: ${s(m("inspectMs"))}`);
  console.log(`  insert after the confirm: ${s(m("insertMs"))}`);
  console.log(`  re-index: ${s(m("indexMs"))}`);
  console.log(`  whole import without the wait for the click: ${s(m("totalMs"))}; longest 10 ms timer wait on the page ${m("longestWaitMs").toFixed(0)} ms`);
  const q = (key) => median(r.results.map((x) => x.still[key]));
  console.log(`  the same road with the animations of the page stopped (its spinner is drawn in software in this rig): insert ${s(q("insertMs"))}, re-index ${s(q("indexMs"))}`);
  const p = (key) => median(r.results.map((x) => x.plain[key]));
  console.log(`  reference, the plain way on the page: download and parse ${s(p("downloadMs"))}, importDatabase of the object ${s(p("insertMs"))}, re-index ${s(p("indexMs"))}; longest 10 ms timer wait ${p("longest").toFixed(0)} ms`);
  console.log(`  peak memory of the web process: sharer ${m("peakSharerMiB").toFixed(0)} MiB (${m("baseSharerMiB").toFixed(0)} MiB before), receiver ${m("peakReceiverMiB").toFixed(0)} MiB (${m("baseReceiverMiB").toFixed(0)} MiB before); highest ${Math.max(...r.results.map((x) => x.peakSharerMiB)).toFixed(0)} and ${Math.max(...r.results.map((x) => x.peakReceiverMiB)).toFixed(0)} MiB`);
' "$result"
