#!/usr/bin/env bash
# Builds the libFuzzer targets in build/fuzz and runs them, each for N seconds.
# Usage: fuzz/run-fuzz.sh <target|all|--list> [seconds=60] [extra libFuzzer flags...]
#   FUZZ_JOBS  how many targets run at once for "all", one core each (default 1)
#   JOBS       build jobs (default 4)
# A target is fuzz/<name>_fuzz.cpp; its seeds are fuzz/corpus/<name>/ (the URL
# target's also come from the conformance data in tests/data/wpt), its dictionary
# fuzz/<name>.dict when there is one. What a run finds is kept in
# build/fuzz/corpus/<name>/ for the next run.
# Prints one line per target with its final numbers. A target that crashes, leaks,
# times out or breaks an invariant prints the end of its log and where its input
# was kept, and the script exits 1.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"
all_targets=()
for source in "$root"/fuzz/*_fuzz.cpp; do
  name="$(basename "$source" .cpp)"
  all_targets+=("${name%_fuzz}")
done

which="${1:-}"
seconds="${2:-60}"
shift $(( $# < 2 ? $# : 2 ))
case "$which" in
  --list) printf '%s\n' "${all_targets[@]}"; exit 0 ;;
  all) targets=("${all_targets[@]}") ;;
  "") echo "usage: $0 <target|all|--list> [seconds] [libFuzzer flags...]" >&2; exit 2 ;;
  *)
    if [[ ! -f "$root/fuzz/${which}_fuzz.cpp" ]]; then
      echo "no fuzz target '$which' (have: ${all_targets[*]})" >&2
      exit 2
    fi
    targets=("$which") ;;
esac

mkdir -p "$build/logs"
build_log="$build/logs/build.log"
build_targets=()
for t in "${targets[@]}"; do build_targets+=(--target "${t}_fuzz"); done
if ! { CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DZORVIK_FUZZ=ON -DZORVIK_BUILD_TESTS=OFF -DZORVIK_BUILD_BENCH=OFF -DZORVIK_WERROR=ON &&
       cmake --build "$build" "${build_targets[@]}" -j"${JOBS:-4}"; } > "$build_log" 2>&1; then
  tail -n 40 "$build_log"
  echo "fuzz targets: build failed (log: $build_log)" >&2
  exit 1
fi

# The URL conformance inputs, one file each.
url_seeds() {
  local data="$root/tests/data/wpt/urltestdata.json" out="$build/seeds/url"
  [[ -f "$data" ]] || return 0
  mkdir -p "$out"
  python3 - "$data" "$out" <<'PY'
import json, sys
cases = json.load(open(sys.argv[1], encoding="utf-8"))
for i, case in enumerate(c for c in cases if isinstance(c, dict)):
    with open(f"{sys.argv[2]}/case-{i:04d}", "wb") as out:
        out.write(case["input"].encode("utf-8", "surrogatepass"))
PY
  echo "$out"
}

run_one() {
  local t="$1" log="$build/logs/$1.log"
  local corpus="$build/corpus/$t" artifacts="$build/artifacts/$t/"
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  local args=(-max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048
              -print_final_stats=1 -artifact_prefix="$artifacts")
  [[ -f "$root/fuzz/$t.dict" ]] && args+=(-dict="$root/fuzz/$t.dict")
  local dirs=("$corpus")
  [[ -d "$root/fuzz/corpus/$t" ]] && dirs+=("$root/fuzz/corpus/$t")
  if [[ "$t" == url ]]; then
    local seeds
    seeds="$(url_seeds)"
    [[ -n "$seeds" ]] && dirs+=("$seeds")
  fi
  "$build/fuzz/${t}_fuzz" "${args[@]}" "${extra[@]}" "${dirs[@]}" > "$log" 2>&1
}

# "url: 1234 runs in 60 s (20 exec/s), cov 680 ft 1783, corpus 242 (72Kb), peak RSS 139 MB"
summary() {
  local t="$1" log="$build/logs/$1.log"
  awk -v t="$t" '
    / DONE / || /^#[0-9]+\t(pulse|NEW|REDUCE|INITED)/ { line = $0 }
    /^Done [0-9]+ runs in/ { runs = $2; secs = $5 }
    /^stat::peak_rss_mb:/ { rss = $2 }
    END {
      n = split(line, f, /[ \t]+/)
      for (i = 1; i < n; i++) {
        if (f[i] == "cov:") cov = f[i + 1]
        if (f[i] == "ft:") ft = f[i + 1]
        if (f[i] == "corp:") { split(f[i + 1], c, "/"); units = c[1]; size = c[2] }
        if (f[i] == "exec/s:") eps = f[i + 1]
      }
      printf "%s: %s runs in %s s (%s exec/s), cov %s ft %s, corpus %s (%s), peak RSS %s MB\n",
        t, runs, secs, eps, cov, ft, units, size, rss
    }' "$log"
}

extra=("$@")
declare -A status=()
running=0
for t in "${targets[@]}"; do
  if (( running >= ${FUZZ_JOBS:-1} )); then
    wait -n || true
    running=$(( running - 1 ))
  fi
  rm -f "$build/logs/$t.status"
  ( rc=0; run_one "$t" || rc=$?; echo "$rc" > "$build/logs/$t.status" ) &
  running=$(( running + 1 ))
done
wait

failed=0
for t in "${targets[@]}"; do
  rc="$(cat "$build/logs/$t.status" 2>/dev/null || echo 1)"
  if [[ "$rc" == 0 ]]; then
    echo "$(summary "$t"): clean"
  else
    failed=1
    echo "$t: FAILED (exit $rc); end of $build/logs/$t.log:"
    tail -n 60 "$build/logs/$t.log"
    ls "$build/artifacts/$t/" 2>/dev/null | sed "s|^|  kept input: $build/artifacts/$t/|"
  fi
done
exit "$failed"
