#!/usr/bin/env python3
"""Command-line tests of qorv: run_cli.py BINARY GROUP

GROUP names a module cases_GROUP.py beside this script, which holds a table
CASES of harness.Case records and a list CHECKS of functions that take the
binary and return a list of failures (for runs a table cannot describe).
"""
import importlib
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402


def main():
    binary, group = str(Path(sys.argv[1]).resolve()), sys.argv[2]
    module = importlib.import_module(f"cases_{group}")
    failed = harness.run_all(binary, getattr(module, "CASES", []), getattr(module, "CHECKS", []))
    if failed:
        print(f"{failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
