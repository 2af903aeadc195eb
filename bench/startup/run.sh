#!/usr/bin/env bash
# Builds and runs the start-up benchmark under Xvfb: bench/startup/run.sh [build dir] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/default}"
runs="${2:-5}"
cmake --build "$build" --target bench_startup -j4
xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bench/startup/bench_startup" "$runs"
