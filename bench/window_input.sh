#!/usr/bin/env bash
# Window benchmarks on a private Xvfb with the software Vulkan driver (not run by the suite):
#   1. input latency: 1,000 XTEST key presses into an open window, each timed from just
#      before the press to the script's "keyDown" handler (median and 99th percentile);
#   2. idle CPU: one open window that nothing changes, measured over 10 s, for the whole
#      process and for the main thread alone (the software driver draws on threads of its
#      own, so the main thread's share is the loop's own cost).
# Usage: bench/window_input.sh [BINARY]   (default build/release/velmoradin, which enables
# its own present-wait layer on the software driver)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=${1:-$here/../build/release/velmoradin}
presses=${PRESSES:-1000}
idle_seconds=${IDLE_SECONDS:-10}

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

exec 9>"$work/display"
Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"
export SDL_VIDEO_DRIVER=x11 VELMORADIN_NO_ERROR_BOX=1
export VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-/usr/share/vulkan/icd.d/lvp_icd.x86_64.json}
export VK_DRIVER_FILES=$VK_ICD_FILENAMES
mkdir -p "$work/xdg" && chmod 700 "$work/xdg" && export XDG_RUNTIME_DIR=$work/xdg
unset WAYLAND_DISPLAY

mkdir -p "$work/app"
cat >"$work/app/index.js" <<'EOF'
import { info } from 'Orvek/Log';
import { on } from 'Orvek/Event';
import * as W from 'Velmoradin/Window';
import { quit } from 'Velmoradin/Simulation';
export default function (...args) {
    const idle = args.includes('idle');
    on('keyDown', () => info('key ' + Date.now()));
    on('keyUp', e => { if (e.key === 16) quit(); });
    on('ready', async () => info('opened ' + await W.window({ width: 640, height: 480, title: 'Bench' })));
}
EOF

# The press side: XTEST through libXtst, timed with the same wall clock as Date.now().
cat >"$work/press.py" <<'EOF'
import ctypes, subprocess, sys, time
presses = int(sys.argv[1])
x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
display = x11.XOpenDisplay(None)
for name in ("XFlush", "XSync"):
    getattr(x11, name).argtypes = [ctypes.c_void_p] + ([ctypes.c_int] if name == "XSync" else [])
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
window = int(subprocess.check_output(["xdotool", "search", "--sync", "--name", "^Bench$"]).split()[0])
x11.XSetInputFocus(display, window, 1, 0)
x11.XSync(display, 0)
key_a = x11.XKeysymToKeycode(display, 0x61)
key_q = x11.XKeysymToKeycode(display, 0x71)
def tap(code):
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XFlush(display)
latencies = []
for _ in range(presses):
    before = time.time() * 1000.0
    tap(key_a)
    while True:
        line = sys.stdin.readline()
        if not line:
            sys.exit("program ended early")
        if "] key " in line:
            latencies.append(float(line.rsplit(" ", 1)[1]) - before)
            break
tap(key_q)
latencies.sort()
median = latencies[len(latencies) // 2]
p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))]
print(f"input latency over {presses} presses: median {median:.1f} ms, 99th percentile {p99:.1f} ms "
      f"(script clock in whole milliseconds)")
EOF

coproc APP { exec "$binary" -m "$work/app" 2>&1; }
app_pid=$APP_PID
while IFS= read -r line <&"${APP[0]}"; do
    case "$line" in *"] opened "*) break ;; esac
done
python3 "$work/press.py" "$presses" <&"${APP[0]}"
wait "$app_pid" || true

# Idle: the same program with its window open and nothing happening.
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "$1"; }
coproc IDLE { exec "$binary" -m "$work/app" 2>&1; }
idle_pid=$IDLE_PID
while IFS= read -r line <&"${IDLE[0]}"; do
    case "$line" in *"] opened "*) break ;; esac
done
sleep 1
process_before=$(cpu_ticks "/proc/$idle_pid/stat")
main_before=$(cpu_ticks "/proc/$idle_pid/task/$idle_pid/stat")
sleep "$idle_seconds"
process_after=$(cpu_ticks "/proc/$idle_pid/stat")
main_after=$(cpu_ticks "/proc/$idle_pid/task/$idle_pid/stat")
awk -v p=$((process_after - process_before)) -v m=$((main_after - main_before)) -v t="$ticks" -v s="$idle_seconds" \
    'BEGIN { printf "idle window over %d s: process %.1f%% of a core, main thread %.1f%%\n", s, 100 * p / t / s, 100 * m / t / s }'
echo "threads by CPU during the run (name: ticks):"
for task in /proc/$idle_pid/task/*; do
    printf '  %s: %s\n' "$(cat "$task/comm")" "$(cpu_ticks "$task/stat")"
done | sort -t: -k2 -n -r | head -8
kill -INT "$idle_pid"
wait "$idle_pid" || true
