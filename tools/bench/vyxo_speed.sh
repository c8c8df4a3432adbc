#!/usr/bin/env bash
# The extractor's speed bench: vyxo on three corpora packed by vyxa in every method, against the
# CRC over the same bytes (the limit of an exact extractor: as vyxo computes it, and byte by
# byte), gzip -dc and cat; peak memory, instructions per byte, the cost of one small archive,
# and the walks whose cost must stay linear (many entries, one huge entry). No other program of
# the LZW family is run beside it: what we build is written from its own rules alone.
#   tools/bench/vyxo_speed.sh BIN_DIR RESULTS_MD
# Sizes through the environment: VYXO_BENCH_MIB (64), VYXO_BENCH_RUNS (5), VYXO_BENCH_SMALLS
# (10000), VYXO_BENCH_MANY (100000), VYXO_BENCH_BIG_MIB (1536), VYXO_BENCH_CALLGRIND_MIB (2),
# VYXO_BENCH_TIMEOUT (seconds for one walk of the linear cases, 120), VYXO_BENCH_MAKERS (vyxa
# runs side by side while the archives are made, 6).
set -euo pipefail
bin=$(cd "$1" && pwd)
mkdir -p "$(dirname "$2")"
results=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
mib=${VYXO_BENCH_MIB:-64}
runs=${VYXO_BENCH_RUNS:-5}
smalls=${VYXO_BENCH_SMALLS:-10000}
many=${VYXO_BENCH_MANY:-100000}
big_mib=${VYXO_BENCH_BIG_MIB:-1536}
cg_mib=${VYXO_BENCH_CALLGRIND_MIB:-2}
limit=${VYXO_BENCH_TIMEOUT:-120}
makers=${VYXO_BENCH_MAKERS:-6}
tool=$bin/vyxo_bench_tool
methods=(store shrink reduce1 reduce2 reduce3 reduce4)
corpora=(text exe random)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export DOS_DRIVE_C=$work
mkdir src arc

have() { command -v "$1" >/dev/null 2>&1; }
have valgrind || echo "valgrind not found: the instructions per byte are left empty" >&2

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# timed STDOUT_FILE CMD...: "seconds peak_kib status" of one whole process.
timed() { "$tool" time "$@"; }
# median_of RUNS STDOUT_FILE CMD...: median seconds, largest peak KiB.
median_of() {
  local n=$1 out=$2
  shift 2
  local i lines=""
  for ((i = 0; i < n; i++)); do lines+=$(timed "$out" "$@")$'\n'; done
  printf '%s' "$lines" | awk '{ print $1 }' | median | tr '\n' ' '
  printf '%s' "$lines" | awk 'BEGIN { m = 0 } { if ($2 > m) m = $2 } END { print m }'
}
# vyxo_runs ARCHIVE NAME: the median of whole vyxo runs into a fresh directory each time.
vyxo_runs() {
  local archive=$1 name=$2 i lines="" line
  for ((i = 0; i < runs; i++)); do
    rm -rf out && mkdir out
    line=$(timed /dev/null "$bin/vyxo" "$archive" out)
    [ "$(echo "$line" | awk '{ print $3 }')" = 0 ] || { echo "vyxo failed on $archive" >&2; exit 1; }
    lines+=$line$'\n'
  done
  cmp -s "out/$name" "src/$name" || { echo "vyxo output differs for $archive" >&2; exit 1; }
  printf '%s' "$lines" | awk '{ print $1 }' | median | tr '\n' ' '
  printf '%s' "$lines" | awk 'BEGIN { m = 0 } { if ($2 > m) m = $2 } END { print m }'
}

bytes=$((mib * 1048576))
rows=$work/rows
vyxa_rows=$work/vyxa_rows
refs=$work/refs
: >"$rows" >"$vyxa_rows" >"$refs"
archive_of() { echo "arc/${1^^}${2:0:1}${2: -1}.VYX"; }

# make_one CORPUS METHOD: the archive by vyxa (timed), and the instructions per byte of vyxo on
# the same method over the corpus's first cg_mib MiB. These run side by side: the counts do not
# drift with the load, and vyxa's own times are only a rough guide.
make_one() {
  local corpus=$1 method=$2 name=${1^^}.BIN
  local archive small=arc/${1:0:1}${2:0:1}${2: -1}CG.VYX dir=cg_$1_$2 made ir=-
  archive=$(archive_of "$corpus" "$method")
  made=$(cd src && timed /dev/null "$bin/vyxa" -m "$method" "../$archive" "$name")
  echo "$corpus $method $made $(stat -c %s "$archive")" >"$work/made_${corpus}_$method"
  if have valgrind; then
    (cd src && "$bin/vyxa" -m "$method" "../$small" "${corpus^^}.CG" >/dev/null)
    mkdir "$dir"
    ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bin/vyxo" "$small" "$dir" 2>&1 \
      >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
    cmp -s "$dir/${corpus^^}.CG" "src/${corpus^^}.CG" || ir=failed
    [ "$ir" = failed ] || ir=$(awk -v ir="$ir" -v b=$((cg_mib * 1048576)) 'BEGIN { printf "%.1f", ir / b }')
    rm -rf "$dir" "$small"
  fi
  echo "$ir" >"$work/ir_${corpus}_$method"
}

