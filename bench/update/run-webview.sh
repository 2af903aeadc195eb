#!/bin/sh
# The update benchmark with a listening WebKitGTK page under a virtual display.
#   bench/update/run-webview.sh [build folder] [rounds] [size MiB]
#   BENCH_STRESS_CPUS=4 bench/update/run-webview.sh      (with stress-ng --cpu 4 beside it)
# Defaults: build/default, 7 rounds, 256 MiB. Builds the bench target first.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build/default}
rounds=${2:-7}
size=${3:-256}
cmake --build "$build" --target update_webview_bench -j4 >/dev/null
webkit_env
trap 'stop_stress; rm -rf "$bench_data"' EXIT
start_stress
# A page that never reports (say, its certificate is refused) would leave the bench
# waiting: hence the timeout.
timeout 900 xvfb-run -a "$build/bench/update/update_webview_bench" --size-mib "$size" --rounds "$rounds"
