#!/bin/sh
# Builds the Debian package in BUILD (default build; configured and built
# here if need be), lints it, checks that a second build is the same byte
# for byte and that its programs are hardened, unpacks it and runs what it
# installs: both programs and both manual pages.  Checks that the uninstall
# target removes what the installs put in place and nothing that cpack
# staged or packaged (the build's own record of installs is set aside and
# put back, so that none of the user's is touched).  Then checks that the source tarball holds
# exactly the tracked files, and that a package built from it, with no git
# at hand, is the same byte for byte as the one built here.
#   sh tests/check_package.sh [BUILD]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
[ -f "$build/CPackConfig.cmake" ] || cmake -S "$src" -B "$build" >/dev/null
cmake --build "$build" -j2 --target encipher encipher2 compressed_docs >/dev/null
cd "$build"
root=$(mktemp -d)
[ ! -e install_record.txt ] || mv install_record.txt "$root/record.user"
trap '[ ! -e "$root/record.user" ] || mv "$root/record.user" install_record.txt; rm -rf "$root"' EXIT
# Two installs, the last one under DESTDIR, before the package is made.
cmake --install . --prefix "$root/first" >/dev/null
DESTDIR=$root/dest cmake --install . >/dev/null
rm -f ./*.deb
cpack -G DEB >/dev/null
deb=$(ls ./*.deb)
lintian --fail-on error,warning "$deb"
[ -n "$(dpkg-deb --field "$deb" Depends)" ] || { echo "$deb has no Depends"; exit 1; }
mv "$deb" first.deb.keep
cpack -G DEB >/dev/null
cmp first.deb.keep "$deb" || { echo "two builds of $deb differ"; exit 1; }
rm first.deb.keep

# The uninstall removes both installs' files and the folders they made,
# which leaves nothing of $root/first and $root/dest, and nothing else:
# cpack's staging tree stays whole.
listing() { find _CPack_Packages/*/DEB/encipher-*/usr | sort; }
before=$(listing)
cmake --build . --target uninstall > "$root/removed"
for dest in first dest; do
  [ ! -e "$root/$dest" ] || { echo "the uninstall left $(find "$root/$dest")"; exit 1; }
done
[ "$(listing)" = "$before" ] || { echo "the uninstall touched cpack's staging tree"; exit 1; }
if sed -n 's|^-- Removing: ||p' "$root/removed" | grep -v -e "^$root/dest/" -e "^$root/dest$" -e "^$root/first/" -e "^$root/first$"; then
  echo "the uninstall removed the above, outside its installs"; exit 1
fi
cmake --build . --target uninstall | grep "Nothing to remove" >/dev/null || { echo "a second uninstall found something"; exit 1; }
echo "uninstall: both installs gone, the package's tree whole"

mkdir "$root/pkg"
dpkg-deb -x "$deb" "$root/pkg"
want=$(printf 'LXFOPVEFRNHR\nRIJVSUYVJN\nABCABCAB\nZABWXY\n')
for prog in encipher encipher2; do
  got=$("$root/pkg/usr/bin/$prog" < "$src/examples/pairs.txt")
  [ "$got" = "$want" ] || { echo "$prog from the package gave: $got"; exit 1; }
  # (Debian 12's own start files lack the control-flow mark, so no
  # program linked there carries it, /bin/ls included.)
  if command -v hardening-check >/dev/null 2>&1; then
    hardening-check --nocfprotection "$root/pkg/usr/bin/$prog"
  fi
  page="$root/pkg/usr/share/man/man1/$prog.1.gz"
  MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null | grep . && exit 1
  MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "Vigen.*re cipher" || { echo "$page does not render"; exit 1; }
done
for f in copyright changelog.gz README.md NEWS.md; do
  [ -f "$root/pkg/usr/share/doc/encipher/$f" ] || { echo "missing /usr/share/doc/encipher/$f"; exit 1; }
done
echo "package $deb: lintian clean, reproducible, hardened, programs and pages work"

# The source tarball: the tracked files, under encipher-VERSION/.
rm -f ./encipher-*.tar.gz
cpack --config CPackSourceConfig.cmake >/dev/null
tarball=$(ls ./encipher-*.tar.gz)
top=$(basename "$tarball" .tar.gz)
tar -tzf "$tarball" | grep -v '/$' | sed "s|^$top/||" | sort > "$root/packed"
if [ -e "$src/.git" ] && command -v git >/dev/null 2>&1; then
  git -C "$src" ls-files | sort > "$root/tracked"
  diff "$root/tracked" "$root/packed" || { echo "$tarball does not hold exactly the tracked files"; exit 1; }
fi
echo "source $tarball: $(wc -l < "$root/packed") files, the tracked ones"

# From the tarball, where there is no git: the same package, byte for byte.
tar -xzf "$tarball" -C "$root"
cache() { sed -n "s|^$1:[A-Z]*=||p" CMakeCache.txt; }
cmake -S "$root/$top" -B "$root/copy" -DBUILD_TESTING=OFF -DENCIPHER_BENCH=OFF \
  -DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" -DCMAKE_CXX_COMPILER="$(cache CMAKE_CXX_COMPILER)" \
  -DCMAKE_CXX_FLAGS="$(cache CMAKE_CXX_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(cache CMAKE_EXE_LINKER_FLAGS)" >/dev/null
cmake --build "$root/copy" -j2 --target encipher encipher2 >/dev/null
(cd "$root/copy" && cpack -G DEB >/dev/null)
cmp "$deb" "$root/copy/$(basename "$deb")" || { echo "the package built from $tarball, without git, differs"; exit 1; }
echo "package from $tarball without git: the same byte for byte"
