#!/usr/bin/env bash
# Installs everything Velmoradin builds against on Debian 12, as root.
# Debian packages come from apt; SDL3, SDL3_mixer and QuickJS are not packaged for
# Debian 12, so their source archives are taken from the machine's own Debian mirror,
# checked against pinned SHA-256 sums and built once into a cached prefix.
# Idempotent: a second run with everything in place prints nothing. While it works it says
# what it is doing, and a long build shows how far it has got every few seconds.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

PREFIX="${VELMORADIN_DEPS_PREFIX:-/opt/velmoradin-deps}"
STAMP_VALUE="sdl3=3.4.16;mixer=3.2.4;quickjs=2025.04.26;rev=3"

PACKAGES=(
  cmake ninja-build pkg-config g++ git ca-certificates curl xz-utils make ccache patch
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libenet-dev libcli11-dev libstb-dev libglm-dev zlib1g-dev
  libvulkan-dev glslang-tools mesa-vulkan-drivers vulkan-validationlayers
  libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libpng-dev libjpeg62-turbo-dev spirv-tools
  libbox2d-dev libzip-dev
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxfixes-dev libxss-dev
  libxtst-dev libxkbcommon-dev libwayland-dev wayland-protocols libdecor-0-dev
  libasound2-dev libpulse-dev libpipewire-0.3-dev libdbus-1-dev libudev-dev
  libflac-dev libmpg123-dev libogg-dev libopusfile-dev libvorbis-dev
  xvfb xauth xdotool x11-utils openbox node-typescript
)

log() { echo "deps: $*" >&2; }

# with_progress LOG LABEL COMMAND...: runs COMMAND with its output in LOG (like run_logged)
# and, while it runs, prints the last "[done/total]" step of a Ninja build found in LOG
# (or that it is still working) every 10 seconds, so a long build is never silent.
with_progress() {
  local log=$1 label=$2; shift 2
  log "$label"
  "$@" >>"$log" 2>&1 &
  local pid=$! status=0 waited=0 step
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    waited=$((waited + 1))
    if [ $((waited % 10)) -eq 0 ]; then
      step=$(grep -oE '^\[[0-9]+/[0-9]+\]' "$log" 2>/dev/null | tail -n 1 || true)
      log "$label: ${step:-still working} (${waited} s)"
    fi
  done
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail_with_log "$log" "$status" "$@"
}

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    log "must run as root to install packages into the system"; exit 1
  fi
}

install_packages() {
  local missing=()
  local installed
  # dpkg-query exits non-zero when any package is unknown to it, which is exactly the
  # case of a fresh machine: take what it printed and ignore its status.
  local listing
  listing=$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
  installed=$(awk '/install ok installed/ { print $1 }' <<<"$listing")
  local p
  for p in "${PACKAGES[@]}"; do
    grep -qx "$p" <<<"$installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  need_root
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  local log
  log=$(mktemp /tmp/velmoradin-apt.XXXXXX.log)
  with_progress "$log" "apt-get update" apt-get update -q
  with_progress "$log" "apt-get install (${#missing[@]} packages)" \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  rm -f "$log"
}

# The mirror base comes from apt's own configuration; no host is written down here.
mirror_base() {
  local uri=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' \
      /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
      /etc/apt/sources.list)
  fi
  if [ -z "$uri" ]; then log "no Debian mirror found in the apt configuration"; exit 1; fi
  echo "${uri%/}"
}

fetch_checked() { # relative-path sha256 destination
  local url
  url="$(mirror_base)/pool/main/$1"
  if [ ! -f "$3" ] || ! echo "$2  $3" | sha256sum -c --status; then
    curl -fsSL --retry 3 -o "$3.part" "$url" || { log "download failed: $url"; exit 1; }
    mv "$3.part" "$3"
  fi
  if ! echo "$2  $3" | sha256sum -c --status; then
    log "checksum mismatch for $(basename "$3"): refusing to build unchecked code"
    rm -f "$3"; exit 1
  fi
}

