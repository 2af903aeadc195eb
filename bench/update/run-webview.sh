#!/bin/sh
# Runs the update benchmark with a listening WebKitGTK page under a virtual display.
# Usage: bench/update/run-webview.sh [build folder] [rounds] [size MiB]
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/default}
rounds=${2:-5}
size=${3:-256}
cmake --build "$build" --target update_webview_bench -j4 >/dev/null
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
# Xvfb has no GPU; the web-view profile goes to a throwaway folder. A page that never
# reports (say, its certificate is refused) would leave the bench waiting: hence the timeout.
XDG_DATA_HOME="$data" XDG_CACHE_HOME="$data/cache" \
  WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  timeout 900 xvfb-run -a "$build/bench/update/update_webview_bench" --size-mib "$size" --rounds "$rounds"
