#!/usr/bin/env bash
# Memory of a message flood: runs bench/scripts/post_flood headless on a built program
# (one board posts a million messages to a busy board) and prints how many the busy
# board's queue took and the process's peak resident memory.
#
# Usage: bench/post_flood_bench.sh [path/to/velmoradin]
# Build the program as Release first (bash scripts/build.sh release).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
binary="${1:-$here/../build/release/velmoradin}"
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
/usr/bin/time -f "%M" -o "$report" "$binary" --headless -m "$here/scripts/post_flood" 2>&1 |
    sed -n 's/.*\] bench /bench /p'
echo "peak resident memory: $(( $(tail -n 1 "$report") / 1024 )) MiB"
