#!/usr/bin/env bash
# Configures and builds one flavour: "release" (the program), "test" (sanitized tests) or
# "bench" (benchmarks) or "tsan" (the test suite with ThreadSanitizer), with JOBS parallel jobs
# (default: every core).
# Usage: scripts/build.sh [release|test|bench|tsan] [JOBS]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."
flavour="${1:-release}"
jobs="${2:-$(nproc)}"
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 release|test|bench|tsan [JOBS]  (JOBS: a positive number, not \"$jobs\")" >&2; exit 2
fi
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=Release -DVELMORADIN_TESTS=OFF -DVELMORADIN_BENCHMARKS=OFF) ;;
  test) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORADIN_SANITIZE=ON -DVELMORADIN_TESTS=ON -DVELMORADIN_BENCHMARKS=OFF) ;;
  bench) args=(-DCMAKE_BUILD_TYPE=Release -DVELMORADIN_TESTS=OFF -DVELMORADIN_BENCHMARKS=ON) ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORADIN_TSAN=ON -DVELMORADIN_TESTS=ON -DVELMORADIN_BENCHMARKS=OFF) ;;
  *) echo "usage: $0 release|test|bench|tsan [JOBS]" >&2; exit 2 ;;
esac
dir="build/$flavour"
if [ ! -f "$dir/build.ninja" ]; then
  mkdir -p "$dir"
  run_logged "$dir/configure.log" cmake -S . -B "$dir" -G Ninja "${args[@]}"
fi
cmake --build "$dir" -j "$jobs"
