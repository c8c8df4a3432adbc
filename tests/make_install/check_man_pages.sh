#!/usr/bin/env bash
# The manual pages render with groff's man macros and every warning on, without one warning,
# and each opens with the NAME line that whatis and apropos read ("name \- what it does").
# Usage: check_man_pages.sh PAGE...
set -uo pipefail
command -v groff >/dev/null || { echo "groff is missing (make deps installs it)"; exit 1; }
status=0
for page in "$@"; do
  name=$(basename "$page" .1)
  warnings=$(groff -man -ww -Tutf8 "$page" 2>&1 >/dev/null) || { echo "$page: groff failed"; status=1; }
  if [ -n "$warnings" ]; then
    printf '%s:\n%s\n' "$page" "$warnings"
    status=1
  fi
  # The line after .SH NAME.
  whatis=$(sed -n '/^\.SH NAME$/{n;p;q}' "$page")
  case "$whatis" in
    "$name \\- "?*) ;;
    *) echo "$page: the NAME section's line is \"$whatis\", not \"$name \\- ...\""; status=1 ;;
  esac
done
exit $status
