#!/usr/bin/env bash
# Builds the URL parser fuzz target in build/fuzz and runs it for N seconds.
# Usage: fuzz/run-url-fuzz.sh [seconds=60] [extra libFuzzer flags...]
set -euo pipefail

seconds="${1:-60}"
shift || true
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVIK_FUZZ=ON -DZORVIK_BUILD_TESTS=OFF -DZORVIK_BUILD_BENCH=OFF -DZORVIK_WERROR=ON >/dev/null
cmake --build "$build" --target url_fuzz -j"${JOBS:-4}"

corpus="$build/url-corpus"
seeds="$build/url-seeds"
mkdir -p "$corpus" "$seeds"
# Seed with the conformance inputs kept in the project.
data="${ZORVIK_TEST_DATA:-$root/tests/data}/wpt/urltestdata.json"
if [[ -f "$data" ]] && command -v python3 >/dev/null; then
  python3 - "$data" "$seeds" <<'PY'
import json, sys
cases = json.load(open(sys.argv[1], encoding="utf-8"))
for i, case in enumerate(c for c in cases if isinstance(c, dict)):
    with open(f"{sys.argv[2]}/case-{i:04d}", "wb") as out:
        out.write(case["input"].encode("utf-8", "surrogatepass"))
PY
fi

exec "$build/fuzz/url_fuzz" -max_total_time="$seconds" -dict="$root/fuzz/url.dict" \
  -max_len=4096 -print_final_stats=1 "$@" "$corpus" "$seeds"
