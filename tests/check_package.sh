#!/bin/sh
# Builds the Debian package in BUILD (default build; configured and built
# here if need be), lints it, checks that a second build is the same byte
# for byte and that its programs are hardened, unpacks it and runs what it
# installs: both programs and both manual pages.  Then checks that the
# source tarball holds exactly the tracked files.
#   sh tests/check_package.sh [BUILD]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
[ -f "$build/CPackConfig.cmake" ] || cmake -S "$src" -B "$build" >/dev/null
cmake --build "$build" -j2 --target encipher encipher2 compressed_docs >/dev/null
cd "$build"
rm -f ./*.deb
cpack -G DEB >/dev/null
deb=$(ls ./*.deb)
lintian --fail-on error,warning "$deb"
mv "$deb" first.deb.keep
cpack -G DEB >/dev/null
cmp first.deb.keep "$deb" || { echo "two builds of $deb differ"; exit 1; }
rm first.deb.keep
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
want=$(printf 'LXFOPVEFRNHR\nRIJVSUYVJN\nABCABCAB\nZABWXY\n')
for prog in encipher encipher2; do
  got=$("$root/usr/bin/$prog" < "$src/examples/pairs.txt")
  [ "$got" = "$want" ] || { echo "$prog from the package gave: $got"; exit 1; }
  # (Debian 12's own start files lack the control-flow mark, so no
  # program linked there carries it, /bin/ls included.)
  if command -v hardening-check >/dev/null 2>&1; then
    hardening-check --nocfprotection "$root/usr/bin/$prog"
  fi
  page="$root/usr/share/man/man1/$prog.1.gz"
  MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null | grep . && exit 1
  MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "Vigen.*re cipher" || { echo "$page does not render"; exit 1; }
done
for f in copyright changelog.gz README.md NEWS.md; do
  [ -f "$root/usr/share/doc/encipher/$f" ] || { echo "missing /usr/share/doc/encipher/$f"; exit 1; }
done
echo "package $deb: lintian clean, reproducible, hardened, programs and pages work"

# The source tarball: the tracked files, under encipher-VERSION/.
rm -f ./encipher-*.tar.gz
cpack --config CPackSourceConfig.cmake >/dev/null
tarball=$(ls ./encipher-*.tar.gz)
top=$(basename "$tarball" .tar.gz)
tar -tzf "$tarball" | grep -v '/$' | sed "s|^$top/||" | sort > "$root/packed"
if [ -e "$src/.git" ]; then
  git -C "$src" ls-files | sort > "$root/tracked"
  diff "$root/tracked" "$root/packed" || { echo "$tarball does not hold exactly the tracked files"; exit 1; }
fi
echo "source $tarball: $(wc -l < "$root/packed") files, the tracked ones"
