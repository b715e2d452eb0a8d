# Shared by the benchmarks that run in the real web view; sourced after `root` and `runs` are set.

# page_bench <name> <result file> [VAR=value ...]: runs bench/e2e/<name>.config.mjs against the
# benchmark build's program, with the given variables; the page writes its figures to the file.
page_bench() {
  local name=$1 result=$2 log
  shift 2
  log=$(dirname "$result")/page.log
  env ZELVIC_BINARY="${ZELVIC_BINARY:-${ZELVIC_BENCH_BUILD:-$root/out/bench}/zelvic}" \
    ZELVIC_BENCH_OUT="$result" RUNS="$runs" "$@" \
    "$root/scripts/run-e2e" --config "$root/bench/e2e/$name.config.mjs" >"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
}

# report <script> [args...]: prints the figures; the script runs in node after bench/lib/stats.js.
report() {
  local script=$1
  shift
  node -e "$(cat "$root/bench/lib/stats.js")
$script" "$@"
}
