#!/bin/sh
# Runs the Windows layer's checks under Wine in the prefix the smoke run uses.
set -u
exe="$1"; work="$2"
wine=""
for w in /usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null)" "$(command -v wine 2>/dev/null)"; do
  if [ -n "$w" ] && [ -x "$w" ]; then wine="$w"; break; fi
done
[ -n "$wine" ] || { echo "SKIP: wine missing"; exit 77; }
wineserver="$(dirname "$wine")/wineserver64"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver)"
mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -d "$WINEPREFIX/drive_c" ]; then
  "$wine" wineboot --init >/dev/null 2>&1
  "$wineserver" -w
fi
"$wine" "$exe"
status=$?
"$wineserver" -k 2>/dev/null
exit $status
