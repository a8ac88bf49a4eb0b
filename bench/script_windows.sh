# Shared by the script benchmarks; source it. `run_bench_script BINARY FOLDER [ARGS...]`
# runs the program headless on a folder of bench scripts and reads its "bench" rows:
# the process CPU time between "bench window begin <label>" and "bench window end <label>"
# goes to cpu[<label>] (milliseconds), a "bench rss <text>" row is printed with the
# resident memory at that moment, and other "bench" rows and errors are printed as they are.
ticks=$(getconf CLK_TCK)
declare -A cpu

cpu_ms() { awk -v t="$ticks" '{ printf "%.0f", ($14 + $15) * 1000 / t }' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

run_bench_script() {
    local binary=$1 folder=$2 line label
    shift 2
    local -A begin
    coproc APP { exec "$binary" --headless -m "$folder" "$@" 2>&1; }
    local pid=$APP_PID
    while IFS= read -r line <&"${APP[0]}"; do
        case "$line" in
            *"bench window begin "*) label=${line##* }; begin[$label]=$(cpu_ms "$pid") ;;
            *"bench window end "*) label=${line##* }; cpu[$label]=$(( $(cpu_ms "$pid") - ${begin[$label]} )) ;;
            *"] bench rss "*) echo "${line#*] bench rss }: $(rss_kb "$pid") kB resident" ;;
            *"] bench "*) echo "${line#*] }" ;;
            *"error"*) echo "$line" ;;
        esac
    done
    wait "$pid" || true
}
