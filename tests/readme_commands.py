#!/usr/bin/env python3
"""Prints, as a shell script, what README.md's Installing section tells a
new user to run in the source folder: its install line as root (a fresh
minimal system has no sudo), its command that builds the programs and runs
one on the example input, which must print the lines the README shows
after its dots, and its test command.  CI runs it in a minimal root of
another Debian release, so that it follows the README as it changes:
    sh tests/debian_root.sh trixie -- sh -c 'cd /src && sh -eu -c "$1"' sh "$(python3 tests/readme_commands.py)"
"""

import re
import shlex
import sys


def installing_lines(text):
    """The lines of the fenced blocks of the Installing section, block by block."""
    section = text.split("\n## Installing\n", 1)[1].split("\n## ", 1)[0]
    return [b.splitlines() for b in re.findall(r"^```\n(.*?)^```", section, re.M | re.S)]


def first(blocks, wanted, what):
    for lines in blocks:
        for i, line in enumerate(lines):
            if wanted(line):
                return lines, i
    sys.exit(f"readme_commands.py: README.md's Installing section shows no {what}")


def main():
    with open("README.md", encoding="utf-8") as f:
        blocks = installing_lines(f.read())
    lines, i = first(blocks, lambda line: re.match(r"(sudo )?apt-get install ", line), "apt-get install line")
    install = re.sub(r"^sudo ", "", lines[i])
    lines, i = first(blocks, lambda line: line.startswith("$ cmake") and "./build/" in line, "build-and-run command")
    build = lines[i][2:]
    shown = lines[lines.index("...") + 1 :] if "..." in lines else lines[i + 1 :]
    lines, i = first(blocks, lambda line: line.startswith("cmake") and "ctest" in line, "test command")
    test = lines[i]
    expected = " ".join(shlex.quote(s) for s in shown)
    print(f"""set -eu
{install}
{{ {build}; }} >/tmp/readme_run.txt || {{ cat /tmp/readme_run.txt; exit 1; }}
cat /tmp/readme_run.txt
printf '%s\\n' {expected} >/tmp/readme_shown.txt
tail -n {len(shown)} /tmp/readme_run.txt | diff -u /tmp/readme_shown.txt - || {{
  echo "the example's output is not what README.md shows" >&2
  exit 1
}}
{test}""")


if __name__ == "__main__":
    main()
