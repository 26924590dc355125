#!/bin/sh
# Checks `cmake --install` and the uninstall target in a build folder and
# destinations of its own, in a temporary folder (never the user's build
# or installs), as root or not: the removal takes away every install of
# the build, to each destination, one installed to twice included; it
# copes with any byte in a path; it deletes no folder that holds
# anything, nothing reached through a link that stands in place of a
# folder the install made, and nothing outside a record's destination,
# whatever the record says; and it names and keeps a changed file.  The
# model: after the removal, each destination's tree is as it was before
# the installs, with what the user put there since.
#   sh tests/check_uninstall.sh
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
build=$tmp/build
cmake -S "$src" -B "$build" -DBUILD_TESTING=OFF -DENCIPHER_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$tmp/usr/local" >/dev/null
cmake --build "$build" -j2 --target encipher encipher2 compressed_docs >/dev/null
failed=0
: > "$tmp/before"
: > "$tmp/diff"
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
listing() { (cd "$1" && find . | LC_ALL=C sort); }
uninstall() { cmake --build "$build" --target uninstall > "$tmp/removed" 2>&1; }
nothing_left() { uninstall && grep -q "Nothing to remove" "$tmp/removed"; }

# What the record holds is what CMake installed: every file, once.
cmake --install "$build" > /dev/null
sed -n -e 's/^file [^ ]* //p' -e 's/^link [^ ]* //p' "$build/install_record.txt" | LC_ALL=C sort > "$tmp/recorded"
LC_ALL=C sort "$build/install_manifest.txt" | diff - "$tmp/recorded" || fail "the record is not what CMake installed"
uninstall || fail "the removal failed"
[ ! -e "$tmp/usr" ] || fail "the removal left $(find "$tmp/usr")"

# Sequences of installs, then one removal, which takes them all away:
# `default` is `cmake --install`, `destdir=D` the same under DESTDIR
# (`reldestdir=D` from the build folder), `prefix=P` the same with
# --prefix, and `slash=D` DESTDIR=D with the prefix `/` (@ stands for the
# temporary folder).
while read -r steps; do
  listing "$tmp" > "$tmp/before"
  for step in $steps; do
    arg=$(echo "$step" | sed "s|@|$tmp|g")
    case $arg in
      default) cmake --install "$build" ;;
      destdir=*) DESTDIR=${arg#destdir=} cmake --install "$build" ;;
      reldestdir=*) (cd "$build" && DESTDIR=${arg#reldestdir=} cmake --install .) ;;
      prefix=*) cmake --install "$build" --prefix "${arg#prefix=}" ;;
      slash=*) DESTDIR=${arg#slash=} cmake --install "$build" --prefix / ;;
    esac >/dev/null
  done
  uninstall || fail "$steps: the removal failed: $(cat "$tmp/removed")"
  listing "$tmp" | diff "$tmp/before" - > "$tmp/diff" || fail "$steps: after the removal: $(cat "$tmp/diff")"
  nothing_left || fail "$steps: a second removal found something"
done <<'EOF'
default destdir=@/stage
default prefix=@/opt/enc
prefix=@/opt/enc prefix=@/opt/enc
default destdir=@/stage default destdir=@/stage prefix=@/opt
destdir=@/stage prefix=@/stage@/usr/local
prefix=@/opt prefix=@/opt/enc
slash=@/stage slash=@/stage/
reldestdir=../stage destdir=@/build/../stage destdir=@/build/./../stage/
EOF

# Destinations whose names hold bytes that a CMake list, a glob, a line
# or a shell would take for something else (each line is a printf
# format).  Each is installed to as DESTDIR and then as a prefix, where
# the user puts a file; the removal takes away the rest.
while IFS= read -r format; do
  name=$(printf "$format")
  DESTDIR="$tmp/d$name" cmake --install "$build" >/dev/null || { fail "install under DESTDIR $format failed"; continue; }
  cmake --install "$build" --prefix "$tmp/$name" >/dev/null || { fail "install to $format failed"; continue; }
  mkdir "$tmp/$name/data"
  echo mine > "$tmp/$name/data/notes"
  uninstall || fail "$format: the removal failed: $(cat "$tmp/removed")"
  [ -f "$tmp/$name/data/notes" ] || fail "$format: the removal deleted the user's file"
  [ "$(listing "$tmp/$name")" = "$(printf '.\n./data\n./data/notes')" ] || fail "$format: the prefix holds $(listing "$tmp/$name")"
  [ ! -e "$tmp/d$name" ] || fail "$format: the removal left $(find "$tmp/d$name")"
  nothing_left || fail "$format: a second removal found something"
  rm -rf "${tmp:?}/$name" "$tmp/d$name"
done <<'EOF'
x[1]
x*y?z
caf\303\251
raw\377\200
two\nlines
semi;colon
space dollar$HOME quote" hash# per%%41cent
tab\there [=[bracket]=]
EOF

# A destination that CMake's own install cannot take (it reads a
# backslash as `/`), or that the record could not describe (a `..` after
# a link leads elsewhere than the path says, and one after a missing
# folder makes that folder; --prefix is made plain by CMake, DESTDIR is
# not): the install fails before it puts anything in place.
ln -s build "$tmp/link"
while read -r how name; do
  before=$(listing "$tmp")
  case $how in
    prefix) cmake --install "$build" --prefix "$tmp/$name" ;;
    destdir) DESTDIR="$tmp/$name" cmake --install "$build" ;;
  esac >/dev/null 2>&1 && fail "the install with $how $name succeeded"
  [ "$(listing "$tmp")" = "$before" ] || fail "the install with $how $name left something in place"