build_sources() {
  if [ -f "$PREFIX/.stamp" ] && [ "$(cat "$PREFIX/.stamp")" = "$STAMP_VALUE" ]; then
    return 0
  fi
  log "building SDL3, SDL3_mixer and QuickJS into $PREFIX (once)"
  local work
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  local jobs
  jobs=$(nproc)
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  mkdir -p "$PREFIX"

  log "downloading the source archives"
  fetch_checked libs/libsdl3/libsdl3_3.4.16+ds.orig.tar.xz \
    c0499ff0fb7b8d5849b943b80a334c7fa4aaa3f3e58d579fe935f8dcae552865 "$work/sdl3.tar.xz"
  log "downloading the source archives"
  fetch_checked libs/libsdl3-mixer/libsdl3-mixer_3.2.4+ds.orig.tar.xz \
    5d73172348cc2ff83d24a217a9910af4771ca264b9028737388b47f617b68704 "$work/mixer.tar.xz"
  fetch_checked q/quickjs/quickjs_2025.04.26.orig.tar.xz \
    ec81da5b3249ed648dbc7df4a1654988910e66a118d9b71cb63534216efcfbbe "$work/quickjs.tar.xz"

  mkdir -p "$work/sdl3" "$work/mixer" "$work/quickjs"
  tar -xJf "$work/sdl3.tar.xz" -C "$work/sdl3" --strip-components=1
  tar -xJf "$work/mixer.tar.xz" -C "$work/mixer" --strip-components=1
  tar -xJf "$work/quickjs.tar.xz" -C "$work/quickjs" --strip-components=1
  # Our changes to QuickJS, in this order (the second's context includes the first's):
  # frame records (quickjs-frames.h) and promises settled from C (quickjs-settle.h); see
  # each patch's header.
  local qjs_patch patches_dir
  patches_dir="$(cd "$(dirname "$0")" && pwd)/patches"
  for qjs_patch in "$patches_dir/quickjs-capture-frames.patch" "$patches_dir/quickjs-settle-from-c.patch"; do
    patch -d "$work/quickjs" -p1 --forward --batch <"$qjs_patch" >"$work/quickjs-patch.log" 2>&1 \
      || { log "patching QuickJS with $qjs_patch failed:"; cat "$work/quickjs-patch.log" >&2; exit 1; }
  done

  with_progress "$work/sdl3.log" "configuring SDL3" cmake -S "$work/sdl3" -B "$work/sdl3/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_STATIC=OFF -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    "${launcher[@]}"
  with_progress "$work/sdl3.log" "building SDL3" cmake --build "$work/sdl3/build" -j "$jobs"
  run_logged "$work/sdl3.log" cmake --install "$work/sdl3/build"

  with_progress "$work/mixer.log" "configuring SDL3_mixer" cmake -S "$work/mixer" -B "$work/mixer/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DSDLMIXER_TESTS=OFF -DSDLMIXER_EXAMPLES=OFF -DSDLMIXER_VENDORED=OFF \
    "${launcher[@]}"
  with_progress "$work/mixer.log" "building SDL3_mixer" cmake --build "$work/mixer/build" -j "$jobs"
  run_logged "$work/mixer.log" cmake --install "$work/mixer/build"

  # QuickJS has no install target for the library alone. Position-independent code so
  # the library can also be linked into shared objects.
  log "building QuickJS"
  make -C "$work/quickjs" -j "$jobs" libquickjs.a CFLAGS_OPT="-O2 -fPIC" >"$work/quickjs.log" 2>&1 \
    || make -C "$work/quickjs" -j "$jobs" libquickjs.a >>"$work/quickjs.log" 2>&1 \
    || { echo "deps.sh: building QuickJS failed; last lines of its log:" >&2; tail -n 40 "$work/quickjs.log" >&2; exit 1; }
  mkdir -p "$PREFIX/lib" "$PREFIX/include/quickjs"
  cp "$work/quickjs/libquickjs.a" "$PREFIX/lib/"
  cp "$work/quickjs/quickjs.h" "$work/quickjs/quickjs-libc.h" "$work/quickjs/quickjs-frames.h" \
    "$work/quickjs/quickjs-settle.h" "$PREFIX/include/quickjs/"

  echo "$STAMP_VALUE" >"$PREFIX/.stamp"
  log "done: SDL3, SDL3_mixer and QuickJS are in $PREFIX"
}

install_packages
build_sources
