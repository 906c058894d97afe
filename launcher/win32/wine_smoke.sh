#!/bin/sh
# Starts the Windows program under Wine on a virtual display: the shipped program must show its
# window, or, where Wine's token reads as elevated, its refusal message; the test build (whose only
# change is the replaced elevation check) must show the window. Escape closes either, with exit 0.
# Screenshots land in the work folder.
set -u
exe="$1"
test_exe="$2"
work="$3"

wine=""
for w in /usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null)" "$(command -v wine 2>/dev/null)"; do
  if [ -n "$w" ] && [ -x "$w" ]; then wine="$w"; break; fi
done
if [ -z "$wine" ] || ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null || ! command -v xwininfo >/dev/null; then
  echo "SKIP: wine, xvfb-run, xdotool or xwininfo missing"
  exit 77
fi

mkdir -p "$work"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINE="$wine" WORK="$work"

cat > "$work/inner.sh" <<'INNER'
#!/bin/sh
# One program run: $1 program, $2 what may show ("window" or "window-or-refusal"), $3 picture name.
run() {
  prog="$1"; allowed="$2"; shot="$3"
  "$WINE" "$prog" &
  pid=$!
  geometry=""
  i=0
  while [ $i -lt 240 ]; do
    geometry=$(xwininfo -root -tree 2>/dev/null | grep '"ZantorRemote ReadyAssist"' | head -1 | sed -n 's/.*)  *\([0-9]*x[0-9]*\)+.*/\1/p')
    [ -n "$geometry" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.5; i=$((i + 1))
  done
  if [ -z "$geometry" ]; then
    echo "FAIL: $prog showed no window"; kill $pid 2>/dev/null; return 1
  fi
  width=${geometry%x*}
  # Let the worker report (it cannot reach a service here) before the picture is taken.
  sleep 4
  import -window root "$WORK/$shot" 2>/dev/null
  if [ "$width" -ge 584 ]; then shown=window; else shown=refusal; fi
  echo "$prog: $shown ($geometry), picture $WORK/$shot"
  if [ "$allowed" = window ] && [ "$shown" != window ]; then
    echo "FAIL: the test build must show the window"; kill $pid 2>/dev/null; return 1
  fi
  wid=$(xdotool search --name "ZantorRemote ReadyAssist" | head -1)
  xdotool windowfocus --sync "$wid" 2>/dev/null
  xdotool key Escape
  i=0
  while kill -0 $pid 2>/dev/null && [ $i -lt 80 ]; do sleep 0.25; i=$((i + 1)); done
  if kill -0 $pid 2>/dev/null; then
    echo "FAIL: $prog did not end after Escape"; kill $pid; return 1
  fi
  wait $pid
  code=$?
  if [ $code -ne 0 ]; then echo "FAIL: $prog ended with $code"; return 1; fi
  return 0
}
run "$1" window-or-refusal readyassist.png || exit 1
run "$2" window readyassist-testbuild.png || exit 1
INNER

if [ ! -d "$WINEPREFIX/drive_c" ]; then
  xvfb-run -a "$wine" wineboot --init >/dev/null 2>&1
fi
xvfb-run -a -s "-screen 0 1024x768x24" sh "$work/inner.sh" "$exe" "$test_exe"
status=$?
"$(dirname "$wine")/wineserver64" -k 2>/dev/null || wineserver -k 2>/dev/null || true
exit $status
