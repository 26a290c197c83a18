#!/usr/bin/env bash
# Installs what is missing, builds Warolin and runs every test: once in a
# normal build, once under AddressSanitizer and UndefinedBehaviorSanitizer;
# then the engine's tests once more under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The layout of every source file is clang-format's.
git ls-files -z '*.cpp' '*.h' '*.inc' | xargs -0 clang-format --dry-run -Werror
# The tests are asked for: a build directory that scripts/run.sh made first
# has them switched off.
scripts/build.sh build -DWAROLIN_TESTS=ON
ctest --test-dir build --output-on-failure -j2
scripts/build.sh build-asan -DWAROLIN_TESTS=ON -DWAROLIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j2 -LE nosan
# The engine's tests under ThreadSanitizer, with 32 threads on the real file
# system (tests that need one sequence of calls set their own single thread).
# Only the core and its tests are built: every thread is started by the
# core (the windows' reading ahead of an unattended run included). ICU is not instrumented; the run needs no
# suppressions, and a report goes away only by a fix in our code.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWAROLIN_TSAN=ON -DWAROLIN_GUI=OFF >/dev/null
cmake --build build-tsan --target core_tests core_actions_test core_fault_sweep_test
WAROLIN_THREADS=32 TSAN_OPTIONS=second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j2 -R '^core\.'
