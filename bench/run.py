#!/usr/bin/env python3
"""Times encipher as a whole process against yardsticks run in the same call.

Usage: bench/run.py [--build DIR] [--data DIR] [--rounds N] [--only WORKLOADS]
                    [--settings SETTINGS] [--program PATH] [--baseline PATH]
                    [--kernels] [--floors] [--plot FILE.svg]

With --baseline, another build (say, of the last release) runs in the same
rounds, and a last column gives the program's time over its time.  With
--kernels, each test build pinned to a kernel this processor runs is timed
too, file in and /dev/null out, and a second table gives their times over
cat's.  --floors adds to that table bench/floor.cpp for each width of
vector this processor runs: the least any kernel of that width must do
(read, find the whitespace, encipher, store), with nothing of the pairs.
--plot draws all the ratios into an SVG file (python3-matplotlib).

Workloads (made once, from fixed seeds, into the data folder):
  EMPTY  an empty file
  LONG   pairs of a 1,004-byte key and a 100,005-byte text, about 100 MB
  SHORT  pairs of 3-12 letter keys and 1-40 letter texts, one a line, 100 MB
  KEYED  pairs of a 1,004-letter key (one passphrase, turned round by a
         random amount each pair) and a 1-40 letter text, one a line, 100 MB
  HUGE   one 1,004-byte key and one text of 1 GB
Settings: file in and /dev/null out; file in and a pipe out; a pipe in and
/dev/null out.  Each round runs every command once, in an order that turns
from round to round; a ratio is taken within each round and the table shows
the median of those ratios, so a slow moment of the machine hits both sides.
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CAPS = bytes.maketrans(bytes(range(256)), bytes(65 + b % 26 for b in range(256)))


def capitals(rng, n):
    return rng.randbytes(n).translate(CAPS)


def make_long(path):
    rng = random.Random(1)
    with open(path, "wb") as f:
        size = 0
        while size < 100_000_000:
            pair = capitals(rng, 1004) + b" " + capitals(rng, 100005) + b"\n"
            f.write(pair)
            size += len(pair)
        f.write(b"0\n")


def make_short(path):
    rng = random.Random(2)
    pool = capitals(rng, 1 << 20)
    lines, size = [], 0
    while size < 100_000_000:
        k, t = rng.randint(3, 12), rng.randint(1, 40)
        a, b = rng.randrange(len(pool) - 12), rng.randrange(len(pool) - 40)
        line = pool[a:a + k] + b" " + pool[b:b + t] + b"\n"
        lines.append(line)
        size += len(line)
    lines.append(b"0\n")
    with open(path, "wb") as f:
        f.write(b"".join(lines))


def make_keyed(path):
    # Many short messages under one long passphrase: the same 1,004 letters
    # turned round by a random amount each pair.
    rng = random.Random(4)
    key = capitals(rng, 1004)
    pool = capitals(rng, 1 << 20)
    lines, size = [], 0
    while size < 100_000_000:
        r, t = rng.randrange(1004), rng.randint(1, 40)
        b = rng.randrange(len(pool) - 40)
        line = key[r:] + key[:r] + b" " + pool[b:b + t] + b"\n"
        lines.append(line)
        size += len(line)
    lines.append(b"0\n")
    with open(path, "wb") as f:
        f.write(b"".join(lines))


def make_huge(path):
    rng = random.Random(3)
    with open(path, "wb") as f:
        f.write(capitals(rng, 1004) + b"\n")
        for _ in range(1000):
            f.write(capitals(rng, 1_000_000))
        f.write(b"\n0\n")


def make_empty(path):
    open(path, "wb").close()


WORKLOADS = {"EMPTY": make_empty, "LONG": make_long, "SHORT": make_short, "KEYED": make_keyed, "HUGE": make_huge}
SETTINGS = ["file>null", "file>pipe", "pipe>null"]


def run_once(argv, data, setting):
    """Runs one command in one setting and returns its wall time."""
    null = subprocess.DEVNULL
    with open(data, "rb") as src:
        start = time.perf_counter()
        if setting == "file>null":
            procs = [subprocess.Popen(argv, stdin=src, stdout=null)]
        elif setting == "file>pipe":
            p1 = subprocess.Popen(argv, stdin=src, stdout=subprocess.PIPE)
            p2 = subprocess.Popen(["cat"], stdin=p1.stdout, stdout=null)
            p1.stdout.close()
            procs = [p1, p2]
        else:
            p1 = subprocess.Popen(["cat"], stdin=src, stdout=subprocess.PIPE)
            p2 = subprocess.Popen(argv, stdin=p1.stdout, stdout=null)
            p1.stdout.close()
            procs = [p1, p2]
        for p in procs:
            p.wait()
        return time.perf_counter() - start


def peak_kib(argv, data):
    with open(data, "rb") as src:
        out = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdin=src,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(out.stderr.split()[-1])


def build_tool(build, name):
    """bench/NAME.cpp, built into BUILD/NAME where that is missing or older."""
    out, src = os.path.join(build, name), os.path.join(HERE, name + ".cpp")
    if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(src):
        subprocess.run(["c++", "-O2", "-std=c++17", "-o", out, src], check=True)
    return out


def runs_here(program):
    """A build pinned to a kernel this processor lacks exits with 77."""
    argv = program if isinstance(program, list) else [program]
    return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 77


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--data", default=None)
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--only", default=",".join(WORKLOADS))
    ap.add_argument("--settings", default=",".join(SETTINGS))
    ap.add_argument("--program", default=None, help="filter to time (default: BUILD/encipher)")
    ap.add_argument("--baseline", default=None, help="another build of the filter to time beside it")
    ap.add_argument("--kernels", action="store_true",
                    help="time each build pinned to a kernel (BUILD/tests/encipher_KERNEL), file in, /dev/null out")
    ap.add_argument("--floors", action="store_true",
                    help="time bench/floor.cpp, each kernel's least work, beside the kernels")
    ap.add_argument("--plot", default=None, metavar="FILE.svg", help="draw the ratios (python3-matplotlib)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    data_dir = args.data or os.path.join(build, "bench-data")
    os.makedirs(data_dir, exist_ok=True)

    yardstick = build_tool(build, "iostream_filter")
    floor = build_tool(build, "floor") if args.floors else None
    program = os.path.abspath(args.program or os.path.join(build, "encipher"))

    subjects = {
        "encipher": [program],
        "cat": ["cat"],
        "tr": ["tr", "A-Z", "B-ZA"],
        "iostream": [yardstick],
    }
    if args.baseline:
        subjects["baseline"] = [os.path.abspath(args.baseline)]
    kernels = []
    if args.kernels:
        for k in KERNELS:
            path = os.path.join(build, "tests", "encipher_" + k)
            if os.path.exists(path) and runs_here(path):
                kernels.append(k)
                subjects[k] = [path]
    if args.floors:
        for width in FLOORS:
            if runs_here([floor, width]):
                kernels.append(width + " floor")
                subjects[width + " floor"] = [floor, width]
    print(f"machine: {os.uname().machine}, {os.cpu_count()} cores, {cpu_name()}")
    print(f"program: {program}")
    print()
    extra = (" time / baseline |", "---:|") if args.baseline else ("", "")
    print("| workload | setting | encipher ms | time / cat | times faster than tr | than iostream | peak KiB |" + extra[0])
    print("|---|---|---:|---:|---:|---:|---:|" + extra[1])
    results = {}  # (workload, setting): {subject: time over cat's}
    for name in args.only.split(","):
        data = os.path.join(data_dir, name.lower() + ".txt")
        if not os.path.exists(data):
            print(f"making {data} ...", file=sys.stderr)
            WORKLOADS[name](data)
        peak = peak_kib([program], data)
        for setting in args.settings.split(","):
            names = [s for s in subjects if not (s == "iostream" and name == "HUGE")
                     and not (s in kernels and setting != "file>null")]
            rounds = args.rounds if name != "HUGE" else max(3, args.rounds // 2)
            times = {s: [] for s in names}
            for r in range(rounds):
                order = names[r % len(names):] + names[:r % len(names)]
                for s in order:
                    # The iostream yardstick is slow: three rounds tell enough.
                    if s == "iostream" and r >= 3:
                        continue
                    times[s].append(run_once(subjects[s], data, setting))

            def ratio(a, b):
                """The median over rounds of a's time over b's."""
                n = min(len(times[a]), len(times[b]))
                return statistics.median(times[a][i] / times[b][i] for i in range(n))

            results[name, setting] = {s: ratio(s, "cat") for s in names}
            faster = {s: f"{1 / ratio('encipher', s):.1f}" if s in times else "-" for s in ("tr", "iostream")}
            ms = statistics.median(times["encipher"]) * 1000
            tail = f" {ratio('encipher', 'baseline'):.2f} |" if args.baseline else ""
            print(f"| {name} | {setting} | {ms:.1f} | {ratio('encipher', 'cat'):.2f} | {faster['tr']} |"
                  f" {faster['iostream']} | {peak} |" + tail, flush=True)
    if kernels:
        shown = [w for w in args.only.split(",") if (w, "file>null") in results and w != "EMPTY"]
        print()
        print("Each kernel's pinned build, and any floor, file in and /dev/null out: time / cat")
        print()
        print("| kernel | " + " | ".join(shown) + " |")
        print("|---|" + "---:|" * len(shown))
        for k in kernels:
            print(f"| {k} | " + " | ".join(f"{results[w, 'file>null'][k]:.2f}" for w in shown) + " |")
    if args.plot:
        plot(args.plot, results, kernels, args.baseline is not None)


KERNELS = ["vbmi2", "avx512", "avx2", "sse41", "neon", "portable"]
FLOORS = ["avx512", "avx2", "sse41", "portable"]  # vbmi2 is 64 bytes a step too


def plot(path, results, kernels, with_baseline):
    """Time over cat's for each workload and setting, the program beside
    its yardsticks on a log scale, and a second panel for the kernels."""
    try:
        import matplotlib
    except ImportError:
        # Debian's python3-matplotlib, for a Python of another install.
        sys.path.append("/usr/lib/python3/dist-packages")
        import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import NullFormatter, ScalarFormatter

    panels = 2 if kernels else 1
    fig, axes = plt.subplots(panels, 1, figsize=(11, 4.5 * panels), squeeze=False)
    keys = list(results)
    series = ["encipher", "baseline", "tr", "iostream"] if with_baseline else ["encipher", "tr", "iostream"]
    ax = axes[0][0]
    width = 0.8 / len(series)
    for i, s in enumerate(series):
        xs = [k + i * width for k in range(len(keys)) if s in results[keys[k]]]
        ys = [results[key][s] for key in keys if s in results[key]]
        ax.bar(xs, ys, width, label=s if s != "encipher" else "encipher (this build)")
    ax.axhline(1, color="black", linewidth=0.8)
    ax.set_yscale("log")
    ax.set_ylabel("time / cat (log scale; below 1 is faster than cat)")
    ax.set_xticks([k + 0.4 - width / 2 for k in range(len(keys))])
    ax.set_xticklabels([f"{w}\n{s}" for w, s in keys], fontsize=8)
    ax.legend(fontsize=8)
    ax.set_title("Whole process, against cat, tr and a plain iostream filter in the same rounds")
    if kernels:
        ax = axes[1][0]
        shown = [w for w, s in keys if s == "file>null" and w != "EMPTY"]
        width = 0.8 / len(kernels)
        for i, k in enumerate(kernels):
            ax.bar([x + i * width for x in range(len(shown))], [results[w, "file>null"][k] for w in shown], width,
                   label=k)
        ax.axhline(1, color="black", linewidth=0.8)
        ax.set_yscale("log")
        ax.yaxis.set_major_formatter(ScalarFormatter())
        ax.yaxis.set_minor_formatter(NullFormatter())
        ax.set_ylabel("time / cat (log scale)")
        ax.set_xticks([x + 0.4 - width / 2 for x in range(len(shown))])
        ax.set_xticklabels(shown)
        ax.legend(fontsize=8)
        ax.set_title("Each kernel's pinned build, file in and /dev/null out")
    fig.tight_layout()
    fig.savefig(path)


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown processor"


if __name__ == "__main__":
    main()
