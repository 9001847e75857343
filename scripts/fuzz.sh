#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs each
# one for SECONDS seconds (default 60), starting from the seed corpus in fuzz/corpus/<target>. New inputs the
# fuzzer finds go to a scratch copy, not into the repository; a crash or an invariant broken fails the run
# and leaves the input in build-fuzz/crashes/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      TARGET = collide, world; none: all
# For a long run: scripts/fuzz.sh 14400 (four hours each).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(collide world)
command -v clang++ >/dev/null || { echo "fuzz: clang++ not found (Debian: clang, libclang-rt-14-dev)"; exit 1; }
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKYN_BUILD_FUZZ=ON \
  -DKYN_SANITIZE=ON -DKYN_BUILD_TESTS=OFF -DKYN_BUILD_BENCH=OFF -DKYN_BUILD_EXAMPLES=OFF -DKYN_BUILD_VIEWER=OFF \
  -DKYN_BUILD_PYTHON=OFF >/dev/null
mkdir -p build-fuzz
cmake --build build-fuzz -j"$(nproc)" --target $(printf 'kyn_fuzz_%s ' "${targets[@]}") >build-fuzz/build.log 2>&1 ||
  { cat build-fuzz/build.log; exit 1; }
mkdir -p build-fuzz/crashes
for t in "${targets[@]}"; do
  work=build-fuzz/corpus-$t
  mkdir -p "$work"
  cp -n fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  echo "== fuzz $t for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    build-fuzz/fuzz/kyn_fuzz_"$t" -max_total_time="$seconds" -max_len=512 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/crashes/"$t"- "$work" 2>&1 | grep -E '^(stat::number_of_executed_units|Done|==.*ERROR|SUMMARY|invariant|body)' || true
  if ls build-fuzz/crashes/"$t"-* >/dev/null 2>&1; then
    echo "fuzz $t: failing inputs in build-fuzz/crashes/"; exit 1
  fi
done
