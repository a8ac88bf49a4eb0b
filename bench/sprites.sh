#!/usr/bin/env bash
# Sprite drawing side by side with LÖVE 11.4 (`apt-get install -y love`), both on the
# software rasterizer under one private Xvfb (lavapipe for us, Mesa's llvmpipe GL for LÖVE):
# an empty 800x600 window, COUNT moving 32x32 sprites of one texture ("ours", LÖVE "draw"
# one call per sprite and "batch" through one SpriteBatch), and COUNT turned sprites of
# four textures taken in turn ("ours4r", LÖVE "draw4" one call each and "batch4" through a
# SpriteBatch of an array image). LÖVE runs each mode as it starts and with
# `t.gammacorrect = true` ("-gc": sRGB textures and framebuffer, as ours always are).
# Every case runs once per round, rounds interleave the programs. Per case it prints frames
# per second, the main thread's CPU per frame and the whole process's CPU per frame (every
# thread, the driver's included), then the medians over the rounds and the median of the
# per-round ratios against LÖVE, each with the load average.
#
# Each case of ours first captures its window and holds the lit pixels of the capture
# against the pixels its sprites cover by their paths between the capture's request and its
# arrival: a difference above 5% (sprites drawn elsewhere than the scene says, off screen for
# instance) fails the run.
#
# Usage: bench/sprites.sh [--program PATH] [--rounds N] [--counts "1000 5000 20000"]
#                         [--warmup SECONDS] [--seconds SECONDS] [--no-love]
#                         [--love-modes "draw batch draw4 batch4"] [--gamma "0 1"]
# PATH defaults to the release build (build/release/velmoradin). Without `love` on PATH the
# LÖVE cases are skipped. Exits non-zero when a case of ours gives no measurement or fails
# its capture check.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$here/../build/release/velmoradin
rounds=5
counts="1000 5000 20000"
warmup=2
seconds=5
love=$(command -v love || true)
love_modes="draw batch draw4 batch4"
gammas="0 1"
while [ $# -gt 0 ]; do
    case "$1" in
        --program) program=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --counts) counts=$2; shift 2 ;;
        --warmup) warmup=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --no-love) love=; shift ;;
        --love-modes) love_modes=$2; shift 2 ;;
        --gamma) gammas=$2; shift 2 ;;
        *) echo "usage: $0 [--program PATH] [--rounds N] [--counts \"N ...\"] [--warmup S] [--seconds S] [--no-love]" \
                "[--love-modes \"draw batch draw4 batch4\"] [--gamma \"0 1\"]" >&2
           exit 2 ;;
    esac
done
[ -x "$program" ] || { echo "no program at $program (build it first)" >&2; exit 2; }
[ -n "$love" ] || echo "love is not installed: the LÖVE cases are skipped"

source "$here/private_display.sh"
start_private_display
# Removed with the display's runtime folder.
captures=$(mktemp -d -p "$private_runtime")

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
    local name=$1 round=$2 line last="" pid fd t0=0 p0="" m0="" frames="" shot="" covered=""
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
            *"bench capture "*" covered "*)
                covered=${line##* covered }
                shot=${line#*bench capture }
                shot=${shot% covered *} ;;
            *"bench error"*|*rror*) echo "$name: $line" ;;
        esac
    done
    exec {fd}<&-
    wait "$pid" 2>/dev/null || true
    if [ -n "$shot" ]; then
        check_capture "$name" "$round" "$shot" "$covered"
        rm -f "$shot"
    fi
    if [ -z "${value[$name|fps|$round]:-}" ]; then
        echo "round $round $name: no measurement (last output: $last)"
        case "$name" in ours*) failed=1 ;; esac
        return
    fi
    printf 'round %s %-14s %7s fps  main %7s ms/frame  process %7s ms/frame  load %s\n' "$round" "$name" \
        "${value[$name|fps|$round]}" "${value[$name|main|$round]}" "${value[$name|process|$round]}" \
        "${value[$name|load|$round]}"
}

