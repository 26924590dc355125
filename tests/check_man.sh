#!/bin/sh
# The manual pages pass mandoc's lint and man's own warnings, and say what
# the program does, as each renders them.
#   sh tests/check_man.sh DIR [mandoc|man]
# mandoc: its lint and the sections of its rendering; man: man-db's
# warnings and the sections of its rendering (through groff, as a reader
# with man sees the page); neither: both.  A check whose tool is missing is
# not passed but skipped, saying so (exit 77); with both asked for, the one
# that can run still runs, and a fault in it fails.
set -u
dir=$1
which=${2:-mandoc man}
status=0
skipped=

# Text of the page as one renderer writes it, with the overstriking of bold
# and underline taken out, and the sections it must have.
sections() {
  text=$(printf '%s\n' "$2" | sed 's/.\x08//g')
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    echo "$text" | grep -q "^$section" || { echo "$1: no $section section"; status=1; }
  done
}

for check in $which; do
  case $check in
  mandoc)
    if ! command -v mandoc >/dev/null 2>&1; then
      echo "mandoc is not installed, so mandoc's lint of the page was not checked (Debian package mandoc: sudo apt-get install mandoc)"
      skipped=yes
      continue
    fi
    for page in "$dir"/encipher.1; do
      out=$(cd "$dir" && mandoc -Tlint -Wwarning "$(basename "$page")" 2>&1) || status=1
      [ -z "$out" ] || { echo "$out"; status=1; }
    done
    sections mandoc "$(mandoc -Tascii -Owidth=80 "$dir/encipher.1")"
    ;;
  man)
    if ! command -v man >/dev/null 2>&1; then
      echo "man is not installed, so the page as man renders it was not checked (Debian package man-db: sudo apt-get install man-db)"
      skipped=yes
      continue
    fi
    out=$(MANWIDTH=80 man --warnings -l "$dir/encipher.1" 2>&1 >/dev/null)
    [ -z "$out" ] || { echo "$out"; status=1; }
    sections man "$(MANWIDTH=80 man -l "$dir/encipher.1" 2>/dev/null)"
    ;;
  *)
    echo "usage: sh tests/check_man.sh DIR [mandoc|man]" >&2
    exit 2
    ;;
  esac
done
[ $status -ne 0 ] || [ -z "$skipped" ] || exit 77
exit $status
