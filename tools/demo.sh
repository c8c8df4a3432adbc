#!/usr/bin/env bash
# The demo: make a sample archive with vyxa (every method), extract it with vyxo in a
# temporary drive C:, and show what came out.
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src/DOCS" "$work/drive"
cp "$here/tests/data/real/expected/TECT.TXT" "$work/src/README.TXT"
cp "$here/tests/data/real/expected/TEST.EXE" "$work/src/SETUP.EXE"
cp "$here/tests/data/real/expected/TEST.JPG" "$work/src/DOCS/PICTURE.JPG"
printf 'Sample archive made by the demo.\r\n' > "$work/src/DOCS/NOTE.TXT"
find "$work/src" -type f -exec touch -d '1998-12-25 14:37:42' {} +

cd "$work/src"
"$bin/vyxa" -m shrink "$work/drive/DEMO.VYX" README.TXT
for m in store reduce1 reduce2 reduce3 reduce4; do
  "$bin/vyxa" -m "$m" "$work/drive/$m.vyx" SETUP.EXE DOCS/PICTURE.JPG DOCS/NOTE.TXT
done
echo "== vyxa --list (shrink and reduce4 archives)"
"$bin/vyxa" --list "$work/drive/DEMO.VYX"
"$bin/vyxa" --list "$work/drive/reduce4.vyx"

# vyxo makes no directories: the stored DOCS\ needs its directory below each output path.
# A file specification matches one directory, so DOCS\*.* selects what lies in DOCS.
cd "$work/drive"
for a in DEMO store reduce1 reduce2 reduce3 reduce4; do
  mkdir -p "OUT_$a/DOCS"
  echo "== vyxo $a OUT_$a"
  # Straight to the terminal, where there is one, so that the cursor moves act as on DOS.
  DOS_DRIVE_C="$work/drive" "$bin/vyxo" "$a" "OUT_$a" '*.*' 'DOCS\*.*' < /dev/null
done
echo "== what came out"
ls -lR --time-style='+%Y-%m-%d %H:%M' OUT_*
status=0
for a in store reduce1 reduce2 reduce3 reduce4; do
  for f in SETUP.EXE DOCS/PICTURE.JPG DOCS/NOTE.TXT; do
    cmp -s "$work/src/$f" "OUT_$a/$f" || { echo "OUT_$a/$f differs from the original"; status=1; }
  done
done
cmp -s "$work/src/README.TXT" OUT_DEMO/README.TXT || { echo "README.TXT differs"; status=1; }
[ $status -eq 0 ] && echo "Every extracted file is identical to its original."
echo "make demo-install watches a whole installation of a package into a throw-away drive C:."
exit $status
