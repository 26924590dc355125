#!/bin/sh
# Runs a command as root in a minimal Debian system of another release, on
# a clean copy of the source tree, as a new user of that release would:
#   sh tests/debian_root.sh RELEASE [--packages "PKG..."]... -- COMMAND [ARG...]
# for instance
#   sh tests/debian_root.sh trixie --packages "g++-riscv64-linux-gnu qemu-user" -- sh tests/riscv64_rvv.sh
# The first run makes the root with `debootstrap --variant=minbase RELEASE`
# and keeps it in $DEBIAN_ROOT_CACHE/RELEASE/root (default
# /var/cache/encipher-ci); each later run only brings it up to date
# (apt-get update and upgrade). Each command runs in a fresh copy of that
# root, removed after it, so that no command sees what another installed:
# --packages are installed into the copy (from the downloads kept in
# $DEBIAN_ROOT_CACHE/RELEASE/debs, as is whatever the command installs),
# the tracked files of this tree, with their uncommitted changes, are in
# /src, and the command runs there with CI=true (compiler warnings are
# errors), DEBIAN_FRONTEND=noninteractive and apt-get answering yes by
# itself, so a document's `apt-get install` line runs as written. The
# script exits with the command's status. It needs root, debootstrap and
# git; runs of one release wait for each other. debootstrap and the apt
# steps before the command are stopped after $DEBIAN_ROOT_TIMEOUT seconds
# (default 900), so that a mirror in trouble fails the run instead of
# hanging it; $DEBIAN_ROOT_MIRROR (default http://deb.debian.org/debian)
# is where a new root's packages come from.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
me=debian_root.sh
usage() {
  echo "usage: sh tests/debian_root.sh RELEASE [--packages \"PKG...\"]... -- COMMAND [ARG...]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
release=$1
shift
case $release in
'' | -* | */* | .*) usage ;;
esac
packages=
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case $1 in
  --packages)
    [ $# -ge 2 ] || usage
    packages="$packages $2"
    shift 2
    ;;
  *) usage ;;
  esac
done
[ $# -ge 2 ] || usage
shift
[ "$(id -u)" = 0 ] || {
  echo "$me: debootstrap and chroot need root" >&2
  exit 1
}
command -v debootstrap >/dev/null || {
  echo "$me: no debootstrap: apt-get install debootstrap" >&2
  exit 1
}
limit=${DEBIAN_ROOT_TIMEOUT:-900}
mirror=${DEBIAN_ROOT_MIRROR:-http://deb.debian.org/debian}
mkdir -p "${DEBIAN_ROOT_CACHE:-/var/cache/encipher-ci}/$release/debs"
# The real path, as /proc/mounts names the mount points under it.
cache=$(cd "${DEBIAN_ROOT_CACHE:-/var/cache/encipher-ci}/$release" && pwd -P)
base=$cache/root
run=$cache/run
log=$cache/log.txt

# Deepest first, so that each mount point is free when its turn comes; a
# process the command left behind would keep one busy, hence the lazy
# unmount after a refusal.
unmount_under() {
  awk -v dir="$1/" 'index($2, dir) == 1 { print $2 }' /proc/mounts | sort -r | while read -r point; do
    umount "$point" 2>/dev/null || umount -l "$point"
  done
}

mount_in() {
  mount -t proc proc "$1/proc"
  mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts "$1/dev/pts"
  mount --bind "$cache/debs" "$1/var/cache/apt/archives"
  cp -L /etc/resolv.conf "$1/etc/resolv.conf"
}

# The environment of a root shell there, and nothing of this one's.
clean_env="PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive"

# Runs one step before the command, bounded, its output in the log; on
# failure says which step failed and shows the log's end.  timeout runs it
# in a process group of its own, which an interrupt at the terminal does
# not reach, and the shell would wait for a command in the foreground
# before its trap: in the background, wait gives way to the trap at once,
# and the trap stops the step through timeout.
bounded=
step() {
  what=$1
  shift
  status=0
  timeout -k 30 "$limit" "$@" >"$log" 2>&1 &
  bounded=$!
  wait "$bounded" || status=$?
  bounded=
  [ "$status" = 0 ] && return 0
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    echo "$me: $what: stopped after $limit s (is $mirror in trouble?); the end of its output:" >&2
  else
    echo "$me: $what: failed with status $status; the end of its output:" >&2
  fi
  tail -n 20 "$log" | sed 's/^/  /' >&2
  exit 1
}

# Unmounting first and staying on one file system, so that removing a root
# never reaches into the host's /proc or the kept downloads.
cleanup() {
  if [ -n "$bounded" ]; then
    kill "$bounded" 2>/dev/null || :
    wait "$bounded" || :
  fi
  unmount_under "$cache"
  rm -rf --one-file-system "$cache/root.new" "$run"
}
trap 'status=$?; cleanup; exit $status' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The lock is not handed to the command, so that nothing it leaves running
# holds up the next run.
exec 9>"$cache/lock"
flock 9
# What an interrupted run may have left.
cleanup

if [ ! -d "$base" ]; then
  echo "$me: making a minimal Debian $release root with debootstrap, kept in $base" >&2
  step "debootstrap --variant=minbase $release from $mirror" debootstrap --variant=minbase "$release" "$cache/root.new" "$mirror"
  # Its downloads are in the root's own archive, which the runs do not use.
  rm -f "$cache/root.new"/var/cache/apt/archives/*.deb
  mv "$cache/root.new" "$base"
fi

# A fresh debootstrap would bring today's packages, so the kept root is
# brought up to them; an upgrade cut short is finished first.
mount_in "$base"
# shellcheck disable=SC2086 # the environment's words
step "apt-get update in the $release root" chroot "$base" env -i $clean_env apt-get update -q
# shellcheck disable=SC2086
step "upgrading the $release root" chroot "$base" env -i $clean_env sh -c \
  'dpkg --configure -a && apt-get -y -q -o Dpkg::Options::=--force-confold dist-upgrade && apt-get -q autoclean'
unmount_under "$base"

cp -a "$base" "$run"
mount_in "$run"
echo 'APT::Get::Assume-Yes "true";' >"$run/etc/apt/apt.conf.d/90assume-yes"
if [ -n "$packages" ]; then
  # shellcheck disable=SC2086 # the environment's and the packages' words
  step "installing$packages in the $release root" chroot "$run" env -i $clean_env \
    apt-get install -q --no-install-recommends $packages
fi

# The tracked files as they are in the work tree, changes not yet committed
# included (stash create makes a commit of them and touches nothing else).
mkdir "$run/src"
tree=$(git -C "$src" -c user.name="$me" -c user.email=none stash create)
git -C "$src" archive "${tree:-HEAD}" | tar -x -C "$run/src"

echo "$me: running $1 in the $release root (Debian $(cat "$run/etc/debian_version")), in $run" >&2
status=0
# shellcheck disable=SC2086
chroot "$run" env -i $clean_env CI=true sh -c 'cd /src && exec "$@"' sh "$@" 9>&- || status=$?
exit $status
