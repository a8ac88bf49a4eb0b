#!/usr/bin/env bash
# Side-by-side benchmark against the peers: the release program (and the Google Benchmark
# binary) next to the reference programs on Box2D 2.4.1 called directly and on LÖVE 11.4,
# interleaved in one run and repeated; prints medians, ratios and the targets. A ratio is
# the median of the rounds' own ratios (ours over the reference's of the same round), so a
# round slowed by the machine for both sides does not skew it.
#
# Usage: bench/peers.sh [--runs N] [--rows LIST] [--idle-seconds S] [--steps N] [--anchors DIR]
#                       [--net-count N] [--net-seconds S] [--instructions]
#   --runs N          rounds of every row, each round running ours and the references in
#                     turn (default 5)
#   --rows LIST       rows to run, comma-separated numbers 1-10 (default all)
#   --idle-seconds S  length of an idle CPU window (default 3)
#   --steps N         paced steps of the physics row (default 150, i.e. 5 s at 30 Hz)
#   --anchors DIR     the reference programs (box2d-var, love-physics, love-var, love-idle,
#                     love-channel); default ../shared/bench/anchors beside the clone
#   --net-count N     script messages per round of row 9 (default 200000)
#   --net-seconds S   length of row 10 (default 10)
#   --instructions    rows 2 and 3 also count instructions with valgrind's callgrind, which
#                     a loaded machine does not skew: ours from the first spawn to the last
#                     settlement (the board's clock-driven steps left out), against LÖVE's
#                     creation of the same bodies alone (bench/scripts/spawn_love, which
#                     leaves before its teardown); row 4 counts 20,000 calls of the no-op
#                     export against 20,000 plain promises, each from the first call to
#                     the last settlement (the engine thread, which runs the export's
#                     lookup between its clock-driven steps, left out)
# Needs: build/release/velmoradin and build/bench/bench/velmoradin_bench (built here with
# scripts/build.sh when missing), g++ and libbox2d-dev for the Box2D programs, and `love`
# (Debian's package: apt-get install -y love) for the LÖVE ones; a missing LÖVE leaves its
# columns "n/a"; libenet-dev for the raw ENet program of row 9 (bench/enet_raw.cpp). The
# default run takes about five minutes.
#
# Output: one line per row of the table: our median, the reference's median, the median of
# the per-round ratios, the target and whether it is met; then every metric's samples and
# median.
# How each figure is taken:
#   CPU     run time of all the process's threads from /proc/<pid>/task/*/schedstat (the
#           kernel's nanosecond sum; /proc/<pid>/stat utime+stime where that is missing),
#           over a window that starts half a second after the scene's "ready" row (after
#           one second for LÖVE, which prints none), so start-up is not counted.
#   memory  VmRSS of /proc/<pid>/status before and after creating the boards.
#   times   measured inside the programs: the script scenes of bench/scripts/peers print
#           "peers <scene> key=value" rows, the references their own summary lines. The
#           C++ row also gives the stepping thread's CPU time, which a busy machine skews
#           less than the wall time.
# Row 9 compares script messages from one board to another over ENet on 127.0.0.1 (64-byte
# payloads, board B's first send to board A having read the last) with the same packets
# sent by bench/enet_raw.cpp, a minimal program on ENet alone; beside it, the endpoint without
# scripts against ENet alone in one binary (bench/network_bench.cpp). Row 10 lets B send for
# --net-seconds while A reads at most 100 messages every 50 ms, and reads the resident
# size each second: it must level off (what A's full queue cannot take is dropped).
# The physics row compares the wall time inside the engine's update and solve (its
# profiler counters) with the time inside world.Step of the paced references. Beside it
# is the CPU per step of the board's engine thread, which also pays for the loop's passes
# between steps. (The process CPU of a busy window minus that of an idle one says little
# here: an idle loop passes more often, so the difference can even come out negative.)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"

runs=5 rows="1,2,3,4,5,6,7,8,9,10" idle_seconds=3 steps=150 anchors="" net_count=200000 net_seconds=10 instructions=0
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs=$2; shift 2 ;;
        --rows) rows=$2; shift 2 ;;
        --idle-seconds) idle_seconds=$2; shift 2 ;;
        --steps) steps=$2; shift 2 ;;
        --anchors) anchors=$2; shift 2 ;;
        --net-count) net_count=$2; shift 2 ;;
        --net-seconds) net_seconds=$2; shift 2 ;;
        --instructions) instructions=1; shift ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
    esac
