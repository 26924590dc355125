#!/usr/bin/env python3
"""The pair walk of one kernel under llvm-mca's model of a processor's
pipeline, for machines this one is not and counters it does not have.

Usage: bench/mca.py KERNEL [CPU...]

The program is compiled to assembly with ENCIPHER_MCA, which marks three
loop bodies in the source: "masks", the whitespace and zero bytes of one
64-byte chunk of the boundary finder, "edges", the places of that chunk's
word edges (a chunk inside a long word has none, and skips it), and
"pairs", one short pair.  Each is taken from the kernel's whole_pairs
function along its shortest path from the mark at its start to the one at
its end: the common case, where the rare work (a chunk with a zero byte,
a byte of more than four word edges, a fourth step for a long text) is
skipped.  (For the portable kernel, "masks" is then a chunk of letters
alone, which one test skips: the figure is a floor.)  llvm-mca runs that path over and over and the table gives, for
each region and processor, the modelled cycles a turn, the block's
reciprocal throughput (the least its ports allow) and the busiest
resources in cycles a turn.

KERNEL: vbmi2, avx512, avx2, sse41 or portable (x86-64, with g++), or neon
or portable-aarch64 (with aarch64-linux-gnu-g++, Debian
g++-aarch64-linux-gnu).  The processors default to those that run the
kernel among znver4, skylake, haswell and nehalem (which llvm-mca models
with Sandy Bridge's tables), or cortex-a72, neoverse-n1 (modelled by
llvm-mca 16 with Cortex-A57's) and neoverse-n2.  OPT sets the optimization (default -O3, as the Release build
has it; -O2 as a distribution builds).  llvm-mca is Debian's llvm-16 where
it is installed (the first to know znver4), else llvm-14's, with znver3 in
place of znver4.
"""
import heapq
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "src", "vigenere.cpp")
X86 = ("g++", "x86_64")
ARM = ("aarch64-linux-gnu-g++", "aarch64")
KERNELS = {  # name: (compiler, triple, function, processors)
    "vbmi2": X86 + ("whole_pairs_vbmi2", ["znver4", "icelake-server"]),
    "avx512": X86 + ("whole_pairs_avx512", ["znver4", "skylake-avx512"]),
    "avx2": X86 + ("whole_pairs_avx2", ["znver4", "skylake", "haswell"]),
    "sse41": X86 + ("whole_pairs_sse41", ["znver4", "skylake", "haswell", "nehalem"]),
    "portable": X86 + ("whole_pairs_portable", ["znver4", "skylake", "haswell", "nehalem"]),
    "neon": ARM + ("whole_pairs_neon", ["cortex-a72", "neoverse-n1", "neoverse-n2"]),
    "portable-aarch64": ARM + ("whole_pairs_portable", ["cortex-a72", "neoverse-n1", "neoverse-n2"]),
}
LABEL = re.compile(r"^([.\w$]+):")
X86_JUMP = re.compile(r"^\s*(j[a-z]+)\s+(\.L\w+)\s*$")
ARM_JUMP = re.compile(r"^\s*(b|b\.\w+|cbn?z|tbn?z)\s+(?:.*,\s*)?(\.L\w+)\s*$")


def function_lines(asm, fn):
    """The assembly lines of the function whose symbol names fn."""
    out, inside = [], False
    for line in asm.splitlines():
        m = LABEL.match(line)
        if m and fn in m.group(1) and not m.group(1).startswith(".L"):
            inside = True
        elif inside and line.startswith("\t.size"):
            break
        elif inside:
            out.append(line)
    return out


