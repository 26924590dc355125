#!/bin/sh
# Builds the Debian package in a build folder, lints it, unpacks it and
# runs what it installs: both programs and both manual pages.
set -eu
build=$1
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$build"
rm -f ./*.deb
cpack -G DEB >/dev/null
deb=$(ls ./*.deb)
lintian --fail-on error,warning "$deb"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
want=$(printf 'LXFOPVEFRNHR\nRIJVSUYVJN\nABCABCAB\nZABWXY\n')
for prog in encipher encipher2; do
  got=$("$root/usr/bin/$prog" < "$src/examples/pairs.txt")
  [ "$got" = "$want" ] || { echo "$prog from the package gave: $got"; exit 1; }
  page="$root/usr/share/man/man1/$prog.1.gz"
  MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null | grep . && exit 1
  MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "Vigenere cipher" || { echo "$page does not render"; exit 1; }
done
for f in copyright changelog.gz README.md; do
  [ -f "$root/usr/share/doc/encipher/$f" ] || { echo "missing /usr/share/doc/encipher/$f"; exit 1; }
done
echo "package $deb: lintian clean, programs and pages work"
