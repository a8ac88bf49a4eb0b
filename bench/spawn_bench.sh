#!/usr/bin/env bash
# Script benchmark of spawning and stepping: runs bench/scripts/spawn_bench headless on a
# built program and prints the spawn rate and the CPU cost per physics step.
#
# Usage: bench/spawn_bench.sh [path/to/velmoradin] [spacing=<units>]
# Build the program as Release first (cmake -DCMAKE_BUILD_TYPE=Release).
#
# The board steps at a fixed 30 Hz, so the wall time of a step window says little while
# a step costs less than its 33 ms. The cost is therefore the process CPU time (from
# /proc) over 300 steps with the 5,000 bodies, minus the same over 300 idle steps
# before the spawn (loop polling, script clock reads), divided by 300.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
binary="${1:-$here/../build/release/velmoradin}"
spacing="${2:-spacing=0.9}"
ticks=$(getconf CLK_TCK)

cpu_ms() { awk -v t="$ticks" '{ printf "%.0f", ($14 + $15) * 1000 / t }' "/proc/$1/stat"; }

coproc APP { exec "$binary" --headless -m "$here/scripts/spawn_bench" "$spacing" 2>&1; }
pid=$APP_PID
declare -A begin cpu
steps=300
while IFS= read -r line <&"${APP[0]}"; do
    case "$line" in
        *"bench window begin "*) label=${line##* }; begin[$label]=$(cpu_ms "$pid") ;;
        *"bench window end "*) label=${line##* }; cpu[$label]=$(( $(cpu_ms "$pid") - ${begin[$label]} )) ;;
        *"] bench "*) echo "${line#*] }" ;;
        *"error"*) echo "$line" ;;
    esac
done
wait "$pid" || true

idle=${cpu[idle]:-0}
busy=${cpu[busy]:-0}
echo "cpu ms over $steps steps: idle $idle, with bodies $busy"
awk -v i="$idle" -v b="$busy" -v n="$steps" 'BEGIN { printf "cost per step: %.2f ms CPU\n", (b - i) / n }'
