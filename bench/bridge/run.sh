#!/bin/sh
# The bridge benchmark under a virtual display; prints its figures as JSON.
#   bench/bridge/run.sh [build folder]
#   BENCH_STRESS_CPUS=4 bench/bridge/run.sh      (with stress-ng --cpu 4 beside it)
# Default build folder: build/default. Builds the bench_bridge target first.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build/default}
cmake --build "$build" --target bench_bridge -j4 >/dev/null
webkit_env
trap 'stop_stress; rm -rf "$bench_data"' EXIT
start_stress
timeout 900 xvfb-run -a "$build/bench/bridge/bench_bridge"