done
for value in "$runs" "$idle_seconds" "$steps" "$net_count" "$net_seconds"; do
    [[ "$value" =~ ^[1-9][0-9]*$ ]] || { echo "--runs, --idle-seconds, --steps and --net-* take positive whole numbers" >&2; exit 2; }
done
wants() { [[ ",$rows," == *",$1,"* ]]; }

if [ -z "$anchors" ]; then
    for candidate in "$repo/../shared/bench/anchors" "$repo/../../shared/bench/anchors"; do
        [ -d "$candidate" ] && { anchors="$(cd "$candidate" && pwd)"; break; }
    done
fi
[ -n "$anchors" ] && [ -d "$anchors" ] || { echo "reference programs not found: pass --anchors DIR" >&2; exit 2; }

binary="$repo/build/release/velmoradin"
bench_binary="$repo/build/bench/bench/velmoradin_bench"
[ -x "$binary" ] || bash "$repo/scripts/build.sh" release
if { wants 6 || wants 9; } && [ ! -x "$bench_binary" ]; then bash "$repo/scripts/build.sh" bench; fi
scenes="$here/scripts/peers"
tools="$repo/build/peers"
mkdir -p "$tools"
if [ ! -x "$tools/box2d-var" ] || [ "$anchors/box2d-var/main.cpp" -nt "$tools/box2d-var" ]; then
    g++ -O2 -o "$tools/box2d-var" "$anchors/box2d-var/main.cpp" -lbox2d
fi
if wants 9 && { [ ! -x "$tools/enet_raw" ] || [ "$here/enet_raw.cpp" -nt "$tools/enet_raw" ]; }; then
    g++ -O2 -std=c++20 -o "$tools/enet_raw" "$here/enet_raw.cpp" -lenet -lpthread
fi
love_bin="$(command -v love || true)"
[ -n "$love_bin" ] || echo "love not found (apt-get install -y love): LÖVE columns are n/a" >&2
if [ "$instructions" = 1 ] && ! command -v callgrind_control >/dev/null; then
    echo "valgrind not found (apt-get install -y valgrind): no instruction counts" >&2
    instructions=0
fi

declare -A samples=()
# Each sample is kept as "round:value", so that ratios pair the figures of one round.
record() { [ -n "$2" ] && samples[$1]+="${run:-0}:$2 "; return 0; }
values() { tr ' ' '\n' <<< "${samples[$1]:-}" | awk -F: 'NF == 2 { print $2 }'; }
field() { [[ " $1 " =~ \ $2=([^ ]*) ]] && echo "${BASH_REMATCH[1]}"; return 0; }

ticks=$(getconf CLK_TCK)
# A CPU sample of the whole process: "<thread ids> <schedstat sum ns> <utime+stime ns>
# <id:ns of each thread>"; nothing once the process has gone.
cpu_sample() {
    local pid=$1 total=0 tids="" threads="" run rest file tid stat
    for file in /proc/"$pid"/task/*/schedstat; do
        read -r run rest 2>/dev/null < "$file" || continue
        total=$(( total + run ))
        tid=${file%/schedstat}
        tid=${tid##*/}
        tids+="$tid,"
        threads+="$tid:$run,"
    done
    stat=$(awk -v t="$ticks" '{ printf "%.0f", ($14 + $15) * 1e9 / t }' "/proc/$pid/stat" 2>/dev/null) || return 0
    echo "${tids:-none} $total $stat ${threads:-none}"
}
# Nanoseconds between two samples: the schedstat sums when the same threads lived at both
# (exact), otherwise utime+stime, which keeps the time of threads that have ended.
cpu_delta_ns() {
    [ -n "$1" ] && [ -n "$2" ] || return 0
    awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " ")
        if (x[1] == y[1] && x[2] > 0) print y[2] - x[2]; else print y[3] - x[3] }'
}
# Nanoseconds the busiest thread ran between two samples.
busiest_thread_ns() {
    [ -n "$1" ] && [ -n "$2" ] || return 0
    awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " ")
        n = split(x[4], before, ","); for (i = 1; i <= n; ++i) { split(before[i], p, ":"); start[p[1]] = p[2] }
        n = split(y[4], after, ","); best = -1
        for (i = 1; i <= n; ++i) { split(after[i], p, ":"); if (p[1] in start && p[2] - start[p[1]] > best) best = p[2] - start[p[1]] }
        if (best >= 0) print best }'
}
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# The peak resident size in kB of a run of a reference program.
peak_kb() { /usr/bin/time -f 'peak_kb=%M' "$@" 2>&1 >/dev/null | awk -F= '/^peak_kb=/ { print $2 }' | tail -1; }
# MB from kB A less kB B.
kb_growth_mb() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b != "") printf "%.2f", (a - b) / 1024 }'; }
# Percent of one core used by a process over the next $idle_seconds.
cpu_percent_over_window() {
    local pid=$1 before
    before=$(cpu_sample "$pid")
    sleep "$idle_seconds"
    awk -v d="$(cpu_delta_ns "$before" "$(cpu_sample "$pid")")" -v s="$idle_seconds" 'BEGIN { if (d != "") printf "%.2f", d / 1e7 / s }'
}

