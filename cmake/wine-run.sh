#!/bin/sh
# Runs a Windows program under Wine, for ctest, test discovery and the build's
# own prefix set-up. WINEPREFIX must be set; the first run creates the prefix.
# TAVREL_WINE names the loader (wine64 for 64-bit programs), by default wine.
#
# A program that finds no Wine server running starts one, and with it Wine's
# system processes, which inherit the program's output and keep it open until
# the server exits, seconds later; whoever reads that output (ctest, a pipe)
# would wait for them. So the program writes to files here, which the system
# processes may hold as long as they like, and we pass the files on.
: "${WINEPREFIX:?set WINEPREFIX}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
out=$(mktemp) || exit 1
err=$(mktemp) || exit 1
trap 'cat "$out"; cat "$err" >&2; rm -f "$out" "$err"' EXIT
trap 'exit 143' TERM INT
"${TAVREL_WINE:-wine}" "$@" >"$out" 2>"$err"