echo "== making the corpora ($mib MiB each) and the archives"
for corpus in "${corpora[@]}"; do
  "$tool" corpus "$corpus" "src/${corpus^^}.BIN" "$mib" &
done
wait
for corpus in "${corpora[@]}"; do
  head -c $((cg_mib * 1048576)) "src/${corpus^^}.BIN" >"src/${corpus^^}.CG"
  gzip -6 -c "src/${corpus^^}.BIN" >"$corpus.gz" &
  for method in "${methods[@]}"; do
    # vyxa's reducer holds far more than the corpus: a few at a time.
    while [ "$(jobs -rp | wc -l)" -ge "$makers" ]; do wait -n; done
    make_one "$corpus" "$method" &
  done
done
wait
for corpus in "${corpora[@]}"; do
  for method in "${methods[@]}"; do cat "$work/made_${corpus}_$method" >>"$vyxa_rows"; done
done

for corpus in "${corpora[@]}"; do
  name=${corpus^^}.BIN
  echo "== $corpus"
  read -r crc serial _ < <("$tool" crc "src/$name" $((runs + 2)))
  gz=$(median_of "$runs" "$work/plain" gzip -dc "$corpus.gz" | awk '{ print $1 }')
  floor=$(median_of "$runs" "$work/plain" cat "src/$name" | awk '{ print $1 }')
  rm -f "$work/plain"
  echo "$corpus $crc $gz $floor $serial" >>"$refs"
  echo "CRC limit $crc s (byte by byte $serial s), gzip -dc $gz s, cat $floor s"
  for method in "${methods[@]}"; do
    t=$(vyxo_runs "$(archive_of "$corpus" "$method")" "$name")
    ir=$(cat "$work/ir_${corpus}_$method")
    echo "$corpus $method $t $ir" >>"$rows"
    echo "$method: $t $ir"
    rm -rf out
  done
  rm -f "$corpus.gz" "$corpus.Z" arc/"${corpus^^}"*.VYX
done

# The cost of one small archive, start-up included, against gzip -dc of one small file. Each
# hundred go to a directory of their own: a directory that grows by one file per process
# would add a listing per process for the case-folded name rule, which the many-entries case
# below measures.
echo "== $smalls small archives"
mkdir smalls small_out gzip_out
"$tool" smalls smalls "$smalls"
(cd smalls && "$bin/vyxa" -m shrink ../arc/SMALLS.VYX S*.TXT >/dev/null)
"$tool" split arc/SMALLS.VYX smalls
rm arc/SMALLS.VYX
gzip -6 smalls/*.TXT
for ((i = 0; i <= smalls / 100; i++)); do mkdir "small_out/$i" "gzip_out/$i"; done
start=$(date +%s%N)
i=0
for f in smalls/*.VYX; do
  "$bin/vyxo" "$f" "small_out/$((i++ / 100))" >/dev/null
done
small_vyxo=$((($(date +%s%N) - start) / 1000))
start=$(date +%s%N)
i=0
for f in smalls/*.gz; do
  g=${f##*/} && gzip -dc "$f" >"gzip_out/$((i++ / 100))/${g%.gz}"
done
small_gzip=$((($(date +%s%N) - start) / 1000))
[ "$(find small_out -type f | wc -l)" -eq "$smalls" ] || { echo "small archives not all extracted" >&2; exit 1; }
rm -rf smalls small_out gzip_out

# walk COUNT_OR_MIB ARCHIVE: one bounded vyxo run; "seconds peak_kib status".
walk() {
  rm -rf out && mkdir out
  timed /dev/null timeout "$limit" "$bin/vyxo" "$1" out
}
echo "== linear cases"
"$tool" many arc/MANY1.VYX $((many / 10))
"$tool" many arc/MANY.VYX "$many"
many_small=$(walk arc/MANY1.VYX)
many_large=$(walk arc/MANY.VYX)
# The same walk drawn on a pseudo-terminal that answers every cursor question.
rm -rf out && mkdir out
on_terminal=$("$tool" terminal "$bin/vyxo" arc/MANY1.VYX out)
rm -rf out arc/MANY1.VYX arc/MANY.VYX
"$tool" big arc/BIG.VYX "$big_mib"
big=$(walk arc/BIG.VYX)
rm -rf out arc/BIG.VYX