# ---- our program: one scene per process, its "peers" rows handled as they arrive ----
scene_pid=0 scene_in=0 idle_key=""
declare -A scene_state=()
trap '' PIPE  # a scene that ended early must not take the runner with it
reply() { echo 'peersNext()' >&"$scene_in" 2>/dev/null || true; }

on_row() {
    local row=$1 scene=${1%% *}
    if [[ "$row" == *" error="* ]]; then echo "  $row" >&2; return; fi
    case "$scene" in
        idle)
            sleep 0.5
            record "$idle_key" "$(cpu_percent_over_window "$scene_pid")"
            reply ;;
        boards)
            local mark
            mark=$(field "$row" mark)
            scene_state[rss_$mark]=$(rss_kb "$scene_pid")
            case "$mark" in
                created)
                    record board_create_ms "$(field "$row" create_ms)"
                    scene_state[count]=$(field "$row" count)
                    record board_created_mb "$(awk -v a="${scene_state[rss_created]}" -v b="${scene_state[rss_before]}" \
                        -v n="${scene_state[count]}" 'BEGIN { printf "%.2f", (a - b) / 1024 / n }')" ;;
                started)
                    record board_started_mb "$(awk -v a="${scene_state[rss_started]}" -v b="${scene_state[rss_before]}" \
                        -v n="${scene_state[count]}" 'BEGIN { printf "%.2f", (a - b) / 1024 / n }')" ;;
            esac
            reply ;;
        spawn) record "spawn_$(field "$row" mode)_ms" "$(field "$row" ms)" ;;
        async)
            record async_ms "$(field "$row" ms)"
            record async_plain_ms "$(field "$row" plain_ms)"
            record async_share_us "$(field "$row" share_us)" ;;
        messages) record messages_per_s "$(field "$row" per_s)" ;;
        netrate)
            record net_per_s "$(field "$row" per_s)"
            record net_send_per_s "$(field "$row" send_per_s)" ;;
        netslow)
            local mark
            mark=$(field "$row" mark)
            if [ "$mark" = end ]; then
                record net_slow_read "$(field "$row" received)"
                record net_slow_sent "$(field "$row" sent)"
                record net_slow_rss_mb "$(awk -v k="${scene_state[rss_last]:-}" 'BEGIN { if (k != "") printf "%.1f", k / 1024 }')"
                record net_slow_growth_mb "$(awk -v a="${scene_state[rss_3]:-}" -v b="${scene_state[rss_last]:-}" \
                    'BEGIN { if (a != "" && b != "") printf "%.1f", (b - a) / 1024 }')"
            else
                scene_state[rss_$mark]=$(rss_kb "$scene_pid")
                scene_state[rss_last]=${scene_state[rss_$mark]}
            fi ;;
        end) reply ;;
        step)
            local window mark
            mark=$(field "$row" mark)
            [ -n "$mark" ] && scene_state[rss_$mark]=$(rss_kb "$scene_pid")
            if [ "$mark" = bodies_after ] && [ -n "${scene_state[rss_bodies_before]:-}" ]; then
                record bodies_mb "$(awk -v a="${scene_state[rss_bodies_after]}" -v b="${scene_state[rss_bodies_before]}" \
                    'BEGIN { printf "%.2f", (a - b) / 1024 }')"
            fi
            window=$(field "$row" window)
            if [ -n "$window" ]; then
                scene_state[cpu_$window]=$(cpu_sample "$scene_pid")
                [ -n "$(field "$row" steps)" ] && scene_state[steps_${window%_end}]=$(field "$row" steps)
            fi
            record step_ms "$(field "$row" update_solve_ms)"
            record step_tick_ms "$(field "$row" tick_ms)"
            record step_ticks "$(field "$row" ticks_per_step)"
            record step_bodies "$(field "$row" bodies)" ;;
    esac
}

