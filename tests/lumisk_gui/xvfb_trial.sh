#!/usr/bin/env bash
# A by-hand trial of the console as a new user meets it, not part of the suite: the server with
# its default files and the console started from temporary folders in a network namespace of
# their own (the server takes its fixed ports there, not on the machine), the console on an
# Xvfb screen. Saves an X screenshot of the logged-in window and one of the close question,
# answers the question with xdotool (Enter) and prints the console's exit status and log.
# Needs root (unshare -n) and the packages xvfb, xdotool, x11-apps and netpbm.
# Usage: tests/lumisk_gui/xvfb_trial.sh [build folder, default build/test]
set -uo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$src/build/test}" && pwd)"
if [ "${LUMISK_TRIAL_INSIDE:-}" != 1 ]; then
    exec env LUMISK_TRIAL_INSIDE=1 unshare -n "$0" "$build"
fi
ip link set lo up
work="$(mktemp -d /tmp/lumisk-trial-XXXXXX)"
shots="$build/artifacts/lumisk_trial"
mkdir -p "$work/server" "$work/console/bin" "$shots"
cp "$build/orvandel/orvandel" "$work/server/"
cp -r "$src"/orvandel/defaults/* "$work/server/"
cp "$build/lumisk/app/lumisk" "$work/console/bin/"

(cd "$work/server" && exec env ORVANDEL_LOCK_DIR="$work/server" ./orvandel >"$work/server/server.out" 2>&1) &
server=$!
for _ in $(seq 150); do (exec 3<>/dev/tcp/127.0.0.1/8808) 2>/dev/null && break; sleep 0.2; done

display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.out" 2>&1 &
xvfb=$!
for _ in $(seq 50); do xdotool -v >/dev/null 2>&1; DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.2; done
export DISPLAY=$display ASAN_OPTIONS=detect_leaks=0
export LUMISK_SETTINGS="$work/console/lumisk.ini" LUMISK_LOCK_DIR="$work/console"
printf '[Console]\nUpdateFolder=%s\n[PersonalDisk]\nBroadcastAddress=127.0.0.1\n' "$work/no-server-folder" >"$LUMISK_SETTINGS"
"$work/console/bin/lumisk" >"$work/console/console.out" 2>&1 &
console=$!
for _ in $(seq 150); do grep -q "navigation buttons enabled" "$work"/console/bin/log/*.log 2>/dev/null && break; sleep 0.2; done
sleep 1
xwd -root | xwdtopnm 2>/dev/null | pnmtopng >"$shots/logged_in.png"

# What a window manager's close button sends: WM_DELETE_WINDOW to the main window.
main=$(xdotool search --onlyvisible --name "岚桥下载器" | head -1)
python3 - "$main" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]
class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
d = x.XOpenDisplay(None)
ev = XEvent()
ev.xclient.type = 33
ev.xclient.window = int(sys.argv[1])
ev.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
ev.xclient.format = 32
ev.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, ev.xclient.window, 0, 0, ctypes.byref(ev))
x.XFlush(ctypes.c_void_p(d))
PY
sleep 4
xwd -root | xwdtopnm 2>/dev/null | pnmtopng >"$shots/close_question.png"
xdotool key Return
wait "$console"
echo "console exit status $?"
grep -a "log-in\|navigation\|stopped" "$work"/console/bin/log/*.log
kill "$server" "$xvfb"
wait "$server" "$xvfb" 2>/dev/null
echo "screenshots: $shots"
rm -rf "$work"
