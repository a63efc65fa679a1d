#!/usr/bin/env bash
# Runs every fuzz target at once for SECONDS each (default 60) and fails when any of them finds a
# crash, a sanitizer report or a broken invariant. Usage: fuzz/run.sh [SECONDS] [TARGET...]
# Build first: cmake --preset fuzz && cmake --build --preset fuzz.
# Each target grows its own corpus in build-fuzz/corpus/<name> from the seeds in fuzz/corpus/<name>;
# a failing input is kept in build-fuzz/artifacts/<name>/ and its log in build-fuzz/logs/<name>.log.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${QELVORY_FUZZ_BUILD:-$here/build-fuzz}"
seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for bin in "$build"/fuzz/fuzz_*; do
    [ -x "$bin" ] && targets+=("$(basename "$bin" | sed 's/^fuzz_//')")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "[fuzz] no targets in $build; build them with: cmake --preset fuzz && cmake --build --preset fuzz" >&2
  exit 1
fi
# The suppressions name the system libraries' own leaks; everything else fails the run.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/native/tests/lsan.supp:print_suppressions=0}"

mkdir -p "$build/logs"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$here/fuzz/corpus/$t"
  dict=()
  [ -f "$here/fuzz/$t.dict" ] && dict=(-dict="$here/fuzz/$t.dict")
  # New inputs go to the first folder (the build's); the repository's seeds are only read.
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t/" "${dict[@]}" \
    "$build/corpus/$t" "$here/fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log" | tail -1)
  echo "[fuzz] $t: $result, ${runs:-?} executions in ${seconds}s"
  if [ "$result" = FAILED ]; then
    grep -E "ERROR:|runtime error:|invariant broken|SUMMARY:|Test unit written" "$build/logs/$t.log" | head -20 | sed 's/^/[fuzz]   /'
  fi
done
exit $status
