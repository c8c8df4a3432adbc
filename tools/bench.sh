#!/usr/bin/env bash
# Times the cases whose cost once grew far faster than their input, on an optimised build:
#   tools/bench.sh [BIN_DIR]   (default build-bench/bin; `make bench` builds it first)
# Each line gives the case and the seconds of wall-clock time it took.
set -euo pipefail
bin=$(cd "${1:-build-bench/bin}" && pwd)
tools=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# bench NAME COMMAND...: runs the command once, its output discarded, and prints its time,
# and its exit code where that is not 0 (a damaged archive ends vyxo with 1 or 2, by design).
bench() {
  local name=$1
  shift
  local start ms status=0
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || status=$?
  ms=$((($(date +%s%N) - start) / 1000000))
  printf '%-50s %4d.%03d s' "$name" $((ms / 1000)) $((ms % 1000))
  if ((status != 0)); then printf '  (exit %d)' "$status"; fi
  printf '\n'
}

"$bin/bench_archive" CLEARS.VYX
"$bin/bench_archive" --claims CLAIMS.VYX
head -c 2097152 /dev/zero >ZEROS.BIN
mkdir OUT CLAIMS

# The current directory is C:\ of a drive of its own.
export DOS_DRIVE_C=$work
bench "vyxo: a full dictionary, then 1 MB of clears" "$bin/vyxo" CLEARS.VYX OUT
bench "vyxo: sizes that claim 2 GiB, a name of asterisks" "$bin/vyxo" CLAIMS.VYX CLAIMS
bench "vyxa -m shrink: 2 MB of zeros" "$bin/vyxa" -m shrink ZEROS.VYX ZEROS.BIN

# vyxa's levels beside gzip, in a section of its own.
echo
"$tools/bench/vyxa_levels.sh" "$bin"
