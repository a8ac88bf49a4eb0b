#!/usr/bin/env bash
# Window capture timings on a private Xvfb with the software Vulkan driver:
#   bench/screenshot_bench.sh [PROGRAM] [ROUNDS]
# PROGRAM defaults to the bench flavour's build/bench/velmoradin; the software driver lacks
# present-wait, which the program's own layer (built beside it) supplies by itself. Prints
# the "bench" rows
# of bench/scripts/screenshot: capture of an 800x600 window from request to resolved
# promise, and the PNG encoding of that capture from request to resolved promise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../build/bench/velmoradin}
rounds=${2:-30}
source "$here/private_display.sh"
start_private_display
SDL_VIDEO_DRIVER=x11 VELMORADIN_NO_ERROR_BOX=1 \
    VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json \
    VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json \
    "$program" "$rounds" -m "$here/scripts/screenshot" 2>&1 | grep -E "bench|error" || true
