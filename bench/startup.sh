#!/usr/bin/env bash
# Time from process start to the first script of the page: the real host against a bare
# WebKitGTK window serving the same embedded page from the same scheme. Medians of RUNS starts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
probe=$root/out/bench/bench/zelvic_bench_startup
runs=${RUNS:-15}
if [ -z "${ZELVIC_IN_SESSION:-}" ]; then
  export ZELVIC_IN_SESSION=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1000x24" "$0" "$@"
fi
measure() {  # <mode> -> one line of milliseconds per run
  local home
  for _ in $(seq "$runs"); do
    home=$(mktemp -d)
    t0=$(date +%s%N)
    t1=$(HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config \
         timeout 30 "$probe" "$1" 2>/dev/null | sed -n 's/^first-script //p')
    rm -rf "$home"
    echo $(( (t1 - t0) / 1000 ))
  done
}
median() { sort -n | awk '{a[NR]=$1} END {if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
measure bare >/dev/null  # warm the page cache once
z=$(measure zelvic | median)
b=$(measure bare | median)
echo "start to first script (median of $runs, microseconds): zelvic $z, bare WebKitGTK $b, ratio $(awk -v z="$z" -v b="$b" 'BEGIN {printf "%.2f", z/b}')"
