#!/usr/bin/env bash
# vyxa on a tree of small text files, beside the tools a user would compare it with: making
# (the default method) against `tar c | gzip -6`, -x against `tar xzf`, -t against `gzip -dc`.
# The tree is made the same every time: VYXA_TREE_DIRS directories (60) of VYXA_TREE_FILES
# files each (100), 256 bytes to 32 KiB of text. Each time is the median of VYXA_TREE_RUNS
# whole processes (5); the rows are added to the results table.
#   tools/bench/vyxa_tree.sh BIN_DIR RESULTS_MD
set -euo pipefail
bin=$(cd "$1" && pwd)
mkdir -p "$(dirname "$2")"
results=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
dirs=${VYXA_TREE_DIRS:-60}
files=${VYXA_TREE_FILES:-100}
runs=${VYXA_TREE_RUNS:-5}
tool=$bin/vyxo_bench_tool

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir tree
"$tool" tree tree "$dirs" "$files"
bytes=$(du -sb tree | awk '{ print $1 }')

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# median_of SETUP CMD...: the median seconds of CMD, SETUP (a shell command) run before each.
median_of() {
  local setup=$1 i line lines=""
  shift
  for ((i = 0; i < runs; i++)); do
    sh -c "$setup"
    line=$("$tool" time /dev/null "$@")
    [ "$(echo "$line" | awk '{ print $3 }')" = 0 ] || { echo "failed: $*" >&2; exit 1; }
    lines+=$line$'\n'
  done
  printf '%s' "$lines" | awk '{ print $1 }' | median
}

echo "== vyxa on $((dirs * files)) small files in $dirs directories ($((bytes >> 20)) MiB)"
cd tree
make_vyxa=$(median_of "rm -f ../T.VYX" "$bin/vyxa" -r ../T.VYX .)
make_tar=$(median_of "rm -f ../T.tgz" sh -c 'tar c . | gzip -6 >../T.tgz')
cd ..
x_vyxa=$(median_of "rm -rf out && mkdir out" "$bin/vyxa" -xo T.VYX -d out)
diff -r tree out >/dev/null || { echo "vyxa -x did not give the tree back" >&2; exit 1; }
x_tar=$(median_of "rm -rf out && mkdir out" tar xzf T.tgz -C out)
t_vyxa=$(median_of ":" "$bin/vyxa" -t T.VYX)
t_gzip=$(median_of ":" gzip -dc T.tgz)
rm -rf out
echo "making $make_vyxa s (tar c | gzip -6 $make_tar s), -x $x_vyxa s (tar xzf $x_tar s)," \
  "-t $t_vyxa s (gzip -dc $t_gzip s)"

{
  echo
  echo "## vyxa on a tree of small files"
  echo
  echo "$((dirs * files)) text files of 256 bytes to 32 KiB in $dirs directories, $bytes bytes;"
  echo "whole processes, median of $runs runs; the archive by the default method (best of all,"
  echo "$(stat -c %s T.VYX) bytes; the gzipped tar $(stat -c %s T.tgz) bytes); *ratio*: vyxa's"
  echo "time divided by the other's; *target*: the largest ratio allowed."
  echo
  echo "| what | vyxa s | other | other s | ratio | target |"
  echo "|---|---:|---|---:|---:|---:|"
  row() {
    awk -v w="$1" -v v="$2" -v o="$3" -v t="$4" -v goal="$5" 'BEGIN {
      printf "| %s | %.3f | %s | %.3f | %.2f | %s |\n", w, v, o, t, v / t, goal }'
  }
  row "making" "$make_vyxa" "tar c \\| gzip -6" "$make_tar" 1.00
  row "-x" "$x_vyxa" "tar xzf" "$x_tar" 1.25
  row "-t" "$t_vyxa" "gzip -dc" "$t_gzip" 1.50
} >>"$results"
