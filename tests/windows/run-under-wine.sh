#!/usr/bin/env bash
# Runs one Windows test program under wine: a fresh 64-bit prefix made for this run
# only, every wine step bounded in time, the prefix's processes ended and the prefix
# removed afterwards. With --installers, it first makes the test installers in the
# run's folder (an MSI with wixl, a silent 64-bit NSIS setup with makensis) and tells
# the program where they are through ZORVIK_TEST_INSTALLERS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
installers=0
if [ "${1:-}" = "--installers" ]; then
  installers=1
  shift
fi
program=$1
shift

run=$(mktemp -d "${TMPDIR:-/tmp}/zorvik-wine-XXXXXX")
export WINEPREFIX=$run/prefix WINEARCH=win64 WINEDEBUG=-all
# No runtime downloads for .NET or HTML: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$run"
}
trap cleanup EXIT

if [ "$installers" -eq 1 ]; then
  mkdir -p "$run/installers"
  printf 'installed by the hand-off test\r\n' >"$run/installers/zorvik-probe.txt"
  (cd "$run/installers" && timeout 120 wixl -a x64 -o probe.msi "$here/fixtures/probe.wxs")
  timeout 120 makensis -V1 -DOUT="$run/installers/recording-setup.exe" \
    "$here/fixtures/recording-setup.nsi" >/dev/null
  cp "$here/fixtures/record-arguments.vbs" "$run/installers/"
  # Wine shows the root folder as drive Z:.
  export ZORVIK_TEST_INSTALLERS="Z:${run//\//\\}\\installers"
fi

timeout 120 wine wineboot -i >/dev/null 2>&1
timeout "${ZORVIK_WINE_TIMEOUT:-300}" wine "$program" "$@"
