#!/usr/bin/env bash
# Script benchmark of renderable property changes: runs bench/scripts/renderable_changes
# headless on a built program and prints, for 1,000 changes per frame over 100 frames,
# the script-thread time per call, the time per change until its promise settled, and
# the process CPU time per change (every thread: script, engine and process).
#
# Usage: bench/renderable_changes_bench.sh [path/to/velmoradin]
# Build the program as Release first (cmake -DCMAKE_BUILD_TYPE=Release).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
binary="${1:-$here/../build/release/velmoradin}"
changes=100000
source "$here/script_windows.sh"
run_bench_script "$binary" "$here/scripts/renderable_changes"

for label in entity handle baseline plain; do
    awk -v l="$label" -v c="${cpu[$label]:-0}" -v n="$changes" \
        'BEGIN { printf "%s: process CPU %.2f us per change\n", l, c * 1000 / n }'
done
