# Shared by the benchmarks that run in the real web view; sourced after `root` and `runs` are set.

# page_bench <name> <result file> [VAR=value ...]: runs bench/e2e/<name>.config.mjs against the
# benchmark build's program, with the given variables; the page writes its figures to the file.
# It runs as one end-to-end file does (scripts/run-e2e): a namespace, display and bus of its own.
page_bench() {
  local name=$1 result=$2 log
  shift 2
  log=$(dirname "$result")/page.log
  (cd "$root/tests/e2e" &&
    env ZELVIC_BINARY="${ZELVIC_BINARY:-${ZELVIC_BENCH_BUILD:-$root/out/bench}/zelvic}" \
      ZELVIC_BENCH_OUT="$result" RUNS="$runs" GIO_USE_NETWORK_MONITOR=base DBUS_SYSTEM_BUS_ADDRESS=disabled: \
      NO_AT_BRIDGE=1 AT_SPI_BUS_ADDRESS=disabled: WEBKIT_A11Y_BUS_ADDRESS=disabled: "$@" \
      "$root/scripts/with-netns" "$root/scripts/with-desktop" ./node_modules/.bin/vitest run \
      --config "$root/bench/e2e/$name.config.mjs") >"$log" 2>&1 ||
    { cat "$log" >&2; exit 1; }
}

# report <script> [args...]: prints the figures; the script runs in node after bench/lib/stats.js.
report() {
  local script=$1
  shift
  node -e "$(cat "$root/bench/lib/stats.js")
$script" "$@"
}
