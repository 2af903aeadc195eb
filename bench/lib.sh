# Shared by the bench run scripts (sourced after they set $build). With
# BENCH_STRESS_CPUS=N in the environment, `stress-ng --cpu N` runs beside the bench
# (apt-get install stress-ng) and is stopped when the script ends.

start_stress() {
  stress_pid=
  [ -n "${BENCH_STRESS_CPUS:-}" ] || return 0
  if ! command -v stress-ng >/dev/null 2>&1; then
    echo "stress-ng is not installed: apt-get install stress-ng" >&2
    exit 2
  fi
  # The timeout only guards against a script killed before it could stop it.
  stress-ng --cpu "$BENCH_STRESS_CPUS" --timeout 3600 --quiet &
  stress_pid=$!
  echo "stress-ng --cpu $BENCH_STRESS_CPUS runs beside the bench"
}

stop_stress() {
  [ -n "${stress_pid:-}" ] || return 0
  kill "$stress_pid" 2>/dev/null || true
  wait "$stress_pid" 2>/dev/null || true
  stress_pid=
}

# run_bench <target> <gui|plain> [arguments...]: builds the target in $build and runs
# it; a gui bench runs under a virtual display with a throwaway web-view profile and
# no GPU (Xvfb has none), and a time limit in case its page never reports.
run_bench() {
  target=$1
  kind=$2
  shift 2
  cmake --build "$build" --target "$target" -j4 >/dev/null
  binary=$(find "$build/bench" -name "$target" -type f -perm -u+x | head -n1)
  bench_data=$(mktemp -d)
  trap 'stop_stress; rm -rf "$bench_data"' EXIT
  start_stress
  if [ "$kind" = gui ]; then
    XDG_DATA_HOME="$bench_data" XDG_CACHE_HOME="$bench_data/cache" \
      WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
      timeout 900 xvfb-run -a "$binary" "$@"
  else
    "$binary" "$@"
  fi
}
