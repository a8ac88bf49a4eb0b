#!/usr/bin/env bash
# Script benchmark of entity update callbacks: runs bench/scripts/entity_callbacks headless
# on a built program and prints the cost of dispatching one update callback and the
# resident memory over 3,000 steps with 2,000 callbacks per step.
#
# Usage: bench/entity_callbacks_bench.sh [path/to/velmoradin]
# Build the program as Release first (bash scripts/build.sh release).
#
# The board steps at a fixed 30 Hz, so the cost is process CPU time (from /proc): the
# window of 300 steps with the callbacks minus the same window without them, divided by
# the callbacks run. It covers both ends of a call: the engine thread queueing it and the
# script thread running it (the callback's own work, a counter, is printed apart).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
binary="${1:-$here/../build/release/velmoradin}"
entities=2000
steps=300
source "$here/script_windows.sh"
run_bench_script "$binary" "$here/scripts/entity_callbacks"

idle=${cpu[idle]:-0}
busy=${cpu[busy]:-0}
echo "cpu ms over $steps steps: without callbacks $idle, with $entities callbacks per step $busy"
awk -v i="$idle" -v b="$busy" -v n="$steps" -v e="$entities" \
    'BEGIN { printf "per step: %.2f ms CPU; per callback dispatch: %.3f us CPU\n", (b - i) / n, (b - i) * 1000 / (n * e) }'
