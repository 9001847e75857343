#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs each
# one for SECONDS seconds (default 60), starting from the seed corpus in fuzz/corpus/<target>.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      TARGET = collide, world; none: all
# Settings (environment):
#   WORKERS=N   N fuzzing processes on each target sharing one corpus (libFuzzer's fork mode); a crash is kept
#               and the run goes on. Default 1: one process that stops at the first crash.
#   FUZZ_WORK   where the corpora, crashes, logs and the copy of each program that runs live (default
#               build-fuzz); new inputs go there, never into the repository.
# For a long run, e.g. four hours on each target with six processes:
#   WORKERS=6 FUZZ_WORK=/tmp/kyn-fuzz scripts/fuzz.sh 14400
# At the end of each target the script prints the inputs executed over all workers and the corpus size; it
# fails when any input crashed, tripped a sanitizer or broke an invariant, and names the files in crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(collide world)
workers=${WORKERS:-1}
work=${FUZZ_WORK:-build-fuzz}
command -v clang++ >/dev/null || { echo "fuzz: clang++ not found (Debian: clang, libclang-rt-14-dev)"; exit 1; }
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKYN_BUILD_FUZZ=ON \
  -DKYN_SANITIZE=ON -DKYN_BUILD_TESTS=OFF -DKYN_BUILD_BENCH=OFF -DKYN_BUILD_EXAMPLES=OFF -DKYN_BUILD_VIEWER=OFF \
  -DKYN_BUILD_PYTHON=OFF >/dev/null
mkdir -p build-fuzz "$work/crashes"
cmake --build build-fuzz -j"${JOBS:-4}" --target $(printf 'kyn_fuzz_%s ' "${targets[@]}") >build-fuzz/build.log 2>&1 ||
  { cat build-fuzz/build.log; exit 1; }
failed=0
for t in "${targets[@]}"; do
  corpus=$work/corpus-$t
  mkdir -p "$corpus"
  cp -n fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  # The program runs from a copy, so that a rebuild while a long run goes on leaves the run alone.
  cp build-fuzz/fuzz/kyn_fuzz_"$t" "$work"/kyn_fuzz_"$t"
  log=$work/fuzz-$t.log
  echo "== fuzz $t for ${seconds}s, $workers worker(s)"
  # Stdout is closed: the library's warnings about odd host data are expected by the thousand.
  options=(-max_total_time="$seconds" -max_len=512 -timeout=30 -close_fd_mask=1 -print_final_stats=1
           -artifact_prefix="$work/crashes/$t-")
  [ "$workers" -gt 1 ] && options+=(-fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$work"/kyn_fuzz_"$t" "${options[@]}" "$corpus" >"$log" 2>&1 || true
  grep -E '^(==.*ERROR|SUMMARY|invariant|body .* without a report)' "$log" | sort | uniq -c | head -20 || true
  if [ "$workers" -gt 1 ]; then
    # Fork mode: the parent's last status line counts the inputs of every worker.
    runs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
  else
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  fi
  echo "fuzz $t: ${runs:-0} inputs executed, corpus $(ls "$corpus" | wc -l) files (log: $log)"
  if ls "$work"/crashes/"$t"-* >/dev/null 2>&1; then
    echo "fuzz $t: failing inputs:"; ls "$work"/crashes/"$t"-*
    failed=1
  fi
done
exit $failed
