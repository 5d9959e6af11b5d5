#!/usr/bin/env bash
# Bootstraps, builds the test tree with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-test/ and runs every test with ctest; meanwhile, at idle priority, it builds the release
# tree in build/ (the one scripts/run.sh uses: the programs and the benchmarks), so that the
# optimiser's warnings stay clean, the ThreadSanitizer tree in build-tsan/ and the fuzz targets;
# then it runs the release tree's simulation tests, the tests of the modules with worker threads
# under ThreadSanitizer and each fuzz target briefly. The two sanitizer trees are clang's, the
# release tree GCC's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths are hashed relative to the checkout, so clones and worktrees share one cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
jobs="$(nproc)"
# Each phase's start, the minutes since the run began and the processor minutes (user and
# system) that the finished commands took, so a slow run says where it went.
run_start=$SECONDS
phase() {
  local cpu
  cpu="$(awk '{ printf "%.1f", ($16 + $17) / 100 / 60 }' "/proc/$$/stat")"
  echo "== test.sh: $1 at $(date -u +%H:%M:%S) (+$(((SECONDS - run_start) / 60)) min, $cpu cpu-min)"
}
phase "format check"
bash scripts/check_format.sh
# No benchmarks here: nothing runs them under the sanitizers, and the release tree builds them.
# The sanitizer trees keep line tables only (-g1): their reports name every frame's file and
# line, and the compiler and the linker are spared full debug information, a good part of the
# build on a small machine.
# The sanitizer trees are compiled with clang, the release tree with GCC: clang compiles the
# sanitised test programs in about half GCC's time (the larger part of a cold run on a small
# machine), and the code is still built warning-free by both compilers.
# The fuzz targets keep a tree of their own: built over this tree's libraries, they would need
# them optimised and under the fuzzer's coverage, which costs about what the fuzz tree's own
# libraries do (unoptimised, a short run gets through a few inputs a second).
phase "sanitizer tree build"
cmake -S . -B build-test -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DKV_SANITIZE=ON -DKV_WERROR=ON -DKV_BUILD_TESTS=ON \
      -DKV_BUILD_BENCH=OFF
cmake --build build-test --parallel "$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# The programs and benchmarks are built only: a warning that shows at -O2 alone fails here rather
# than on a user's machine. The options are scripts/run.sh's, so the tree it builds is this one.
# The scans the programs serve come from GCC's optimised simulation, with its AVX2 builds where
# the processor has them, which neither sanitizer tree compiles: the simulation's tests, the
# recorded scans among them, are built and run here too.
build_release_tree() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_WERROR=ON \
        -DKV_BUILD_TESTS=ON -DKV_BUILD_BENCH=ON
  cmake --build build --parallel "$jobs" --target kv_programs kv_simulation_tests
}

# The modules whose workers share data across threads, under ThreadSanitizer. Only their test
# targets are built; the suppressions cover the ray tracer's uninstrumented libraries alone.
tsan_modules=(devices network runtime simulation)
tsan_targets=()
for m in "${tsan_modules[@]}"; do tsan_targets+=("kv_${m}_tests"); done
build_tsan_tree() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DKV_TSAN=ON -DKV_WERROR=ON \
        -DKV_BUILD_TESTS=ON -DKV_BUILD_BENCH=OFF
  # The editor's services with workers or network-thread completions run from a test program of
  # their own, which links no editor layer above the view models and does not build the editor.
  cmake --build build-tsan --parallel "$jobs" --target "${tsan_targets[@]}" kv_editor_thread_tests
}

# The sanitizer suite leaves much of the processors idle (each window case takes both of ctest's
# slots and seldom keeps two processors busy), so the other trees build beside it, at the idle
# scheduling class: a compiler runs only when no test wants the processor, and a test that wakes
# takes the processor from it at once. The build's output is kept and shown after the suite.
phase "sanitizer suite, the other trees building beside it at idle priority"
other_log="$PWD/build-test/other-trees.log"
# Its own process group, so that a failed suite stops the compilers as well.
set -m
(
  chrt --idle --pid 0 "$BASHPID" 2>/dev/null || renice -n 19 -p "$BASHPID" >/dev/null
  build_release_tree
  build_tsan_tree
  if [ -f fuzz/run_short.sh ]; then FUZZ_BUILD_ONLY=1 bash fuzz/run_short.sh; fi
) > "$other_log" 2>&1 &
other_trees=$!
set +m
# As many tests as cores: twice as many was measured slower on two cores, since the window
# cases, which run one at a time and make the suite's longest chain, then share their cores.
suite=0
ctest --test-dir build-test --output-on-failure --parallel "$jobs" --timeout 300 || suite=$?
if [ "$suite" -ne 0 ]; then
  kill -TERM -- "-$other_trees" 2>/dev/null || true
  wait "$other_trees" || true
  exit "$suite"
fi
phase "the other trees' builds"
# With the suite done, what is left of those builds is the script's own work: back at normal
# priority, or on a machine busy with other work the idle class would leave it no processor at
# all. Ninja starts each compiler in a process group of its own, so the whole tree under the
# builds is moved, each second until they end: a process moved too late may already have
# started a compiler at the idle class.
descendants() {
  local pid
  for pid in $(pgrep -P "$1"); do
    echo "$pid"
    descendants "$pid"
  done
}
(
  while kill -0 "$other_trees" 2>/dev/null; do
    for pid in "$other_trees" $(descendants "$other_trees"); do
      chrt --all-tasks --other --pid 0 "$pid" 2>/dev/null ||
        renice -n 0 -p "$pid" >/dev/null 2>&1 || true
    done
    sleep 1
  done
) &
built=0
wait "$other_trees" || built=$?
cat "$other_log"
if [ "$built" -ne 0 ]; then
  echo "test.sh: building the release, thread sanitizer or fuzz tree failed" >&2
  exit "$built"
fi

phase "release tree tests"
ctest --test-dir build/modules/simulation --output-on-failure --parallel "$jobs" --timeout 300

phase "thread sanitizer suites"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}"
for m in "${tsan_modules[@]}"; do
  ctest --test-dir "build-tsan/modules/$m" --output-on-failure --parallel "$jobs" --timeout 600
done
# Every suite of the threaded editor tests' program (the window and Lua programs are not built
# in this tree: their placeholders are left out).
ctest --test-dir build-tsan/apps/kv_editor --output-on-failure --parallel "$jobs" --timeout 600 \
      -E '_NOT_BUILT$'

if [ -f fuzz/run_short.sh ]; then
  phase "fuzz runs"
  bash fuzz/run_short.sh
fi
phase "done"