# Runs one scene of bench/scripts/peers with key=value arguments.
run_scene() {
    scene_state=()
    coproc APP { exec "$binary" "$@" --headless -m "$scenes" 2>&1; }
    scene_pid=$APP_PID
    local out
    exec {out}<&"${APP[0]}" {scene_in}>&"${APP[1]}"
    while IFS= read -r line <&"$out"; do
        case "$line" in
            *"] peers "*) on_row "${line#*] peers }" ;;
            *"[ error ]"*|*"[ fatal ]"*) echo "  $line" >&2 ;;
        esac
    done
    exec {out}<&- {scene_in}>&-
    wait "$scene_pid" || echo "  velmoradin ($*) exited with status $?" >&2
}

# CPU per step of the board's engine thread (the busiest one) over the busy window.
step_thread_cpu() {
    local ns
    ns=$(busiest_thread_ns "${scene_state[cpu_busy_begin]:-}" "${scene_state[cpu_busy_end]:-}")
    [ -n "$ns" ] && [ -n "${scene_state[steps_busy]:-}" ] || return 0
    awk -v ns="$ns" -v n="${scene_state[steps_busy]}" 'BEGIN { printf "%.4f", ns / 1e6 / n }'
}

# Instructions a program runs between its "mark=begin" and "mark=end" rows, counted by
# callgrind, which the runner switches on and off at those rows; the program waits at each
# mark (and ours at its "end" row) for the line ANSWER on standard input. Every thread
# counts but one that steps a Box2D world: a board's engine thread steps by the clock, and
# under callgrind (some 50 times slower) some 50 times as many steps fall between the
# marks as in a normal run. The spawns themselves are made on the board's script thread.
count_instructions() {
    local answer=$1 out="$tools/callgrind.$$.out" line pid in from file total=0
    shift
    rm -f "$out" "$out"-*
    coproc COUNTED { exec valgrind --tool=callgrind --instr-atstart=no --separate-threads=yes \
        --callgrind-out-file="$out" "$@" 2>/dev/null; }
    pid=$COUNTED_PID
    exec {from}<&"${COUNTED[0]}" {in}>&"${COUNTED[1]}"
    while IFS= read -r line <&"$from"; do
        case "$line" in
            *"mark=begin"*) callgrind_control -i on "$pid" >/dev/null 2>&1; echo "$answer" >&"$in" 2>/dev/null || true ;;
            *"mark=end"*) callgrind_control -i off "$pid" >/dev/null 2>&1; echo "$answer" >&"$in" 2>/dev/null || true ;;
            *"] peers end "*) echo "$answer" >&"$in" 2>/dev/null || true ;;
            *"[ error ]"*|*"[ fatal ]"*|*" error="*) echo "  $line" >&2 ;;
        esac
    done
    exec {from}<&- {in}>&-
    wait "$pid" || echo "  $1 under callgrind exited with status $?" >&2
    for file in "$out"-*; do
        [ -f "$file" ] || continue
        grep -q 'b2World::Step' "$file" && continue
        total=$(( total + $(awk '/^totals:/ { print $2; exit }' "$file") ))
    done
    rm -f "$out" "$out"-*
    [ "$total" -gt 0 ] && echo "$total"
    return 0
}

