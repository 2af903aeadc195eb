#!/bin/sh
# The sync-button benchmark under a virtual display (see sync_bench.cpp).
#   bench/sync/run.sh [build folder]
#   BENCH_STRESS_CPUS=4 bench/sync/run.sh      (with stress-ng --cpu 4 beside it)
# Default build folder: build/default. Builds the bench target first.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build/default}
cmake --build "$build" --target bench_sync -j4 >/dev/null
webkit_env
trap 'stop_stress; rm -rf "$bench_data"' EXIT
start_stress
timeout 900 xvfb-run -a "$build/bench/sync/bench_sync"
