#!/usr/bin/env bash
# What `make install` puts in place: cmake --install of a build into a temporary DESTDIR under
# a prefix must give exactly the two programs in bin/, their manual pages, and the installer
# and the interpreter in libexec/vyx/ (an "install" in bin/ would shadow install(1)), each
# program runnable from there.
# Usage: check_install_layout.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
destdir=$(mktemp -d)
trap 'rm -rf "$destdir"' EXIT
prefix=/opt/vyx-test

DESTDIR="$destdir" cmake --install "$build" --prefix "$prefix" >/dev/null

expected="f $prefix/bin/vyxa 755
f $prefix/bin/vyxo 755
f $prefix/libexec/vyx/command 755
f $prefix/libexec/vyx/install 755
f $prefix/share/man/man1/vyxa.1 644
f $prefix/share/man/man1/vyxo.1 644"
actual=$(cd "$destdir" && find . ! -type d -printf '%y /%P %m\n' | sort)
if [ "$actual" != "$expected" ]; then
  echo "installed files differ from what make install must put in place"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi

root=$destdir$prefix
for page in vyxo vyxa; do
  cmp "$source/man/$page.1" "$root/share/man/man1/$page.1"
done
# Each installed program answers from where it lies.
answers() {  # answers PROGRAM ARGUMENT EXPECTED: the output holds EXPECTED
  local out
  out=$("$1" "$2") || { echo "$1 $2 failed"; exit 1; }
  [[ $out == *"$3"* ]] || { echo "$1 $2 said: $out"; exit 1; }
}
answers "$root/bin/vyxa" --version "vyxa "
answers "$root/bin/vyxo" --version "VYX archive extractor"
answers "$root/libexec/vyx/install" --version "INSTALL"
answers "$root/libexec/vyx/command" --help "COMSPEC"
echo "installed: $(echo "$actual" | wc -l) files"
