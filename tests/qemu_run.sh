# shellcheck shell=sh disable=SC2034,SC2154
# Sourced by tests/cross.sh and tests/fuzz.sh, with src set to the source
# folder.  qemu_run ARCH CPU sets triple to the cross compiler's triple
# and run to the command that runs a build for ARCH under qemu-user as
# processor CPU, both read from the toolchain file's set(CROSS_TRIPLE ...)
# and set(CROSS_QEMU ...).  The libraries come from the cross compiler's
# root, /usr/TRIPLE, unless Debian's multiarch C library for ARCH is
# installed (libc6:ARCH, which the clang cross builds pull in): then from
# /, since the cross root's loader would take the multiarch libc.so.6 in
# place of its own, and on ppc64el that mismatch aborts every program.
qemu_run() {
  toolchain="$src/cmake/$1.cmake"
  triple=$(sed -n 's/^set(CROSS_TRIPLE \(.*\))$/\1/p' "$toolchain")
  qemu=$(sed -n 's/^set(CROSS_QEMU \(.*\))$/\1/p' "$toolchain")
  root=/usr/$triple
  [ -e "/lib/$triple/libc.so.6" ] && root=/
  run="$qemu -cpu $2 -L $root"
}