done <<'EOF'
prefix back\slash
destdir back\slash
destdir dot/../dot
destdir link/../dot
EOF
rm "$tmp/link"

# A record whose line names a file outside its destination (a copy of
# the program, so that the checksum matches): the removal leaves it.
while read -r outside; do
  DESTDIR=$tmp/dest cmake --install "$build" --prefix /opt/enc >/dev/null
  cp "$build/encipher" "$tmp/victim.txt"
  path=$(echo "$outside" | sed "s|@|$tmp|g")
  sed "s|^\(file [^ ]* \).*/bin/encipher$|\1$path|" "$build/install_record.txt" > "$tmp/record"
  mv "$tmp/record" "$build/install_record.txt"
  grep -q "victim" "$build/install_record.txt" || { fail "$outside: not put in the record"; continue; }
  uninstall || :
  [ -f "$tmp/victim.txt" ] || fail "the removal deleted $outside"
  rm -rf "$tmp/dest" "$tmp/victim.txt" "$build/install_record.txt"
done <<'EOF'
@/dest/opt/enc/../../../victim.txt
@/dest/opt/enc/bin/./../../../../victim.txt
@/dest//opt/enc/bin/../../../..//victim.txt
@/dest/opt/enc/%2E%2E/%2E%2E/%2E%2E/victim.txt
@/victim.txt
@/dest/../victim.txt
EOF

# A file changed since the install is named and kept, with its folders;
# so is a FIFO put in place of one, which the removal must not wait on.
cmake --install "$build" --prefix "$tmp/kept" >/dev/null
echo changed >> "$tmp/kept/share/doc/encipher/README.md"
rm "$tmp/kept/bin/encipher2"
mkfifo "$tmp/kept/bin/encipher2"
timeout 120 cmake --build "$build" --target uninstall > "$tmp/removed" 2>&1 || fail "the removal failed or hung: $(cat "$tmp/removed")"
for path in share/doc/encipher/README.md bin/encipher2; do
  grep -q "Kept, changed since the install: $tmp/kept/$path" "$tmp/removed" || fail "the changed $path was not named"
done
[ "$(listing "$tmp/kept")" = "$(printf '.\n./bin\n./bin/encipher2\n./share\n./share/doc\n./share/doc/encipher\n./share/doc/encipher/README.md')" ] ||
  fail "the removal left $(listing "$tmp/kept")"

# A link put in place of a folder that the install made (FOLDER, below
# the prefix), to a folder that holds the same files (the build folder
# itself, or the install's own folder moved aside): the removal does not
# go through it.  (The build folder comes last: a removal that goes
# through it leaves nothing to install.)
while read -r folder victim; do
  prefix=$tmp/linked/enc
  cmake --install "$build" --prefix "$prefix" >/dev/null
  at=$prefix/$folder
  [ "$folder" != . ] || at=$prefix
  if [ "$victim" = build ]; then
    victim=$build
    rm -r "$at"
  else
    victim=$tmp/victim
    mv "$at" "$victim"
  fi
  ln -s "$victim" "$at"
  before=$(listing "$victim")
  uninstall || fail "link at $folder: the removal failed: $(cat "$tmp/removed")"
  if [ "$victim" = "$build" ]; then
    [ -f "$build/encipher" ] && [ -f "$build/encipher2" ] || fail "link at $folder: the removal deleted the build's programs"
  else
    [ "$(listing "$victim")" = "$before" ] || fail "link at $folder: the removal went through it"
  fi
  rm -rf "$tmp/linked" "$tmp/victim" "$build/install_record.txt"
done <<'EOF'
bin moved
share moved
share/doc/encipher moved
share/man/man1 moved
. moved
bin build
EOF

[ "$failed" = 0 ] || { echo "$failed check(s) failed"; exit 1; }
echo "uninstall: every install removed, nothing else touched"
