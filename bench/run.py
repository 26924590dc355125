#!/usr/bin/env python3
"""Times encipher as a whole process against yardsticks run in the same call.

Usage: bench/run.py [--build DIR] [--data DIR] [--rounds N] [--only WORKLOADS]
                    [--settings SETTINGS] [--program PATH] [--baseline PATH]

With --baseline, another build (say, of the last release) runs in the same
rounds, and a last column gives the program's time over its time.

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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--data", default=None)
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--only", default=",".join(WORKLOADS))
    ap.add_argument("--settings", default=",".join(SETTINGS))
    ap.add_argument("--program", default=None, help="filter to time (default: BUILD/encipher)")
    ap.add_argument("--baseline", default=None, help="another build of the filter to time beside it")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    data_dir = args.data or os.path.join(build, "bench-data")
    os.makedirs(data_dir, exist_ok=True)

    yardstick = os.path.join(build, "iostream_filter")
    src = os.path.join(HERE, "iostream_filter.cpp")
    if not os.path.exists(yardstick) or os.path.getmtime(yardstick) < os.path.getmtime(src):
        subprocess.run(["c++", "-O2", "-std=c++17", "-o", yardstick, src], check=True)
    program = os.path.abspath(args.program or os.path.join(build, "encipher"))

    subjects = {
        "encipher": [program],
        "cat": ["cat"],
        "tr": ["tr", "A-Z", "B-ZA"],
        "iostream": [yardstick],
    }
    if args.baseline:
        subjects["baseline"] = [os.path.abspath(args.baseline)]
    print(f"machine: {os.uname().machine}, {os.cpu_count()} cores, {cpu_name()}")
    print(f"program: {program}")
    print()
    extra = (" time / baseline |", "---:|") if args.baseline else ("", "")
    print("| workload | setting | encipher ms | time / cat | times faster than tr | than iostream | peak KiB |" + extra[0])
    print("|---|---|---:|---:|---:|---:|---:|" + extra[1])
    for name in args.only.split(","):
        data = os.path.join(data_dir, name.lower() + ".txt")
        if not os.path.exists(data):
            print(f"making {data} ...", file=sys.stderr)
            WORKLOADS[name](data)
        peak = peak_kib([program], data)
        for setting in args.settings.split(","):
            names = [s for s in subjects if not (s == "iostream" and name == "HUGE")]
            rounds = args.rounds if name != "HUGE" else max(3, args.rounds // 2)
            times = {s: [] for s in names}
            for r in range(rounds):
                order = names[r % len(names):] + names[:r % len(names)]
                for s in order:
                    # The iostream yardstick is slow: three rounds tell enough.
                    if s == "iostream" and r >= 3:
                        continue
                    times[s].append(run_once(subjects[s], data, setting))

            def ratio(other, faster=False):
                if other not in times:
                    return "-"
                n = len(times[other])
                rs = [times["encipher"][i] / times[other][i] for i in range(n)]
                if faster:
                    return f"{statistics.median([1 / r for r in rs]):.1f}"
                return f"{statistics.median(rs):.2f}"

            ms = statistics.median(times["encipher"]) * 1000
            tail = f" {ratio('baseline')} |" if args.baseline else ""
            print(f"| {name} | {setting} | {ms:.1f} | {ratio('cat')} | {ratio('tr', True)} | {ratio('iostream', True)} | {peak} |"
                  + tail, flush=True)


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
