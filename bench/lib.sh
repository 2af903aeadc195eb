# Shared by the bench run scripts (sourced). With BENCH_STRESS_CPUS=N in the
# environment, `stress-ng --cpu N` runs beside the bench (apt-get install stress-ng);
# the scripts stop it when they end.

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

# A throwaway web-view profile and no GPU (Xvfb has none).
webkit_env() {
  bench_data=$(mktemp -d)
  export XDG_DATA_HOME="$bench_data" XDG_CACHE_HOME="$bench_data/cache"
  export WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
}
