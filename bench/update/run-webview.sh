#!/bin/sh
# The update benchmark with a listening WebKitGTK page under a virtual display.
#   bench/update/run-webview.sh [build folder] [rounds] [size MiB]
#   BENCH_STRESS_CPUS=4 bench/update/run-webview.sh      (with stress-ng --cpu 4 beside it)
# Defaults: build/default, 7 rounds, 256 MiB. Builds the bench target first.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
. "$root/bench/lib.sh"
run_bench update_webview_bench gui --rounds "${2:-7}" --size-mib "${3:-256}"
