#!/bin/sh
# The update benchmark without a page: prepare_update of a package from a local HTTPS
# server against curl + minisign -V of the same file, same run.
#   bench/update/run.sh [build folder] [rounds] [size MiB]
#   BENCH_STRESS_CPUS=4 bench/update/run.sh      (with stress-ng --cpu 4 beside it)
# Defaults: build/default, 7 rounds, 256 MiB. Builds the bench target first.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
. "$root/bench/lib.sh"
run_bench update_prepare_bench plain --rounds "${2:-7}" --size-mib "${3:-256}"
