#!/usr/bin/env python3
"""Lints manual pages: man_lint.py PAGE...

Runs every linter found on the path (mandoc -T lint, groff -man -ww -z) and
fails on any message at all, style notes included; fails when neither is
installed.
"""
import shutil
import subprocess
import sys

LINTERS = [["mandoc", "-T", "lint", "-W", "style"], ["groff", "-man", "-t", "-ww", "-z"]]


def main():
    pages = sys.argv[1:]
    found = [linter for linter in LINTERS if shutil.which(linter[0])]
    if not found:
        print("neither mandoc nor groff is installed")
        sys.exit(1)
    failed = False
    for linter in found:
        for page in pages:
            done = subprocess.run([*linter, page], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True)
            if done.returncode != 0 or done.stdout:
                print(f"{' '.join(linter)} {page}: status {done.returncode}\n{done.stdout}")
                failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
