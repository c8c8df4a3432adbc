#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", in build-fuzz/) and runs them side by side, each
# for a set time on its committed corpus (fuzz/corpus/<target>/, only read). What a run adds
# goes to build-fuzz/corpus/<target>/, findings to build-fuzz/findings/, logs to build-fuzz/logs/.
#
#   fuzz/run.sh [SECONDS [TARGET...]]    60 s and every target by default
#
# FUZZ_FORK=N runs N worker processes per target (libFuzzer's -fork) instead of one.
# FUZZ_MERGE=1 afterwards adds to fuzz/corpus/<target>/ those inputs the run found that add
# coverage to it (the committed ones keep their names).
# Ends with 1 when a target reported a finding.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target fuzz_targets -j "$(nproc)"

out=build-fuzz
mkdir -p "$out/findings" "$out/logs"
# An input that takes longer than this is a hang: every routine under test is linear or close.
options=(-timeout=10 -rss_limit_mb=2560 -print_final_stats=1 -max_total_time="$seconds")
[ "${FUZZ_FORK:-0}" -gt 0 ] && options+=(-fork="$FUZZ_FORK" -ignore_crashes=0)

declare -A pids
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t" "fuzz/corpus/$t"
  extra=()
  # Whole archives need room for a few entries and their data.
  case "$t" in fuzz_walk | fuzz_vyxa_archive) extra=(-max_len=16384) ;; esac
  (
    start=$(date +%s)
    status=0
    "$out/bin/$t" "${options[@]}" "${extra[@]}" -artifact_prefix="$out/findings/$t-" \
      "$out/corpus/$t" "fuzz/corpus/$t" >"$out/logs/$t.log" 2>&1 || status=$?
    echo $(($(date +%s) - start)) >"$out/logs/$t.seconds"
    exit $status
  ) &
  pids[$t]=$!
done

failed=0
printf '%-18s %12s %8s %s\n' target executions seconds result
for t in "${targets[@]}"; do
  status=0
  wait "${pids[$t]}" || status=$?
  log="$out/logs/$t.log"
  # -fork prints running totals as "#N:"; one process prints its total at the end.
  runs=$(grep -o '^#[0-9]*:' "$log" | tail -1 | tr -d '#:' || true)
  [ -n "$runs" ] ||
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  result=clean
  if [ "$status" -ne 0 ]; then
    result="FINDING (exit $status): see $log and $out/findings/"
    failed=1
  fi
  printf '%-18s %12s %8s %s\n' "$t" "$runs" "$(cat "$out/logs/$t.seconds")" "$result"
done

if [ "${FUZZ_MERGE:-0}" = 1 ]; then
  for t in "${targets[@]}"; do
    "$out/bin/$t" -merge=1 -timeout=10 "fuzz/corpus/$t" "$out/corpus/$t" \
      >"$out/logs/$t.merge.log" 2>&1
    echo "$t: $(ls "fuzz/corpus/$t" | wc -l) inputs in fuzz/corpus/$t"
  done
fi
exit "$failed"