{
  echo "# vyxo speed"
  echo
  echo "Whole vyxo processes, median of $runs runs, output to a new directory; corpora of $mib MiB."
  echo "MB/s of output (10^6 bytes); *limit*: vyxo's speed as a share of the CRC alone over the same"
  echo "bytes read in 8192-byte blocks, computed as vyxo computes it (eight bytes a round where that"
  echo "is exact); *serial*: the same share of the byte-at-a-time CRC; *gzip*: vyxo's time"
  echo "divided by gzip -dc's (below 1 is faster);"
  echo "peak resident memory; instructions per output byte under callgrind on the first $cg_mib MiB."
  echo
  echo "| method | corpus | MB/s | limit | serial | gzip | peak KiB | instr/byte |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|"
  while read -r corpus method seconds peak ir; do
    read -r _ crc gz floor serial < <(grep "^$corpus " "$refs")
    awk -v c="$corpus" -v m="$method" -v s="$seconds" -v p="$peak" -v ir="$ir" -v b="$bytes" \
      -v crc="$crc" -v serial="$serial" -v gz="$gz" 'BEGIN {
        printf "| %s | %s | %.0f | %.2f | %.2f | %.2f | %d | %s |\n", m, c, b / s / 1e6,
          crc / s, serial / s, s / gz, p, ir }'
  done <"$rows"
  echo
  echo "| corpus | CRC limit MB/s | serial CRC MB/s | gzip -dc MB/s | cat MB/s |"
  echo "|---|---:|---:|---:|---:|"
  while read -r corpus crc gz floor serial; do
    awk -v c="$corpus" -v b="$bytes" -v crc="$crc" -v s="$serial" -v gz="$gz" \
      -v f="$floor" 'BEGIN {
      printf "| %s | %.0f | %.0f | %.0f | %.0f |\n", c, b / crc / 1e6, b / s / 1e6,
        b / gz / 1e6, b / f / 1e6 }'
  done <"$refs"
  echo
  echo "vyxa making the archives (one run each, all side by side, so only a rough guide):"
  echo
  echo "| method | corpus | MB/s | peak KiB | archive / corpus |"
  echo "|---|---|---:|---:|---:|"
  while read -r corpus method seconds peak status size; do
    awk -v c="$corpus" -v m="$method" -v s="$seconds" -v p="$peak" -v n="$size" -v b="$bytes" \
      'BEGIN { printf "| %s | %s | %.1f | %d | %.3f |\n", m, c, b / s / 1e6, p, n / b }'
  done <"$vyxa_rows"
  echo
  echo "| case | result |"
  echo "|---|---|"
  awk -v n="$smalls" -v v="$small_vyxo" -v g="$small_gzip" 'BEGIN {
    printf "| %d small archives, one shrunk entry each, 100 to an output directory | vyxo %.2f ms per archive, gzip -dc %.2f ms per file (%.2fx) |\n",
      n, v / n / 1000, g / n / 1000, v / g }'
  for pair in "$((many / 10)):$many_small" "$many:$many_large"; do
    count=${pair%%:*}
    read -r s p status <<<"${pair#*:}"
    awk -v n="$count" -v s="$s" -v p="$p" -v st="$status" -v lim="$limit" 'BEGIN {
      if (st == 124) printf "| %d entries of 12 bytes in one archive | not done in %d s |\n", n, lim
      else printf "| %d entries of 12 bytes in one archive | %.2f s, %.1f us per entry, peak %d KiB, exit %d |\n",
        n, s, s / n * 1e6, p, st }'
  done
  read -r s status questions <<<"$on_terminal"
  awk -v n="$((many / 10))" -v s="$s" -v st="$status" -v q="$questions" 'BEGIN {
    printf "| %d entries of 12 bytes on a pseudo-terminal | %.2f s, %.0f entries per second, %d cursor questions, exit %d |\n",
      n, s, n / s, q, st }'
  read -r s p status <<<"$big"
  awk -v m="$big_mib" -v s="$s" -v p="$p" -v st="$status" -v lim="$limit" 'BEGIN {
    if (st == 124) printf "| one stored entry of %d MiB | not done in %d s |\n", m, lim
    else printf "| one stored entry of %d MiB | %.2f s, %.0f MB/s, peak %d KiB, exit %d |\n",
      m, s, m * 1048576 / s / 1e6, p, st }'
} >"$results"
echo
cat "$results"
