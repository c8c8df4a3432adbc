#!/usr/bin/env bash
# Watches a whole installation: lays out a fresh package in a throw-away drive C: that
# has an AUTOEXEC.BAT, runs the installer there in this terminal, then shows what it left:
# the installed tree, the end of AUTOEXEC.BAT and what remains of the package.
# Usage: tools/demo-install.sh [BIN_DIR]   (default build/bin)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin_arg=${1:-build/bin}
[ -d "$bin_arg" ] || { echo "$bin_arg is missing: build first (make build)" >&2; exit 1; }
bin=$(cd "$bin_arg" && pwd)
for prog in install command vyxo vyxa; do
  # Name the program as the user knows it, relative to the tree when it lies there.
  [ -x "$bin/$prog" ] || { echo "${bin#"$here"/}/$prog is missing: the demo needs it (make build)" >&2; exit 1; }
done

drive=$(mktemp -d)
aux=$(mktemp -d)
trap 'rm -rf "$drive" "$aux"' EXIT

# DOS text files end their lines in CR LF.
printf '@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS;C:\\\r\n' > "$drive/AUTOEXEC.BAT"
"$here/tools/make-package.sh" "$bin" "$drive/PKG"

# The whole installation takes a fraction of a second, and the installer clears its screen as
# it ends. On a terminal each child run is followed by a pause (DEMO_PACE seconds, 0 for none)
# so that one can watch the screen; the pause lives in a stand-in for the command interpreter.
comspec="$bin/command"
if [ -t 1 ]; then
  pace=${DEMO_PACE:-0.5}
  echo "Installing into a throw-away drive C: ($drive), pausing ${pace}s after each step ..."
  if [ "$pace" != 0 ]; then
    comspec="$aux/command"
    cat > "$comspec" <<PACED
#!/bin/sh
'$bin/command' "\$@"
status=\$?
sleep $pace
exit \$status
PACED
    chmod +x "$comspec"
  fi
  sleep 1
else
  echo "No terminal: the installer runs its children without a pseudo-terminal, and what they print comes straight through."
fi
status=0
(cd "$drive/PKG" && DOS_DRIVE_C="$drive" COMSPEC="$comspec" "$drive/PKG/INSTALL") || status=$?
# The installer clears the screen as it ends; what follows is printed after that.
echo "== the installer ended with exit code $status"

cd "$drive"
echo "== C:\\PELOXBBS"
if [ -d PELOXBBS ]; then
  ls -lR --time-style='+%Y-%m-%d %H:%M' PELOXBBS
else
  echo "(not there)"
fi
echo "== the end of C:\\AUTOEXEC.BAT (cat -A: ^M\$ is CR LF)"
tail -n 6 AUTOEXEC.BAT | cat -A
echo "== left in C:\\PKG"
ls -l --time-style='+%Y-%m-%d %H:%M' PKG
echo "== the root of C:"
ls -A

# Each sample folder lands in its own place of the installed tree. DOS names ignore case,
# and the installer makes its sub-directories in lower case, so look them up that way.
sample="$here/tools/sample-package"
check=0
for from in PBBS MENUS MENUDATA DATA; do
  to=PELOXBBS
  if [ "$from" != PBBS ]; then
    to=$(find PELOXBBS -mindepth 1 -maxdepth 1 -type d -iname "$from" -print -quit 2>/dev/null || true)
    [ -n "$to" ] || to="PELOXBBS/$from"
  fi
  for f in "$sample/$from"/*; do
    name=$(basename "$f")
    cmp -s "$f" "$to/$name" || { echo "C:\\${to//\//\\}\\$name is missing or differs from the sample"; check=1; }
  done
done
[ $check -eq 0 ] && echo "Every installed file is identical to its sample."
[ $status -eq 0 ] && [ $check -eq 0 ]
