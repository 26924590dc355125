#!/usr/bin/env python3
"""Where a program's guest instructions go, by symbol: bench/insn_count.c's
block counts under qemu-user, shared out among the symbols of the program
(and of the libraries, as "other"), for any architecture insns.sh knows.

  python3 bench/insn_profile.py ARCH CPU PROGRAM < INPUT [--blocks N]

prints, for each symbol, its instructions a byte of input and its share,
then with --blocks the N busiest blocks (address within the program, its
symbol, instructions a run and runs), to read beside objdump -d.  ARCH and
CPU are as in bench/insns.sh; the program runs with the cross compiler's
root as its library path.  The plugin is built as insns.sh builds it."""
import argparse
import bisect
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(HERE)


def setting(arch, name):
    with open(os.path.join(SRC, "cmake", arch + ".cmake")) as f:
        for line in f:
            m = re.match(r"set\(%s (.*)\)$" % name, line.strip())
            if m:
                return m.group(1)
    raise SystemExit("no %s in cmake/%s.cmake" % (name, arch))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("arch")
    ap.add_argument("cpu")
    ap.add_argument("program")
    ap.add_argument("--blocks", type=int, default=0)
    a = ap.parse_args()
    if a.arch == "x86_64":
        triple, qemu, root = "x86_64-linux-gnu", "qemu-x86_64", "/"
    else:
        triple, qemu = setting(a.arch, "CROSS_TRIPLE"), setting(a.arch, "CROSS_QEMU")
        root = os.environ.get("ROOT_" + a.arch, "/usr/" + triple)  # as in insns.sh
    cache = os.path.join(SRC, "build", "insns-cache")
    os.makedirs(cache, exist_ok=True)
    plugin = os.path.join(cache, "insn_count.so")
    source = os.path.join(HERE, "insn_count.c")
    if not os.path.exists(plugin) or os.path.getmtime(source) > os.path.getmtime(plugin):
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", plugin, source], check=True)
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "input")
        with open(data, "wb") as f:
            f.write(sys.stdin.buffer.read())
        total, blocks, log = (os.path.join(tmp, n) for n in ("total", "blocks", "log"))
        env = dict(os.environ, QEMU_SET_ENV="LD_LIBRARY_PATH=%s/lib" % root)
        with open(data, "rb") as stdin:
            subprocess.run([qemu, "-plugin", "%s,out=%s,blocks=%s" % (plugin, total, blocks), "-d", "page", "-D", log,
                            "-cpu", a.cpu, "-L", root, a.program], stdin=stdin, stdout=subprocess.DEVNULL,
                           env=env, check=True)
        size = os.path.getsize(data)
        with open(log) as f:
            # Where qemu put the program's code: its load bias (for a PIE)
            # plus the address of its first executable segment.
            base = int(re.search(r"start_code\s+0x([0-9a-f]+)", f.read()).group(1), 16)
        for line in subprocess.run(["readelf", "-lW", a.program], capture_output=True, text=True,
                                   check=True).stdout.splitlines():
            fields = line.split()
            if fields[:1] == ["LOAD"] and "E" in fields[6:-1]:
                base -= int(fields[2], 16)
                break
        nm = triple + "-nm" if a.arch != "x86_64" else "nm"
        syms = []
        for line in subprocess.run([nm, "-C", "--defined-only", a.program], capture_output=True, text=True,
                                   check=True).stdout.splitlines():
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[1] in "tTwW":
                syms.append((int(parts[0], 16), parts[2]))
        syms.sort()
        starts = [s[0] for s in syms]
        end = os.path.getsize(a.program)
        by_sym, rows, all_insns = {}, [], 0
        with open(blocks) as f:
            for line in f:
                vaddr, insns, runs = line.split()
                at, insns, runs = int(vaddr, 16) - base, int(insns), int(runs)
                all_insns += insns * runs
                k = bisect.bisect_right(starts, at) - 1
                name = syms[k][1] if 0 <= at < end and k >= 0 else "other (libraries, loader)"
                by_sym[name] = by_sym.get(name, 0) + insns * runs
                rows.append((insns * runs, at, name, insns, runs))
    print("%d instructions, %d bytes: %.4f a byte" % (all_insns, size, all_insns / max(size, 1)))
    for name, n in sorted(by_sym.items(), key=lambda kv: -kv[1]):
        if n * 1000 < all_insns:
            break
        print("%8.4f %5.1f%%  %s" % (n / max(size, 1), 100.0 * n / all_insns, name[:100]))
    if a.blocks:
        print("\nbusiest blocks: address, symbol, instructions a run, runs")
        for n, at, name, insns, runs in sorted(rows, reverse=True)[: a.blocks]:
            print("%8x %-40s %4d %10d  (%.4f a byte)" % (at, name[:40], insns, runs, n / max(size, 1)))


if __name__ == "__main__":
    main()
