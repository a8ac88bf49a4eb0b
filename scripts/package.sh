#!/usr/bin/env bash
# Packages a game for players: the program with the game's folder appended as a ZIP archive,
# and in lib/ beside it the libraries built from source (SDL3, SDL3_mixer), which Debian 12
# does not package. The program looks in lib/ beside itself before the build prefix, so the
# output folder runs on a machine that has only the runtime Debian packages the README lists.
# Beside them go the program's present-wait layer (lib/vulkan-layers/, for drivers without
# present wait) and its lighting shaders (shaders/), both found relative to the program.
# Usage: scripts/package.sh GAME_DIR OUTPUT_DIR [EXECUTABLE]
#   GAME_DIR    the game's folder (its index.js and assets), mounted at /rom when run
#   OUTPUT_DIR  created if missing; receives the game, named after GAME_DIR, and lib/
#   EXECUTABLE  the program to package (default: build/release/velmoradin, built if missing)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
PREFIX="${VELMORADIN_DEPS_PREFIX:-/opt/velmoradin-deps}"

fail() { echo "package.sh: $*" >&2; trap - ERR; exit 1; }
[ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: $0 GAME_DIR OUTPUT_DIR [EXECUTABLE]" >&2; exit 2; }
game=$1
out=$2
exe=${3:-$root/build/release/velmoradin}
[ -d "$game" ] || fail "no game folder at $game"
[ -f "$game/index.js" ] || echo "package.sh: note: $game has no index.js (run the game with -i FILE)" >&2
if [ ! -x "$exe" ] && [ $# -eq 2 ]; then bash "$root/scripts/build.sh" release; fi
[ -x "$exe" ] || fail "no program at $exe"
command -v ldd >/dev/null && command -v readelf >/dev/null || fail "ldd and readelf are needed"

# A program linked before the run path looked beside it would still need the prefix.
readelf -d "$exe" | grep -E 'R(UN)?PATH' | grep -qF '$ORIGIN/lib' ||
  fail "$exe does not look for libraries in lib/ beside itself; rebuild it"

game=$(cd "$game" && pwd)
mkdir -p "$out/lib"
out=$(cd "$out" && pwd)
name=$(basename "$game")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every library the program resolves from the build prefix goes into lib/ under its soname.
copied=0
while read -r soname arrow path _; do
  [ "$arrow" = "=>" ] || continue
  [ "$path" = "not" ] && fail "$exe needs $soname, which is not found here"
  case "$path" in
    "$PREFIX"/*) cp -L "$path" "$out/lib/$soname"; copied=$((copied + 1)) ;;
  esac
done < <(ldd "$exe")
[ "$copied" -gt 0 ] || echo "package.sh: note: no library of $PREFIX is needed" >&2

# The files the build puts beside the program, at the same places relative to it.
built=$(dirname "$exe")
layer=lib/vulkan-layers
for file in "$layer/libVkLayer_velmoradin_present_wait.so" "$layer/VkLayer_velmoradin_present_wait.json"; do
  [ -f "$built/$file" ] || fail "no $file beside $exe; build the program with scripts/build.sh"
done
mkdir -p "$out/$layer" "$out/shaders"
cp "$built/$layer/libVkLayer_velmoradin_present_wait.so" "$built/$layer/VkLayer_velmoradin_present_wait.json" "$out/$layer/"
shaders=("$built"/shaders/lighting*.spv)
[ -f "${shaders[0]}" ] || fail "no lighting shaders in $built/shaders; build the program with scripts/build.sh"
cp "${shaders[@]}" "$out/shaders/"

# The game's files, relative to its folder, in a ZIP archive appended to the program.
(cd "$game" && find . -type f -printf '%P\n' | LC_ALL=C sort >"$work/files")
(cd "$game" && cmake -E tar cf "$work/game.zip" --format=zip --files-from="$work/files")
cat "$exe" "$work/game.zip" >"$out/$name.part"
chmod 755 "$out/$name.part"
mv "$out/$name.part" "$out/$name"
echo "package.sh: $out/$name with $copied libraries in $out/lib, the present-wait layer and ${#shaders[@]} shaders"
