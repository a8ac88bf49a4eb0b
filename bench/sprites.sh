#!/usr/bin/env bash
# Sprite drawing side by side with LÖVE 11.4 (`apt-get install -y love`), both on the
# software rasterizer under one private Xvfb (lavapipe for us, Mesa's llvmpipe GL for LÖVE):
# an empty 800x600 window, and COUNT moving 32x32 sprites of one texture (LÖVE drawing one
# call per sprite and through one SpriteBatch). Every case runs once per round, rounds
# interleave the programs. Per case it prints frames per second, the main thread's CPU per
# frame and the whole process's CPU per frame (every thread, the driver's included), then
# the medians over the rounds and the median of the per-round ratios against LÖVE, each
# with the load average.
#
# Usage: bench/sprites.sh [--program PATH] [--rounds N] [--counts "1000 5000 20000"]
#                         [--warmup SECONDS] [--seconds SECONDS] [--no-love]
# PATH defaults to the release build (build/release/velmoradin). Without `love` on PATH the
# LÖVE cases are skipped. Exits non-zero when a case of ours gives no measurement.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$here/../build/release/velmoradin
rounds=5
counts="1000 5000 20000"
warmup=2
seconds=5
love=$(command -v love || true)
while [ $# -gt 0 ]; do
    case "$1" in
        --program) program=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --counts) counts=$2; shift 2 ;;
        --warmup) warmup=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --no-love) love=; shift ;;
        *) echo "usage: $0 [--program PATH] [--rounds N] [--counts \"N ...\"] [--warmup S] [--seconds S] [--no-love]" >&2
           exit 2 ;;
    esac
done
[ -x "$program" ] || { echo "no program at $program (build it first)" >&2; exit 2; }
[ -n "$love" ] || echo "love is not installed: the LÖVE cases are skipped"

source "$here/private_display.sh"
start_private_display

ticks=$(getconf CLK_TCK)
now_ns() { date +%s%N; }
# Empty when the process has gone.
process_ms() { awk -v t="$ticks" '{ printf "%.3f", ($14 + $15) * 1000 / t }' "/proc/$1/stat" 2>/dev/null || true; }
main_ms() { awk '{ printf "%.3f", $1 / 1e6 }' "/proc/$1/task/$1/schedstat" 2>/dev/null || true; }
load() { cut -d' ' -f1 /proc/loadavg; }

# Samples of every case: value[case|metric|round], metric one of fps, main, process, load.
declare -A value
cases=()
failed=0

# Runs one case: `measure CASE ROUND COMMAND...`; the program prints "bench window begin"
# and later "bench window end frames <n>" and then quits.
measure() {
    local name=$1 round=$2 line last="" pid fd t0=0 p0="" m0="" frames=""
    shift 2
    exec {fd}< <(exec "$@" 2>&1)
    pid=$!
    while IFS= read -r line <&"$fd"; do
        last=$line
        case "$line" in
            *"bench window begin"*) t0=$(now_ns); p0=$(process_ms "$pid"); m0=$(main_ms "$pid") ;;
            *"bench window end frames "*)
                local t1 p1 m1
                t1=$(now_ns); p1=$(process_ms "$pid"); m1=$(main_ms "$pid")
                frames=${line##* }
                if [ "$frames" -gt 0 ] 2>/dev/null && [ -n "$p0" ] && [ -n "$p1" ] && [ -n "$m0" ] && [ -n "$m1" ]; then
                    value[$name|fps|$round]=$(awk -v f="$frames" -v d=$((t1 - t0)) 'BEGIN { printf "%.1f", f * 1e9 / d }')
                    value[$name|main|$round]=$(awk -v f="$frames" -v a="$m0" -v b="$m1" 'BEGIN { printf "%.2f", (b - a) / f }')
                    value[$name|process|$round]=$(awk -v f="$frames" -v a="$p0" -v b="$p1" 'BEGIN { printf "%.2f", (b - a) / f }')
                    value[$name|load|$round]=$(load)
                fi ;;
            *"bench error"*|*rror*) echo "$name: $line" ;;
        esac
    done
    exec {fd}<&-
    wait "$pid" 2>/dev/null || true
    if [ -z "${value[$name|fps|$round]:-}" ]; then
        echo "round $round $name: no measurement (last output: $last)"
        case "$name" in ours*) failed=1 ;; esac
        return
    fi
    printf 'round %s %-14s %7s fps  main %7s ms/frame  process %7s ms/frame  load %s\n' "$round" "$name" \
        "${value[$name|fps|$round]}" "${value[$name|main|$round]}" "${value[$name|process|$round]}" \
        "${value[$name|load|$round]}"
}

ours() {  # ours COUNT ROUND
    SDL_VIDEO_DRIVER=x11 VELMORADIN_NO_ERROR_BOX=1 \
        VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json \
        VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json \
        measure "ours-$1" "$2" "$program" "$1" "$warmup" "$seconds" -m "$here/scripts/sprites"
}
reference() {  # reference MODE COUNT ROUND
    LIBGL_ALWAYS_SOFTWARE=1 measure "love-$1-$2" "$3" "$love" "$here/scripts/sprites_love" "$1" "$2" "$warmup" "$seconds"
}

cases+=(ours-0)
[ -n "$love" ] && cases+=(love-empty-0)
for n in $counts; do
    cases+=("ours-$n")
    [ -n "$love" ] && cases+=("love-draw-$n" "love-batch-$n")
done
for round in $(seq "$rounds"); do
    ours 0 "$round"
    [ -n "$love" ] && reference empty 0 "$round"
    for n in $counts; do
        ours "$n" "$round"
        if [ -n "$love" ]; then
            reference draw "$n" "$round"
            reference batch "$n" "$round"
        fi
    done
done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
samples() {  # samples CASE METRIC: one value per round that measured it
    local r
    for r in $(seq "$rounds"); do [ -n "${value[$1|$2|$r]:-}" ] && echo "${value[$1|$2|$r]}"; done
    return 0
}
ratios() {  # ratios OURS REFERENCE METRIC: ours / reference in each round that measured both
    local r
    for r in $(seq "$rounds"); do
        local a=${value[$1|$3|$r]:-} b=${value[$2|$3|$r]:-}
        [ -n "$a" ] && [ -n "$b" ] && awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.3f\n", a / b }'
    done
    return 0
}
range() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { if (NR) printf "%s-%s", lo, hi; else printf "-" }'; }

echo
echo "medians over $rounds round(s) (load average during them):"
for c in "${cases[@]}"; do
    printf '%-14s %7s fps  main %7s ms/frame  process %7s ms/frame  load %s\n' "$c" \
        "$(samples "$c" fps | median)" "$(samples "$c" main | median)" "$(samples "$c" process | median)" \
        "$(samples "$c" load | range)"
done
if [ -n "$love" ]; then
    echo
    echo "median of per-round ratios, ours / LÖVE (fps: higher is better; CPU: lower is better):"
    for n in 0 $counts; do
        for mode in empty draw batch; do
            [ "$n" = 0 ] && [ "$mode" != empty ] && continue
            [ "$n" != 0 ] && [ "$mode" = empty ] && continue
            printf '%6s sprites, LÖVE %-5s  fps %6sx  main %6sx  process %6sx\n' "$n" "$mode" \
                "$(ratios "ours-$n" "love-$mode-$n" fps | median)" "$(ratios "ours-$n" "love-$mode-$n" main | median)" \
                "$(ratios "ours-$n" "love-$mode-$n" process | median)"
        done
    done
fi
exit "$failed"
