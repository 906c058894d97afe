#!/bin/sh
# The Windows program under Wine on a virtual display.
# 1. The shipped program shows its window or, where Wine's token reads as elevated, its refusal
#    message; Escape ends it with exit code 0.
# 2. The test build (its only change: the elevation check is replaced) runs a whole session against
#    the loopback service stand-in: code shown, Allow clicked, engine started in its job with a child,
#    connected; Escape ends the engine and its child, deletes the run folder and posts the close.
# 3. Against a service that never answers: Escape during the hung request still runs the whole way
#    out at once, and without Escape the request ends at the launcher's own 10 s deadline.
# Screenshots land in the work folder.
set -u
exe="$1"; test_exe="$2"; work="$3"; service="$4"; certs="$5"

wine=""
for w in /usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null)" "$(command -v wine 2>/dev/null)"; do
  if [ -n "$w" ] && [ -x "$w" ]; then wine="$w"; break; fi
done
for tool in xvfb-run xdotool xwininfo import flock python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[ -n "$wine" ] || { echo "SKIP: wine missing"; exit 77; }
wineserver="$(dirname "$wine")/wineserver64"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver)"

mkdir -p "$work"
rm -f "$work"/*.png "$work"/record.json "$work"/service.log
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINE="$wine" WORK="$work"

if [ ! -d "$WINEPREFIX/drive_c" ]; then
  xvfb-run -a "$wine" wineboot --init >/dev/null 2>&1
  "$wineserver" -w
fi
# Wine's trusted roots are the system's plus its registry store: the test authority goes there.
python3 - "$certs/ca.pem" > "$work/test-authority.reg" <<'PY'
import hashlib, struct, subprocess, sys
der = subprocess.run(["openssl", "x509", "-in", sys.argv[1], "-outform", "DER"], capture_output=True, check=True).stdout
blob = struct.pack("<III", 32, 1, len(der)) + der
print("REGEDIT4\n")
print("[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s]" % hashlib.sha1(der).hexdigest().upper())
print('"Blob"=hex:' + ",".join("%02x" % b for b in blob) + "\n")
PY
"$wine" regedit /S "Z:$(echo "$work/test-authority.reg" | tr / '\\')"
"$wineserver" -w
temp_root=$(ls -d "$WINEPREFIX"/drive_c/users/*/Temp 2>/dev/null | head -1)
[ -n "$temp_root" ] && rm -rf "$temp_root/ZantorRemoteReadyAssist"

cat > "$work/inner.sh" <<'INNER'
#!/bin/sh
fail() { echo "FAIL: $*"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; exit 1; }

# Waits for the launcher's window; sets geometry, or fails.
await_window() {
  geometry=""; i=0
  while [ $i -lt 240 ]; do
    geometry=$(xwininfo -root -tree 2>/dev/null | grep '"ZantorRemote ReadyAssist"' | head -1 | sed -n 's/.*)  *\([0-9]*x[0-9]*\)+.*/\1/p')
    [ -n "$geometry" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "$1 ended without a window"
    sleep 0.5; i=$((i + 1))
  done
  fail "$1 showed no window"
}

# Escape into the window, then exit code 0 within 20 s.
close_with_escape() {
  wid=$(xdotool search --name "ZantorRemote ReadyAssist" | head -1)
  xdotool windowfocus --sync "$wid" 2>/dev/null
  xdotool key Escape
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 80 ]; do sleep 0.25; i=$((i + 1)); done
  kill -0 "$pid" 2>/dev/null && fail "$1 did not end after Escape"
  wait "$pid"; code=$?
  [ $code -eq 0 ] || fail "$1 ended with $code"
  pid=""
}

# Waits until a condition holds: `what` names it for the failure, the rest is the condition's
# command. It fails at once when the program under test ended, and only past a limit far beyond any
# load (120 s) when nothing happens; nothing here waits a fixed time.
await_that() {
  what="$1"; shift
  i=0
  until "$@"; do
    if [ -n "${pid:-}" ] && ! kill -0 "$pid" 2>/dev/null; then fail "the program ended before $what"; fi
    [ $i -lt 1200 ] || fail "$what did not come within 120 s"
    sleep 0.1; i=$((i + 1))
  done
}

