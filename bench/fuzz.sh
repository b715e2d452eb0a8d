#!/usr/bin/env bash
# Runs every fuzz target for longer (SECONDS each, default 60) and reports its executions and
# findings; inputs that reach new code can then be merged into the kept corpus with
#   out/fuzz/bin/<target> -merge=1 tests/fuzz/corpus/<target> out/fuzz/found/<target>
#   bench/fuzz.sh [SECONDS] [TARGET...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
FUZZ_JOBS=${FUZZ_JOBS:-2} "$root/scripts/run-fuzz" "$seconds" "$@"
