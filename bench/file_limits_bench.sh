#!/usr/bin/env bash
# Long runs of the file limits, too large for the test suite:
# 1. A ZIP of some 900 bytes whose bzip2 member expands to 1000 MiB of zeros. getBinary refuses
#    it at once; getText reads it on the tree's reader thread while the host's timers keep
#    running (printed: how many 100 ms ticks passed during the read, and how long it took).
# 2. The same read interrupted by Ctrl-C: prints how long the program took to exit after it.
# 3. 64 MiB on standard input without a newline: prints the CPU seconds the program spent
#    (the console drops the over-long line as it arrives).
#
# Usage: bench/file_limits_bench.sh [path/to/velmoradin]
# Build the program as Release first (bash scripts/build.sh release).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
binary="${1:-$here/../build/release/velmoradin}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work/bomb.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_BZIP2, compresslevel=9) as archive:
    with archive.open('bomb.txt', 'w', force_zip64=True) as member:
        zeros = bytes(1 << 20)
        for _ in range(1000):
            member.write(zeros)
PY
echo "archive: $(stat -c %s "$work/bomb.zip") bytes"

mkdir -p "$work/rom" "$work/quiet"
cat > "$work/rom/index.js" <<JS
import { info } from 'Orvek/Log';
import { quit } from 'Velmoradin/Simulation';
import { on } from 'Orvek/Event';
import { getText, getBinary, mount } from 'Velmoradin/Assets';
const run = async () => {
    await mount('$work/bomb.zip', '/z');
    try { await getBinary('/z/bomb.txt'); } catch (e) { info('bench getBinary: ' + e.message); }
    let ticks = 0;
    const timer = setInterval(() => { ticks += 1; }, 100);
    const start = Date.now();
    try {
        const text = await getText('/z/bomb.txt');
        info('bench getText: ' + text.length + ' characters in ' + (Date.now() - start) + ' ms, ' + ticks + ' ticks meanwhile');
    } catch (e) { info('bench getText: ' + e.message); }
    clearInterval(timer);
    quit();
};
export default function () { on('ready', () => { run(); }); }
JS
"$binary" --headless -m "$work/rom" 2>&1 | sed -n 's/.*\] bench /bench /p'

cat > "$work/quiet/index.js" <<JS
import { info } from 'Orvek/Log';
import { getText, mount } from 'Velmoradin/Assets';
export default async function () {
    await mount('$work/bomb.zip', '/z');
    info('bench reading');
    getText('/z/bomb.txt');
}
JS
"$binary" --headless -m "$work/quiet" > "$work/quiet.out" 2>&1 &
pid=$!
until grep -q "bench reading" "$work/quiet.out"; do sleep 0.1; done
sleep 1
start=$(date +%s%N)
kill -INT "$pid"
wait "$pid" || true
echo "bench exit after Ctrl-C during the read: $(( ($(date +%s%N) - start) / 1000000 )) ms"

mkdir -p "$work/idle"
cat > "$work/idle/index.js" <<'JS'
export default function () {}
JS
report="$work/time"
# The dropped line is followed by one that ends the program.
{ head -c 67108864 /dev/zero | tr '\0' 'x'; printf '\nimport("Velmoradin/Simulation").then((m) => m.quit())\n'; } |
    /usr/bin/time -f "%U %S" -o "$report" "$binary" --headless -m "$work/idle" > /dev/null 2>&1 || true
echo "bench console, 64 MiB without a newline: $(awk '{ print $1 + $2 }' "$report") s of CPU"
