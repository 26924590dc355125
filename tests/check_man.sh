#!/bin/sh
# The manual pages pass mandoc's lint and man's own warnings, and say what
# the program does.  Exit 77 (skipped) where mandoc or man is not installed.
set -u
dir=$1
command -v mandoc >/dev/null 2>&1 || { echo "mandoc is not installed"; exit 77; }
status=0
for page in "$dir"/encipher.1; do
  out=$(cd "$dir" && mandoc -Tlint -Wwarning "$(basename "$page")" 2>&1) || status=1
  [ -z "$out" ] || { echo "$out"; status=1; }
done
# man's own checks need man-db, which only reading the page needs: without
# it, a page that passes mandoc's lint is shown as skipped.
if ! command -v man >/dev/null 2>&1; then
  [ $status -eq 0 ] || exit $status
  echo "man is not installed (Debian package man-db): its checks are skipped"
  exit 77
fi
out=$(MANWIDTH=80 man --warnings -l "$dir/encipher.1" 2>&1 >/dev/null)
[ -z "$out" ] || { echo "$out"; status=1; }
text=$(MANWIDTH=80 man -l "$dir/encipher.1" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  echo "$text" | grep -q "^$section" || { echo "no $section section"; status=1; }
done
exit $status
