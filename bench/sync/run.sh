#!/bin/sh
# The sync-button benchmark under a virtual display (see sync_bench.cpp).
#   bench/sync/run.sh [build folder]
#   BENCH_STRESS_CPUS=4 bench/sync/run.sh      (with stress-ng --cpu 4 beside it)
# Default build folder: build/default. Builds the bench target first.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
. "$root/bench/lib.sh"
run_bench bench_sync gui
