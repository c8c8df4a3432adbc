#!/usr/bin/env bash
# vyxa's levels beside gzip, on a corpus made here: a text-like and a binary-like
# file of VYXA_BENCH_MIB MiB each (default 24), the same bytes on every run.
#   tools/bench/vyxa_levels.sh BIN_DIR
# Each row: wall-clock seconds, speed in MB/s of input, peak resident memory, the size made and
# its share of the input. Then the real test files: the era's packer against vyxa's default
# level and -9, entry by entry and method by method.
set -euo pipefail
bin=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
mib=${VYXA_BENCH_MIB:-24}

# The yardstick is gzip, which is everywhere (no program of the LZW family is run beside vyxa:
# what we build is written from its own rules alone); GNU time is installed when run as root,
# otherwise named and passed over.
missing=()
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing for the bench: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1 ||
    { apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null; } || true
fi
if [ ! -x /usr/bin/time ]; then
  echo "vyxa levels: passed over, GNU time is missing (sudo apt-get install time)"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bin/vyxa_corpus" TEXT.TXT BINARY.BIN "$mib"
input=$(($(stat -c %s TEXT.TXT) + $(stat -c %s BINARY.BIN)))

# row NAME FILE COMMAND...: runs the command once, its output discarded, and prints its time,
# speed and peak memory, and the size of FILE when it is not "-".
row() {
  local name=$1 file=$2
  shift 2
  rm -f "$file"
  /usr/bin/time -o "$work/stats" -f '%e %M' "$@" >/dev/null 2>&1
  local stats
  stats=$(tail -1 "$work/stats")
  local size=-
  [ "$file" != - ] && [ -f "$file" ] && size=$(stat -c %s "$file")
  awk -v n="$name" -v t="${stats% *}" -v k="${stats#* }" -v z="$size" -v total="$input" 'BEGIN {
    speed = t >= 0.01 ? sprintf("%7.1f MB/s", total / t / 1e6) : "      - MB/s"
    line = sprintf("%-26s %7.2f s %s %7.1f MiB", n, t, speed, k / 1024)
    if (z != "-") line = line sprintf(" %11d B %5.1f%%", z, 100 * z / total)
    print line
  }'
}

echo "vyxa levels: $((input >> 20)) MiB of input (TEXT.TXT and BINARY.BIN), $(nproc) cores"
for level in 1 2 3 4 5 6 7 8 9; do
  row "vyxa -$level" L$level.VYX "$bin/vyxa" -$level L$level.VYX TEXT.TXT BINARY.BIN
done
for method in shrink reduce1 reduce2 reduce3 reduce4; do
  row "vyxa -m $method (-6)" M.VYX "$bin/vyxa" -m $method M.VYX TEXT.TXT BINARY.BIN
done
row "vyxa -m store" S.VYX "$bin/vyxa" -m store S.VYX TEXT.TXT BINARY.BIN
row "vyxa -l (-6 archive)" - "$bin/vyxa" -l L6.VYX
row "vyxa -t (-6 archive)" - "$bin/vyxa" -t L6.VYX
row "vyxa -x (-6 archive)" - "$bin/vyxa" -xo L6.VYX -d OUT
for level in 1 6 9; do
  row "gzip -$level" G$level.gz sh -c "gzip -$level -c TEXT.TXT BINARY.BIN >G$level.gz"
done

# Memory stays bounded whatever the input's size: one file of VYXA_BENCH_BIG_MIB MiB (default
# 256), made, listed, tested and taken out again.
big=${VYXA_BENCH_BIG_MIB:-256}
"$bin/vyxa_corpus" BIGTEXT BIGBIN $((big / 2))
cat BIGTEXT BIGBIN >BIG.BIN
rm -f BIGTEXT BIGBIN
input=$(stat -c %s BIG.BIN)
echo
echo "vyxa on one file of $((input >> 20)) MiB"
row "vyxa (-6)" BIG.VYX "$bin/vyxa" BIG.VYX BIG.BIN
row "vyxa -l" - "$bin/vyxa" -l BIG.VYX
row "vyxa -t" - "$bin/vyxa" -t BIG.VYX
rm -f BIG.BIN
row "vyxa -x" - "$bin/vyxa" -xo BIG.VYX -d OUT
rm -rf OUT BIG.VYX

# The era's archives hold each file with one method; vyxa makes the same entry with it.
echo
echo "vyxa levels: the real test files, compressed bytes by the era's packer and by vyxa"
printf '%-12s %-9s %8s %8s %8s\n' archive entry era -6 -9
real=$root/tests/data/real
for archive in shrink reduce1 reduce2 reduce3 reduce4; do
  "$bin/vyxa" -l "$real/$archive.vyx" | awk '$1 ~ /^(shrunk|reduced[1-4])$/ {print $1, $3, $8}' |
    while read -r method packed name; do
      case $method in
        shrunk) m=shrink ;;
        *) m=reduce${method#reduced} ;;
      esac
      cp "$real/expected/$name" .
      sizes=()
      for level in 6 9; do
        rm -f E.VYX
        "$bin/vyxa" -$level -m $m E.VYX "$name" >/dev/null
        sizes+=("$("$bin/vyxa" -l E.VYX | awk 'NR == 3 {print $3}')")
      done
      printf '%-12s %-9s %8s %8s %8s\n' "$archive" "$name" "$packed" "${sizes[0]}" "${sizes[1]}"
    done
done
