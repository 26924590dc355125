#!/usr/bin/env python3
"""Runs every ctest command that README.md and CONTRIBUTING.md show, in
their fenced blocks and inline code, and fails where one selects no case;
fails too where a libFuzzer command they show would write its new inputs
into the committed corpus, tests/fuzz/corpus, which it would be given
first.

Each runs with -N added, so that it lists what it selects instead of
running it: the suite runs once, in the test command, not once a command.
A command with --rerun-failed selects what failed last; it is given a
record of one failed case (the first that the same command selects without
--rerun-failed), and the build's own record is put back after.  Run from
the top of the tree, after the test command has built the tree:
    python3 tests/check_doc_commands.py [FILE...]
"""

import os
import re
import shlex
import subprocess
import sys

OPERATORS = {"&&", "||", ";", "|", "&", ";;", "(", ")"}


def snippets(text):
    """The shell lines of the fenced blocks, then the inline code spans."""
    out = []
    # A fence may be indented, in a list item.
    fence = re.compile(r"^[ \t]*```[^\n]*\n(.*?)^[ \t]*```", re.M | re.S)
    for block in fence.findall(text):
        # A line that ends in a backslash goes on in the next.
        for line in re.sub(r"\\\n", " ", block).splitlines():
            out.append(re.sub(r"^\s*\$\s+", "", line))
    rest = fence.sub("", text)
    for span in re.findall(r"`([^`]+)`", rest):
        out.append(" ".join(span.split()))
    return out


def commands(snippet):
    """The commands of a shell line, each as its words."""
    lexer = shlex.shlex(snippet, posix=True, punctuation_chars=True)
    lexer.whitespace_split = True
    lexer.commenters = "#"
    try:
        words = list(lexer)
    except ValueError:  # not shell at all
        return []
    commands, current = [], []
    for word in words + [";"]:
        if word in OPERATORS:
            while current and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", current[0]):
                current.pop(0)
            if current:
                commands.append(current)
            current = []
        else:
            current.append(word)
    return commands


COMMITTED_CORPUS = "tests/fuzz/corpus"


def fills_committed_corpus(argv):
    """Whether argv runs the libFuzzer target with the committed corpus as
    its first folder, the one that libFuzzer writes new inputs into.  The
    plain driver (options of two dashes) and -runs=0 write nothing."""
    at = [i for i, w in enumerate(argv) if w == "fuzz_filter" or w.endswith("/fuzz_filter")]
    if not at:
        return False
    args = argv[at[0] + 1 :]
    if any(w.startswith("--") or w == "-runs=0" for w in args):
        return False
    folders = [w for w in args if not w.startswith("-")]
    return bool(folders) and folders[0].rstrip("/") == COMMITTED_CORPUS


def listed(argv):
    """Runs argv with -N; returns its exit status, output and the cases."""
    run = subprocess.run(argv + ["-N"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    cases = re.findall(r"^\s*Test\s+#(\d+): (.*)$", run.stdout, re.M)
    total = re.search(r"^Total Tests: (\d+)$", run.stdout, re.M)
    if total is None or int(total.group(1)) != len(cases):
        return 1, run.stdout, cases
    return run.returncode, run.stdout, cases


def test_dir(argv):
    for i, word in enumerate(argv):
        if word == "--test-dir" and i + 1 < len(argv):
            return argv[i + 1]
        if word.startswith("--test-dir="):
            return word.split("=", 1)[1]
    return "."


def check(argv):
    """Whether argv selects at least one case; says what it found."""
    shown = shlex.join(argv)
    if "--rerun-failed" not in argv:
        status, output, cases = listed(argv)
    else:
        plain = [w for w in argv if w != "--rerun-failed"]
        status, output, cases = listed(plain)
        if status != 0 or not cases:
            print(f"FAIL {shown}: without --rerun-failed it selects nothing\n{output}")
            return False
        log = os.path.join(test_dir(argv), "Testing", "Temporary", "LastTestsFailed.log")
        saved = open(log, "rb").read() if os.path.exists(log) else None
        os.makedirs(os.path.dirname(log), exist_ok=True)
        try:
            with open(log, "w") as f:
                f.write(f"{cases[0][0]}:{cases[0][1]}\n")
            status, output, cases = listed(argv)
        finally:
            if saved is None:
                os.remove(log)
            else:
                with open(log, "wb") as f:
                    f.write(saved)
    if status != 0 or not cases:
        print(f"FAIL {shown}: selects no case\n{output}")
        return False
    print(f"ok   {shown}: {len(cases)} case(s), first {cases[0][1]}")
    return True


def main():
    files = sys.argv[1:] or ["README.md", "CONTRIBUTING.md"]
    ok, seen = True, []
    for path in files:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        shown = [c for s in snippets(text) for c in commands(s)]
        for argv in shown:
            if fills_committed_corpus(argv):
                print(f"FAIL {shlex.join(argv)}: would write new inputs into {COMMITTED_CORPUS}; give a folder of its own first")
                ok = False
        found = [c for c in shown if c[0] == "ctest"]
        if not found:
            print(f"FAIL {path}: shows no ctest command")
            ok = False
        for argv in found:
            if argv not in seen:
                seen.append(argv)
                ok = check(argv) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
