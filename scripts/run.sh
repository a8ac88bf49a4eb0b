#!/usr/bin/env bash
# Installs the dependencies, builds the program and runs the bundled example.
# Headless unless a display is there to open windows on.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh release
mode=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then mode=(--headless); fi
exec build/release/velmoradin "${mode[@]}" -m examples/hello "$@"
