#!/usr/bin/env bash
# Runs a Windows program under wine with no display, in the given prefix: run-under-wine.sh --prefix DIR PROGRAM
# [ARGUMENTS...], or --prefix DIR --init to make the prefix. The exit code is the program's.
set -euo pipefail

if [ "${1:-}" != "--prefix" ] || [ $# -lt 3 ]; then
  echo "usage: $0 --prefix DIR (--init | PROGRAM [ARGUMENTS...])" >&2
  exit 2
fi
export WINEPREFIX="$2"
shift 2
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
# Nothing may open on a display the developer happens to have.
unset DISPLAY WAYLAND_DISPLAY

if [ "$1" = "--init" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init
  # wineboot returns before the prefix is written out; the server ends once it is.
  exec wineserver --wait
fi
exec wine "$@"
