#!/usr/bin/env bash
# Builds the renderable tests that cross threads (mesh hand-off, animation noise) with
# ThreadSanitizer, which cannot share a build with the AddressSanitizer suite, and runs them.
# Usage: bash tests/renderables/run_tsan.sh [gtest filter]
set -euo pipefail
cd "$(dirname "$0")/../.."
out="build/tsan-renderables"
mkdir -p "$out"
g++ -std=c++20 -O1 -g -fsanitize=thread -I. \
  renderables/*.cpp core/Noise.cpp core/NoiseTables.cpp core/Point.cpp \
  tests/renderables/model_handoff_test.cpp tests/renderables/animation_test.cpp tests/renderables/polyline_test.cpp \
  -lgtest -lgtest_main -pthread -o "$out/renderables_tsan"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$out/renderables_tsan" --gtest_filter="${1:-*}"
