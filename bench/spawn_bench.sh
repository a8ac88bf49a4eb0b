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
steps=300
source "$here/script_windows.sh"
run_bench_script "$binary" "$here/scripts/spawn_bench" "$spacing"

idle=${cpu[idle]:-0}
busy=${cpu[busy]:-0}
echo "cpu ms over $steps steps: idle $idle, with bodies $busy"
awk -v i="$idle" -v b="$busy" -v n="$steps" 'BEGIN { printf "cost per step: %.2f ms CPU\n", (b - i) / n }'
