#!/usr/bin/env bash
# Lays out the installation package of the sample bulletin-board system:
#   OUT_DIR/INSTALL      the installer
#   OUT_DIR/INSTALL.QV   the extractor, under the name the installer copies it from
#   OUT_DIR/INSTALL.DAT  an archive holding PBBS.VYX, MENUS.VYX, MENUDATA.VYX and DATA.VYX
# Usage: tools/make-package.sh BIN_DIR OUT_DIR
# Every file gets the same date, so that the package comes out byte for byte the same each time.
set -euo pipefail
export LC_ALL=C  # byte order for the globs below, whatever the caller's locale

if [ $# -ne 2 ]; then
  echo "usage: $0 BIN_DIR OUT_DIR" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)
out=$2
sample=$(cd "$(dirname "$0")/sample-package" && pwd)
stamp='2000-01-01 12:00:00'

for prog in install vyxo vyxa; do
  [ -x "$bin/$prog" ] || { echo "$0: $bin/$prog is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The four package archives, each in a method of its own, so one installation exercises
# both expanders and several reduce factors. The folders hold no sub-directories: the
# extractor makes none.
pack() {  # pack FOLDER METHOD
  mkdir "$work/$1"
  cp -p "$sample/$1"/* "$work/$1/"
  touch -d "$stamp" "$work/$1"/*
  # Stored names come from the arguments as given: no directory part, in byte order.
  (cd "$work/$1" && "$bin/vyxa" -m "$2" "$work/$1.VYX" * >/dev/null)
  touch -d "$stamp" "$work/$1.VYX"
}
pack PBBS shrink
pack MENUS reduce2
pack MENUDATA reduce4
pack DATA best

# Stored: the four are compressed already.
(cd "$work" && "$bin/vyxa" -m store INSTALL.DAT PBBS.VYX MENUS.VYX MENUDATA.VYX DATA.VYX >/dev/null)

mkdir -p "$out"
out=$(cd "$out" && pwd)
# Emptying a directory that holds the inputs (or everything) would destroy them.
[ "$out" != / ] || { echo "$0: refusing to empty /" >&2; exit 1; }
case "$bin/" in "$out"/*) echo "$0: refusing to empty $out, it holds $bin" >&2; exit 1 ;; esac
case "$sample/" in "$out"/*) echo "$0: refusing to empty $out, it holds $sample" >&2; exit 1 ;; esac
find "$out" -mindepth 1 -delete
cp "$bin/install" "$out/INSTALL"
cp "$bin/vyxo" "$out/INSTALL.QV"
cp "$work/INSTALL.DAT" "$out/INSTALL.DAT"
touch -d "$stamp" "$out/INSTALL" "$out/INSTALL.QV" "$out/INSTALL.DAT"

echo "Package made in $out: INSTALL, INSTALL.QV, INSTALL.DAT ($(wc -c < "$out/INSTALL.DAT") bytes)"