# The capture of a case holds the lit pixels against the pixels its sprites cover at the
# moments the frame may have been taken ("LEAST MOST"): within 5% of that range passes.
check_capture() {  # check_capture CASE ROUND FILE "LEAST MOST"
    local lit least most
    read -r least most <<< "$4"
    lit=$(python3 "$here/lit_pixels.py" "$3" | cut -d' ' -f1) || lit=""
    if [ -z "$lit" ] || ! awk -v l="$lit" -v a="$least" -v b="$most" \
            'BEGIN { exit !(a > 0 && l >= a * 0.95 && l <= b * 1.05) }'; then
        echo "round $2 $1: capture check failed: ${lit:-no} lit pixels, the sprites cover $least to $most"
        failed=1
        return
    fi
    value[$1|lit|$2]=$lit
    value[$1|covered|$2]=$(( (least + most) / 2 ))
}

ours() {  # ours TEXTURES ROTATED COUNT ROUND
    local name=ours
    [ "$1" = 4 ] && name=ours4r
    local shot=()
    [ "$3" -gt 0 ] && shot=("$captures/$name-$3-$4.png")
    SDL_VIDEO_DRIVER=x11 VELMORADIN_NO_ERROR_BOX=1 \
        VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json \
        VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json \
        measure "$name-$3" "$4" "$program" "$3" "$warmup" "$seconds" "$1" "$2" "${shot[@]}" -m "$here/scripts/sprites"
}
reference() {  # reference MODE GAMMA COUNT ROUND
    local name=love-$1
    [ "$2" = 1 ] && name=love-$1-gc
    SPRITES_GAMMA=$2 LIBGL_ALWAYS_SOFTWARE=1 \
        measure "$name-$3" "$4" "$love" "$here/scripts/sprites_love" "$1" "$3" "$warmup" "$seconds"
}
love_name() {  # love_name MODE GAMMA COUNT
    if [ "$2" = 1 ]; then echo "love-$1-gc-$3"; else echo "love-$1-$3"; fi
}

cases+=(ours-0)
[ -n "$love" ] && cases+=(love-empty-0)
for n in $counts; do
    cases+=("ours-$n" "ours4r-$n")
    if [ -n "$love" ]; then
        for mode in $love_modes; do
            for g in $gammas; do cases+=("$(love_name "$mode" "$g" "$n")"); done
        done
    fi
done
for round in $(seq "$rounds"); do
    ours 1 0 0 "$round"
    [ -n "$love" ] && reference empty 0 0 "$round"
    for n in $counts; do
        ours 1 0 "$n" "$round"
        ours 4 1 "$n" "$round"
        if [ -n "$love" ]; then
            for mode in $love_modes; do
                for g in $gammas; do reference "$mode" "$g" "$n" "$round"; done
            done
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
    printf '%-18s %7s fps  main %7s ms/frame  process %7s ms/frame  load %s\n' "$c" \
        "$(samples "$c" fps | median)" "$(samples "$c" main | median)" "$(samples "$c" process | median)" \
        "$(samples "$c" load | range)"
done
echo
echo "captures: lit pixels against the pixels the sprites cover (medians):"
for n in $counts; do
    for c in "ours-$n" "ours4r-$n"; do
        printf '%-18s lit %7s  covered %7s\n' "$c" "$(samples "$c" lit | median)" "$(samples "$c" covered | median)"
    done
done
ratio_row() {  # ratio_row LABEL OURS OTHER
    printf '%-34s fps %6sx  main %6sx  process %6sx\n' "$1" "$(ratios "$2" "$3" fps | median)" \
        "$(ratios "$2" "$3" main | median)" "$(ratios "$2" "$3" process | median)"
}
echo
echo "median of per-round ratios (fps: higher is better; CPU: lower is better):"
for n in $counts; do
    ratio_row "$n sprites: 4 textures turned / 1" "ours4r-$n" "ours-$n"
done
if [ -n "$love" ]; then
    ratio_row "empty window / LÖVE empty" ours-0 love-empty-0
    for n in $counts; do
        for mode in $love_modes; do
            ours_case=ours-$n
            case "$mode" in *4) ours_case=ours4r-$n ;; esac
            for g in $gammas; do
                ratio_row "$ours_case / LÖVE $mode$([ "$g" = 1 ] && echo ' gc')" "$ours_case" "$(love_name "$mode" "$g" "$n")"
            done
        done
    done
fi
exit "$failed"
