#!/bin/sh
# Runs the bridge benchmark under a virtual display and prints its figures as JSON.
# Usage: bench/bridge/run.sh <build folder>   (builds the bench_bridge target first)
set -eu
build=${1:?usage: run.sh <build folder>}
cmake --build "$build" --target bench_bridge -j4 >/dev/null
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
# Xvfb has no GPU; the profile goes to a throwaway folder.
XDG_DATA_HOME="$data" XDG_CACHE_HOME="$data/cache" WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  xvfb-run -a "$(find "$build" -name bench_bridge -type f -perm -u+x | head -n1)"
