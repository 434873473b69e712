#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup-deps.sh"
# No source includes a header of a layer above its own.
python3 "$root/scripts/check_layers.py" "$root"
build="${QZ_BUILD_DIR:-$root/build/asan}"
jobs="${QZ_JOBS:-$(nproc)}"
# -O1 with line tables: sanitizer reports keep their lines, and the build stays quick on two cores.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O1 -g1" -DCMAKE_CXX_FLAGS="-O1 -g1" \
  -DQZ_SANITIZE=ON -DQZ_TESTS=ON -DQZ_WERROR=ON \
  ${QZ_AREAS:+-DQZ_AREAS="$QZ_AREAS"}
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
ctest --output-on-failure --timeout 600 -j "$jobs"