# A loopback port takes connections.
listening() { python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()' "$1" 2>/dev/null; }

# The launcher's window is mapped and viewable (painted at least once).
window_viewable() { [ -n "$(xdotool search --onlyvisible --name "ZantorRemote ReadyAssist" 2>/dev/null | head -1)" ]; }

# Waits until the service log holds `count` lines with `text`.
logged() { [ "$(grep -c "$1" "$WORK/service.log")" -ge "$2" ]; }
await_log() { await_that "the service sees $2 x $1" logged "$1" "$2"; }

engines() { pgrep -f 'engine.corvidex\.exe' | wc -l; }

# 1. The shipped program.
"$WINE" "$1" & pid=$!
await_window "$1"
await_that "the window is viewable" window_viewable
import -window root "$WORK/readyassist.png"
width=${geometry%x*}
if [ "$width" -ge 584 ]; then shown=window; else shown="refusal message"; fi
echo "shipped program: $shown ($geometry)"
close_with_escape "$1"

# 2. The test build through a whole session.
"$SERVICE" --port 47443 --cert "$CERTS/server.pem" --key "$CERTS/server.key" --technician "Ada Byron" > "$WORK/service.log" &
service_pid=$!
trap 'kill $service_pid 2>/dev/null' EXIT
await_that "the service listens" listening 47443
# What a killed launcher leaves: a run folder and the engine's per-run folders of that run. The next
# start removes them before its window shows; a folder of another name stays.
stale=0123456789abcdef0123456789abcdef
planted=""
plant() { [ -n "$1" ] && mkdir -p "$1/$2/engine" && : > "$1/$2/engine/left.txt" && planted="$planted $1/$2"; }
plant "$TEMP_ROOT" "ZantorRemoteReadyAssist/$stale"
plant "$APPDATA_ROOT" "ZantorRemoteReadyAssist-$stale"
plant "$LOCALAPPDATA_ROOT" "ZantorRemoteReadyAssist-$stale"
[ -n "$APPDATA_ROOT" ] && mkdir -p "$APPDATA_ROOT/ZantorRemoteReadyAssist-settings"
ZR_STAND_IN_RECORD="Z:$(echo "$WORK/record.json" | tr / '\\')" "$WINE" "$2" & pid=$!
await_window "$2"
[ "${geometry%x*}" -ge 584 ] || fail "the test build must show the window"
for base in $planted; do [ ! -e "$base" ] || fail "the stale folder $base survived the next start"; done
[ -z "$APPDATA_ROOT" ] || [ -d "$APPDATA_ROOT/ZantorRemoteReadyAssist-settings" ] || fail "a folder of another name was removed"
echo "stale folders removed at the next start:${planted:- none planted (no per-user folders found)}"
await_log /api/ready-assist/start 1
await_log /api/ready-assist/poll 2
import -window root "$WORK/readyassist-request.png"
wid=$(xdotool search --name "ZantorRemote ReadyAssist" | head -1)
eval "$(xdotool getwindowgeometry --shell "$wid")"
# Enter decides nothing; only the Allow button does.
xdotool windowfocus --sync "$wid" 2>/dev/null; xdotool key Return
# The key is handled before the worker's next poll but one is sent: that poll is the marker.
polls=$(grep -c /api/ready-assist/poll "$WORK/service.log")
await_log /api/ready-assist/poll $((polls + 2))
[ "$(grep -c /api/ready-assist/decision "$WORK/service.log")" -eq 0 ] || fail "Enter sent a decision"
xdotool mousemove $((X + 476)) $((Y + 369)) click 1
await_log '/api/ready-assist/decision {"approve":true,"requestId":"req-1"}' 1
await_that "the engine started" test -s "$WORK/record.json"
grep -q '"args":\["--server"\]' "$WORK/record.json" || fail "engine arguments: $(cat "$WORK/record.json")"
polls=$(grep -c /api/ready-assist/poll "$WORK/service.log")
await_log /api/ready-assist/poll $((polls + 1))
import -window root "$WORK/readyassist-connected.png"
# The stand-in engine starts two children: one in its group, one that leaves for a session of its own.
three_engines() { [ "$(engines)" -ge 3 ]; }
await_that "the engine and its two children run" three_engines
[ "$(engines)" -eq 3 ] || fail "expected the engine and its two children, found $(engines)"
close_with_escape "$2"
no_engines() { [ "$(engines)" -eq 0 ]; }
await_that "the engine and its children end" no_engines
await_log /api/ready-assist/close 1
left=$(ls "$TEMP_ROOT/ZantorRemoteReadyAssist" 2>/dev/null | wc -l)
[ "$left" -eq 0 ] || fail "run folder left behind"
echo "test build: session registered, allowed, engine and children ended, run folder deleted, close posted"
kill $service_pid 2>/dev/null; wait $service_pid 2>/dev/null

# 3. A service that takes the connection and never answers.
python3 -c '
import os, socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 47443)); s.listen(8); held = []
while True:
    held.append(s.accept()[0])
    with open(sys.argv[1] + ".tmp", "w") as f: f.write(str(len(held)))
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])
' "$WORK/held" & silent_pid=$!
trap 'kill $silent_pid 2>/dev/null' EXIT
rm -f "$WORK/held"
held() { cat "$WORK/held" 2>/dev/null || echo 0; }
held_more_than() { [ "$(held)" -gt "$1" ]; }
await_that "the silent service listens" listening 47443
# The probe was a connection too.
await_that "the probe is counted" held_more_than 0
run_folders() { ls "$TEMP_ROOT/ZantorRemoteReadyAssist" 2>/dev/null | wc -l; }
has_run_folder() { [ "$(run_folders)" -ge 1 ]; }
# The run folder is made before the start request; a request the service holds says both happened.
# `before` is the count of held connections read before the program started.
await_run_folder() {
  await_that "the start request reaches the silent service" held_more_than "$before"
  await_that "the run folder is there" has_run_folder
  [ "$(run_folders)" -eq 1 ] || fail "expected one run folder, found $(run_folders)"
}
# 3a. Escape during the hung start request ends the program at once with its clean-up done.
before=$(held)
"$WINE" "$2" & pid=$!
await_window "$2"
await_run_folder
began=$(date +%s)
close_with_escape "$2 (hung request)"
took=$(( $(date +%s) - began ))
[ $took -le 8 ] || fail "Escape during a hung request took $took s"
[ "$(run_folders)" -eq 0 ] || fail "Escape during a hung request left the run folder"
# 3b. Left alone, the start request ends at its 10 s deadline: the worker's way out deletes the run folder.
before=$(held)
"$WINE" "$2" & pid=$!
await_window "$2"
await_run_folder
began=$(date +%s)
no_run_folder() { [ "$(run_folders)" -eq 0 ]; }
await_that "the start request's deadline" no_run_folder
took=$(( $(date +%s) - began ))
[ "$(run_folders)" -eq 0 ] || fail "the start request outlived its deadline"
[ $took -le 14 ] || fail "the start request ended only after $took s"
close_with_escape "$2 (after the deadline)"
echo "silent service: Escape ended a hung request at once; the deadline ended another after $took s; no run folder left"
INNER

# The per-user folders that APPDATA and LOCALAPPDATA name inside the prefix; empty when not found.
appdata_root=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Roaming 2>/dev/null | grep -v /Public/ | head -1)
localappdata_root=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local 2>/dev/null | grep -v /Public/ | head -1)
export SERVICE="$service" CERTS="$certs" TEMP_ROOT="$temp_root"
export APPDATA_ROOT="$appdata_root" LOCALAPPDATA_ROOT="$localappdata_root"
# The test build's origin is a fixed loopback port, shared with the native end-to-end tests.
flock /tmp/zr-readyassist-test-port.lock \
  xvfb-run -a -s "-screen 0 1024x768x24" sh "$work/inner.sh" "$exe" "$test_exe"
status=$?
"$wineserver" -k 2>/dev/null
exit $status
