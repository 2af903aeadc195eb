#!/bin/sh
# `cmake --install` of the build into a fresh prefix puts resources/ with both
# transition scripts beside the executable, where the launcher looks.
set -eu
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/zorvik-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
for f in zorvik-desktop resources/launch-update-progress.vbs resources/update-progress.ps1; do
  [ -f "$prefix/$f" ] || { echo "missing after install: $f"; fail=1; }
done
[ -x "$prefix/zorvik-desktop" ] || { echo "zorvik-desktop is not executable"; fail=1; }
exit $fail