def shortest_path(lines, region):
    """The instructions on the fewest-instruction path, following the
    function's jumps, from the region's first start mark to an end mark."""
    start = next(i for i, l in enumerate(lines) if "LLVM-MCA-BEGIN " + region in l)
    ends = {i for i, l in enumerate(lines) if "LLVM-MCA-END " + region in l}
    labels = {LABEL.match(l).group(1): i for i, l in enumerate(lines) if LABEL.match(l)}
    insn = [not (LABEL.match(l) or re.match(r"^\s*(\.|#|//|$)", l)) for l in lines]

    def successors(i):
        line = lines[i]
        if re.match(r"^\s*(ret|br)\b", line) or i + 1 == len(lines):
            return []
        m = X86_JUMP.match(line) or ARM_JUMP.match(line)
        if not m:
            return [i + 1]
        to = [labels[m.group(2)]] if m.group(2) in labels else []
        return to if m.group(1) in ("jmp", "b") else [i + 1] + to

    # Dijkstra over lines, each instruction costing one.
    best, prev, queue, end = {start: 0}, {}, [(0, start)], None
    while queue:
        cost, i = heapq.heappop(queue)
        if i in ends:
            end = i
            break
        if cost > best[i]:
            continue
        for j in successors(i):
            c = cost + insn[i]
            if c < best.get(j, c + 1):
                best[j], prev[j] = c, i
                heapq.heappush(queue, (c, j))
    if end is None:
        sys.exit(f"mca.py: no path through the {region} region")
    path, i = [], end
    while i in prev:
        i = prev[i]
        path.append(i)
    return [lines[i] for i in reversed(path) if insn[i] and i != start]


def summary(report):
    """Cycles a turn, block throughput and the busiest resources."""
    iterations = int(re.search(r"^Iterations:\s+(\d+)", report, re.M).group(1))
    cycles = int(re.search(r"^Total Cycles:\s+(\d+)", report, re.M).group(1))
    rthroughput = re.search(r"^Block RThroughput:\s+([\d.]+)", report, re.M).group(1)
    names = dict(re.findall(r"^(\[[\d.]+\])\s+-\s+(\S+)", report, re.M))
    table = report.split("Resource pressure per iteration:\n", 1)[1].splitlines()
    load = [(float(v), f"{names.get(n, '')}{n}") for n, v in zip(table[0].split(), table[1].split()) if v != "-"]
    busiest = ", ".join(f"{n} {v:.2f}" for v, n in sorted(load, reverse=True)[:3])
    return f"{cycles / iterations:.2f} | {rthroughput} | {busiest}"


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in KERNELS:
        sys.exit(__doc__)
    compiler, triple, fn, cpus = KERNELS[sys.argv[1]]
    cpus = sys.argv[2:] or cpus
    mca = shutil.which("llvm-mca-16") or "llvm-mca"
    known = subprocess.run([mca, f"-mtriple={triple}", "-mcpu=help"], capture_output=True, text=True)
    if "znver4" not in known.stdout + known.stderr:
        cpus = ["znver3" if c == "znver4" else c for c in cpus]
    opt = os.environ.get("OPT", "-O3")
    with tempfile.TemporaryDirectory() as tmp:
        asm = os.path.join(tmp, "all.s")
        subprocess.run([compiler, "-std=c++17", *opt.split(), "-DNDEBUG", "-DENCIPHER_MCA",
                        "-fno-asynchronous-unwind-tables", "-S", "-o", asm, SOURCE], check=True)
        lines = function_lines(open(asm).read(), fn)
        version = subprocess.run([mca, "--version"], capture_output=True, text=True).stdout
        print(f"{sys.argv[1]}: {compiler} {opt}, llvm-mca {re.search(r'version ([0-9.]+)', version).group(1)}")
        print()
        print("| region | cpu | instructions | cycles / turn | RThroughput | busiest resources (cycles / turn) |")
        print("|---|---|---:|---:|---:|---|")
        for region in ("masks", "edges", "pairs"):
            path = shortest_path(lines, region)
            block = os.path.join(tmp, region + ".s")
            with open(block, "w") as f:
                f.write("\n".join(path) + "\n")
            for cpu in cpus:
                out = subprocess.run([mca, f"-mtriple={triple}", f"-mcpu={cpu}", "-iterations=200", block],
                                     capture_output=True, text=True, check=True)
                print(f"| {region} | {cpu} | {len(path)} | {summary(out.stdout)} |")


if __name__ == "__main__":
    main()