# ---- the references ----
love_run() { SDL_VIDEODRIVER=dummy "$love_bin" "$@" 2>/dev/null; }
love_idle() {
    SDL_VIDEODRIVER=dummy "$love_bin" "$anchors/love-idle" $(( idle_seconds + 30 )) >/dev/null 2>&1 &
    local pid=$!
    sleep 1
    record love_idle_pct "$(cpu_percent_over_window "$pid")"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# ---- the rounds ----
echo "peers benchmark: $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo '?'), $runs runs, rows $rows," \
     "$(nproc) cores, load average at start $(cut -d' ' -f1-3 /proc/loadavg)"
started=$SECONDS
for run in $(seq 1 "$runs"); do
    echo "run $run/$runs ($(( SECONDS - started )) s)"
    if wants 1; then
        idle_key=idle_boards_pct; run_scene scene=idle boards=4
        idle_key=idle_listen_pct; run_scene scene=idle boards=4 net=listen
        idle_key=idle_connected_pct; run_scene scene=idle boards=4 net=connect
        idle_key=idle_host_pct; run_scene scene=idle boards=0
        [ -n "$love_bin" ] && love_idle
    fi
    if wants 2 || wants 3; then
        run_scene scene=spawn count=2000
        [ -n "$love_bin" ] && record love_create_ms "$(field "$(love_run "$anchors/love-physics" 2000 1)" create_ms)"
        if [ "$instructions" = 1 ]; then
            for mode in await all; do
                { [ "$mode" = await ] && wants 2; } || { [ "$mode" = all ] && wants 3; } || continue
                record "spawn_${mode}_instr" "$(count_instructions 'peersNext()' "$binary" scene=spawn count=2000 \
                    "modes=$mode" marks=1 deadline_s=900 --headless -m "$scenes")"
            done
            [ -n "$love_bin" ] && record love_create_instr "$(SDL_VIDEODRIVER=dummy count_instructions '' \
                "$love_bin" "$here/scripts/spawn_love" 2000)"
        fi
    fi
    if wants 4; then
        run_scene scene=async count=100000
        if [ "$instructions" = 1 ]; then
            for mode in native plain; do
                record "async_${mode}_instr" "$(count_instructions 'peersNext()' "$binary" scene=async count=20000 \
                    "mode=$mode" marks=1 deadline_s=900 --headless -m "$scenes")"
            done
        fi
    fi
    if wants 5; then
        run_scene scene=step count=2000 "steps=$steps"
        record step_thread_cpu_ms "$(step_thread_cpu)"
        record box2d_paced_ms "$(field "$("$tools/box2d-var" 2000 "$steps" 8 3 1 0 0.9 0 1)" step_ms)"
        [ -n "$love_bin" ] && record love_paced_ms "$(field "$(love_run "$anchors/love-var" 2000 "$steps" 0 0.9 1)" step_ms)"
        # A world of 2,000 bodies less an empty one, one step each.
        record box2d_bodies_mb "$(kb_growth_mb "$(peak_kb "$tools/box2d-var" 2000 1)" "$(peak_kb "$tools/box2d-var" 0 1)")"
        [ -n "$love_bin" ] && record love_bodies_mb "$(kb_growth_mb \
            "$(SDL_VIDEODRIVER=dummy peak_kb "$love_bin" "$anchors/love-physics" 2000 1)" \
            "$(SDL_VIDEODRIVER=dummy peak_kb "$love_bin" "$anchors/love-physics" 0 1)")"
    fi
    if wants 6; then
        json=$("$bench_binary" --benchmark_filter='^BM_PeerScene' --benchmark_format=json 2>/dev/null)
        record simulation_cpp_ms "$(awk -F'[:,]' '/"name"/ { n = $2 } /"step_ms"/ && n ~ /PeerSceneSimulation/ { printf "%.4f", $2 }' <<< "$json")"
        record box2d_cpp_ms "$(awk -F'[:,]' '/"name"/ { n = $2 } /"step_ms"/ && n ~ /PeerSceneBox2D/ { printf "%.4f", $2 }' <<< "$json")"
        record simulation_cpp_cpu_ms "$(awk -F'[:,]' '/"name"/ { n = $2 } /"step_cpu_ms"/ && n ~ /PeerSceneSimulation/ { printf "%.4f", $2 }' <<< "$json")"
        record box2d_cpp_cpu_ms "$(awk -F'[:,]' '/"name"/ { n = $2 } /"step_cpu_ms"/ && n ~ /PeerSceneBox2D/ { printf "%.4f", $2 }' <<< "$json")"
    fi
    if wants 7; then
        run_scene scene=messages count=100000
        [ -n "$love_bin" ] && record love_channel_per_s "$(field "$(love_run "$anchors/love-channel" 100000)" per_s)"
    fi
    if wants 8; then run_scene scene=boards count=20; fi
    if wants 9; then
        run_scene scene=netrate "count=$net_count"
        record enet_raw_per_s "$(field "$("$tools/enet_raw" "$net_count")" per_s)"
        json=$("$bench_binary" --benchmark_filter='^NetworkMessages' --benchmark_format=json 2>/dev/null)
        record endpoint_cpp_per_s "$(awk -F'[:,]' '/"name"/ { n = $2 } /"items_per_second"/ && n ~ /Endpoint/ { printf "%.0f", $2 }' <<< "$json")"
        record enet_cpp_per_s "$(awk -F'[:,]' '/"name"/ { n = $2 } /"items_per_second"/ && n ~ /RawENet/ { printf "%.0f", $2 }' <<< "$json")"
    fi
    if wants 10; then run_scene scene=netslow "seconds=$net_seconds" "deadline_s=$(( net_seconds + 60 ))"; fi
done

# ---- the table ----
median() {
    values "$1" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# ratio KEY_A KEY_B: the median over the rounds that have both of A's sample over B's, to
# two decimals; n/a when no round has both.
ratio() {
    awk -v a="${samples[$1]:-}" -v b="${samples[$2]:-}" 'BEGIN {
        n = split(b, y, " "); for (i = 1; i <= n; ++i) { split(y[i], p, ":"); ref[p[1]] = p[2] }
        n = split(a, x, " "); k = 0
        for (i = 1; i <= n; ++i) { split(x[i], p, ":"); if ((p[1] in ref) && ref[p[1]] + 0 != 0) r[++k] = p[2] / ref[p[1]] }
        if (k == 0) { print "n/a"; exit }
        for (i = 2; i <= k; ++i) { v = r[i]; for (j = i - 1; j >= 1 && r[j] > v; --j) r[j + 1] = r[j]; r[j + 1] = v }
        printf "%.2f", (k % 2) ? r[(k + 1) / 2] : (r[k / 2] + r[k / 2 + 1]) / 2 }'
}
# verdict VALUE OP LIMIT: "met" or "missed" (n/a when the value is).
verdict() { awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN { if (v == "n/a") { print "n/a"; exit }
    ok = (op == "<" && v < l) || (op == "<=" && v <= l) || (op == ">=" && v >= l); print ok ? "met" : "missed" }'; }
line() { printf '%-2s %-50s %-32s %-30s %-8s %-22s %s\n' "$@"; }

echo
echo "done in $(( SECONDS - started )) s; load average at end $(cut -d' ' -f1-3 /proc/loadavg)"
line "#" "what" "ours (median)" "reference (median)" "ratio" "target" "verdict"
m() { median "$1"; }
if wants 1; then
    line 1 "CPU, host + 4 idle boards (% of a core)" "$(m idle_boards_pct)% (host alone $(m idle_host_pct)%)" \
        "LOVE idle $(m love_idle_pct)%" "$(ratio idle_boards_pct love_idle_pct)x" "under 2%" \
        "$(verdict "$(m idle_boards_pct)" "<" 2)"
    line "" "  the same, every board listening" "$(m idle_listen_pct)%" "" "" "under 2%" \
        "$(verdict "$(m idle_listen_pct)" "<" 2)"
    line "" "  the same, boards also connected in a row" "$(m idle_connected_pct)%" "" "" "under 2%" \
        "$(verdict "$(m idle_connected_pct)" "<" 2)"
fi
# The instruction line of a spawn row, when they were counted.
instructions_line() {
    [ "$instructions" = 1 ] || return 0
    local r
    r=$(ratio "spawn_$1_instr" love_create_instr)
    line "" "  by instructions (callgrind)" "$(m "spawn_$1_instr")" "LOVE creation $(m love_create_instr)" \
        "${r}x" "at most 2.5x LOVE" "$(verdict "$r" "<=" 2.5)"
}
if wants 2; then
    r=$(ratio spawn_await_ms love_create_ms)
    line 2 "2,000 spawns, each awaited (ms)" "$(m spawn_await_ms) ms" "LOVE $(m love_create_ms) ms" "${r}x" \
        "at most 2.5x LOVE" "$(verdict "$r" "<=" 2.5)"
    instructions_line await
fi
if wants 3; then
    r=$(ratio spawn_all_ms love_create_ms)
    line 3 "2,000 spawns, Promise.all (ms)" "$(m spawn_all_ms) ms" "LOVE $(m love_create_ms) ms" "${r}x" \
        "at most 2.5x LOVE" "$(verdict "$r" "<=" 2.5)"
    instructions_line all
fi
if wants 4; then
    line 4 "100,000 async calls, first call to last settled" "$(m async_ms) ms" "plain promises $(m async_plain_ms) ms" \
        "$(ratio async_ms async_plain_ms)x" "under 200 ms" "$(verdict "$(m async_ms)" "<" 200)"
    if [ "$instructions" = 1 ]; then
        r=$(ratio async_native_instr async_plain_instr)
        line "" "  20,000 calls by instructions (callgrind)" "$(m async_native_instr)" \
            "plain promises $(m async_plain_instr)" "${r}x" "at most 1.2x" "$(verdict "$r" "<=" 1.2)"
    fi
    line "" "  one async call, our share above a plain promise" "$(m async_share_us) us" \
        "plain promise $(awk -v p="$(m async_plain_ms)" 'BEGIN { if (p != "n/a") printf "%.3f", p * 10 / 1000 }') us" \
        "" "under 2 us" "$(verdict "$(m async_share_us)" "<" 2)"
fi
if wants 5; then
    r=$(ratio step_ms box2d_paced_ms)
    line 5 "step of 2,000 circles in a board, paced (ms)" "$(m step_ms) (thread CPU $(m step_thread_cpu_ms))" \
        "Box2D $(m box2d_paced_ms), LOVE $(m love_paced_ms)" "${r}x" "at most 1.10x Box2D" "$(verdict "$r" "<=" 1.10)"
    line "" "  the same against LOVE" "" "" "$(ratio step_ms love_paced_ms)x" "" ""
    line "" "  the loop's passes between steps (ms per step)" "$(m step_tick_ms) ($(m step_ticks) passes)" "" "" "" ""
    line "" "memory of a board with 2,000 bodies (MB)" "$(m bodies_mb) MB" \
        "Box2D $(m box2d_bodies_mb), LOVE $(m love_bodies_mb)" "$(ratio bodies_mb box2d_bodies_mb)x" \
        "at most 5 MB" "$(verdict "$(m bodies_mb)" "<=" 5)"
fi
if wants 6; then
    r=$(ratio simulation_cpp_ms box2d_cpp_ms)
    line 6 "the same through the simulation layer in C++ (ms)" "$(m simulation_cpp_ms)" "Box2D $(m box2d_cpp_ms)" \
        "${r}x" "at most 1.04x" "$(verdict "$r" "<=" 1.04)"
    line "" "  by the stepping thread's CPU time" "$(m simulation_cpp_cpu_ms)" "Box2D $(m box2d_cpp_cpu_ms)" \
        "$(ratio simulation_cpp_cpu_ms box2d_cpp_cpu_ms)x" "" ""
fi
if wants 7; then
    r=$(ratio messages_per_s love_channel_per_s)
    line 7 "board-to-board messages, 64-byte JSON (per s)" "$(m messages_per_s)/s" "LOVE channel $(m love_channel_per_s)/s" \
        "${r}x" "at least 0.9x LOVE" "$(verdict "$r" ">=" 0.9)"
fi
if wants 8; then
    line 8 "memory of a created, idle board (MB)" "$(m board_created_mb) MB ($(m board_create_ms) ms to create)" \
        "-" "-" "under 2 MB" "$(verdict "$(m board_created_mb)" "<" 2)"
    line "" "  once started (thread and script context)" "$(m board_started_mb) MB" "" "" "" ""
fi
if wants 9; then
    r=$(ratio net_per_s enet_raw_per_s)
    line 9 "script messages B to A over ENet, 64 bytes (per s)" "$(m net_per_s)/s (sending $(m net_send_per_s)/s)" \
        "raw ENet $(m enet_raw_per_s)/s" "${r}x" "at least 0.30x raw" "$(verdict "$r" ">=" 0.30)"
    r=$(ratio endpoint_cpp_per_s enet_cpp_per_s)
    line "" "  the endpoint alone, from C++ (network_bench)" "$(m endpoint_cpp_per_s)/s" "raw ENet $(m enet_cpp_per_s)/s" \
        "${r}x" "at least 0.80x raw" "$(verdict "$r" ">=" 0.80)"
fi
if wants 10; then
    line 10 "slow reader: growth from second 3 to the end (MB)" "$(m net_slow_growth_mb) MB (at end $(m net_slow_rss_mb) MB)" \
        "-" "-" "under 5 MB" "$(verdict "$(m net_slow_growth_mb)" "<" 5)"
    line "" "  messages sent, read" "$(m net_slow_sent), $(m net_slow_read)" "" "" "" ""
fi
echo
echo "samples (median):"
for key in $(printf '%s\n' "${!samples[@]}" | sort); do
    printf '  %-20s %s(%s)\n' "$key" "$(values "$key" | tr '\n' ' ')" "$(median "$key")"
done
