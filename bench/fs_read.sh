#!/usr/bin/env bash
# 50 MB between a file and the page in the real web view (medians of RUNS): plugin:fs|read_file
# over the binary path, side by side with the engine's own fetch of the same bytes from a
# loopback HTTP server; write_file of the same bytes; and the HTTP plugin's streamed fetch.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
. "$root/bench/lib/page.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
result=$work/fs_read.json
page_bench fs_read "$result"
report '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const mb = r.size / 1048576;
  const line = (name, xs) => `  ${name}: ${median(xs).toFixed(0)} ms (${(mb / (median(xs) / 1000)).toFixed(0)} MB/s; runs ${xs.map((x) => x.toFixed(0)).join(", ")})`;
  console.log(`${mb} MB in the real web view, medians of ${r.readFile.length} runs:`);
  console.log(line("fs read_file to the page (binary path)", r.readFile));
  console.log(line("reference: the page\x27s own fetch from loopback HTTP", r.pageFetch));
  console.log(line("fs write_file from the page (binary path)", r.writeFile));
  console.log(line("http plugin fetch from loopback, streamed to the page", r.pluginFetch));
' "$result"
