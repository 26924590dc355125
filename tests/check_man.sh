#!/bin/sh
# The manual pages pass mandoc's lint and, where man-db is installed,
# man's own warnings, and say what the program does.  Exit 77 (skipped)
# where mandoc is not installed.
set -u
dir=$1
command -v mandoc >/dev/null 2>&1 || { echo "mandoc is not installed"; exit 77; }
status=0
for page in "$dir"/encipher.1; do
  out=$(cd "$dir" && mandoc -Tlint -Wwarning "$(basename "$page")" 2>&1) || status=1
  [ -z "$out" ] || { echo "$out"; status=1; }
done
if command -v man >/dev/null 2>&1; then
  out=$(MANWIDTH=80 man --warnings -l "$dir/encipher.1" 2>&1 >/dev/null)
  [ -z "$out" ] || { echo "$out"; status=1; }
fi
# (mandoc's text marks bold and underline by overstriking.)
text=$(mandoc -Tascii -Owidth=80 "$dir/encipher.1" | sed 's/.\x08//g')
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  echo "$text" | grep -q "^$section" || { echo "no $section section"; status=1; }
done
exit $status
