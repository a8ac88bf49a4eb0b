#!/usr/bin/env bash
# Benchmark of entity update callbacks that together cost more than a step: runs
# bench/scripts/entity_backlog headless with ENTITIES callbacks spinning BUSY_US each and
# prints how late a 1,000 ms timer of the board fires, the resident memory then and a few
# seconds later, and, after Ctrl-C, how long the program takes to exit and how many
# "interrupted" rows it prints.
#
# Usage: bench/entity_backlog_bench.sh [path/to/velmoradin] [ENTITIES] [BUSY_US]
# (defaults: build/release/velmoradin, 100 entities, 1000 us).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
binary="${1:-$here/../build/release/velmoradin}"
entities="${2:-100}"
busy_us="${3:-1000}"
limit_s=300
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo "?"; }
now_ms() { date +%s%3N; }

"$binary" "entities=$entities" "busy_us=$busy_us" --headless -m "$here/scripts/entity_backlog" >"$log" 2>&1 &
pid=$!
started=$(now_ms)
until grep -q "bench timer" "$log"; do
    if ! kill -0 "$pid" 2>/dev/null || (( $(now_ms) - started > limit_s * 1000 )); then
        echo "no timer row within $limit_s s"
        break
    fi
    sleep 0.2
done
grep -o "bench .*" "$log" || true
echo "rss at the timer: $(rss_kb "$pid") kB"
sleep 5
echo "rss 5 s later: $(rss_kb "$pid") kB"
interrupted_at=$(now_ms)
kill -INT "$pid"
while kill -0 "$pid" 2>/dev/null && (( $(now_ms) - interrupted_at < limit_s * 1000 )); do sleep 0.05; done
if kill -0 "$pid" 2>/dev/null; then
    echo "still running $limit_s s after Ctrl-C; killed"
    kill -KILL "$pid"
fi
wait "$pid" 2>/dev/null || true
echo "exit after Ctrl-C: $(( $(now_ms) - interrupted_at )) ms"
echo "interrupted rows: $(grep -c "interrupted" "$log" || true)"
