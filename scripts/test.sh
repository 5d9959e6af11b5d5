#!/usr/bin/env bash
# Bootstraps, builds the test tree with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-test/ and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths are hashed relative to the checkout, so clones and worktrees share one cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
bash scripts/check_format.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON \
      -DKV_BUILD_TESTS=ON -DKV_BUILD_BENCH=ON
cmake --build build-test --parallel "$(nproc)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir build-test --output-on-failure --parallel "$(nproc)" --timeout 300
if [ -f fuzz/run_short.sh ]; then
  bash fuzz/run_short.sh
fi
