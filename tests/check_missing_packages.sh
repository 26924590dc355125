#!/bin/sh
# With nothing they need on PATH, tests/lint.sh, tests/cross.sh and cpack's
# check (cmake/CPackProjectConfig.cmake) each stop with status 1 and one
# apt-get line that installs every missing package, not only the first.
#   sh tests/check_missing_packages.sh CMAKE
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
cmake=$1
bare=$(mktemp -d)
trap 'rm -rf "$bare"' EXIT
# Only what the scripts run before they look for the rest.
for tool in sh dirname sed grep cut sort; do
  ln -s "$(command -v $tool)" "$bare/$tool"
done
status=0

# NAME WANT COMMAND...: COMMAND must exit 1 and say WANT, its lines joined.
expect() {
  name=$1 want=$2
  shift 2
  rc=0
  out=$(env -i PATH="$bare" SOURCE_DATE_EPOCH=0 "$@" 2>&1) || rc=$?
  said=$(printf '%s\n' "$out" | tr -s ' \n' '  ')
  case $rc:$said in
  1:*"$want"*) echo "ok   $name" ;;
  *)
    echo "FAIL $name: status $rc, not 1 with \"$want\":"
    printf '%s\n' "$out"
    status=1
    ;;
  esac
}

# The host may have the cross compilers' headers, which lint.sh looks for
# by folder, not on PATH: only the tools are sure to be missing.
expect lint.sh "sudo apt-get install clang-format clang-tidy" sh "$src/tests/lint.sh"
expect cross.sh "sudo apt-get install g++-aarch64-linux-gnu qemu-user file" sh "$src/tests/cross.sh" aarch64
expect cpack "sudo apt-get install file dpkg-dev" "$cmake" -DCPACK_GENERATOR=DEB -P "$src/cmake/CPackProjectConfig.cmake"
exit $status
