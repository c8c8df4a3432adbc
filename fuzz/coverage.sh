#!/usr/bin/env bash
# Source coverage of the committed corpora: the fuzz targets built with clang's profile
# instrumentation (build-cov/, no sanitizers), each run once over every input of
# fuzz/corpus/<target>/ (nothing is fuzzed, nothing added), the profiles merged, and llvm-cov's
# table printed for the sources named (every source of the programs when none is).
#
#   fuzz/coverage.sh [SOURCE...]      e.g. fuzz/coverage.sh platform/vt_parser.h maker/inspect.cpp
#
# The merged profile stays in build-cov/coverage.profdata, for llvm-cov show.
set -euo pipefail
cd "$(dirname "$0")/.."

out=build-cov
llvm_cov=$(command -v llvm-cov-14 || command -v llvm-cov)
llvm_profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata)

cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVYX_FUZZ=ON -DVYX_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$out" --target fuzz_targets -j "${JOBS:-8}" >/dev/null

rm -rf "$out/profiles"
mkdir -p "$out/profiles"
objects=()
for source in fuzz/fuzz_*.cpp; do
  t=$(basename "$source" .cpp)
  [ -d "fuzz/corpus/$t" ] || continue
  LLVM_PROFILE_FILE="$out/profiles/$t.profraw" "$out/bin/$t" -runs=0 "fuzz/corpus/$t" \
    >"$out/profiles/$t.log" 2>&1
  objects+=(-object "$out/bin/$t")
done
"$llvm_profdata" merge -sparse "$out"/profiles/*.profraw -o "$out/coverage.profdata"

sources=("$@")
[ ${#sources[@]} -gt 0 ] || sources=(platform extractor maker installer command)
# The first object is given bare, the others with -object.
"$llvm_cov" report "${objects[1]}" "${objects[@]:2}" -instr-profile="$out/coverage.profdata" \
  "${sources[@]}"
