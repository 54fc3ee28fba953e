#!/usr/bin/env python3
"""cmake --install of a build: install_tree.py BUILD_DIR SOURCE_DIR

Installs under a --prefix, and under DESTDIR with another prefix, and
checks that exactly the programs, the manual pages, the copyright file and
the bash completion land there, that the installed programs run a round
trip, and that nothing is written outside the chosen place.
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

from failures import report_and_exit

EXPECTED = {
    "bin/qorv": None,
    "bin/qorvfix": None,
    "share/man/man1/qorv.1": "man/qorv.1",
    "share/man/man1/qorvfix.1": "man/qorvfix.1",
    "share/doc/qorv/copyright": "packaging/copyright",
    "share/bash-completion/completions/qorv": "packaging/completion.bash",
    "share/bash-completion/completions/qorvfix": "packaging/completion.bash",
}


def installed_files(root):
    return {str(path.relative_to(root)) for path in root.rglob("*") if not path.is_dir()}


def tree_failures(label, root, prefix, source):
    """What is wrong with the files under root, which should hold the
    installation at root/prefix."""
    failures = []
    expected = {str(Path(prefix, name)) for name in EXPECTED}
    got = installed_files(root)
    for name in sorted(expected - got):
        failures.append(f"{label}: {name} is missing")
    for name in sorted(got - expected):
        failures.append(f"{label}: {name} was installed but is not expected")
    for name, origin in EXPECTED.items():
        path = root / prefix / name
        if origin and path.exists() and path.read_bytes() != (source / origin).read_bytes():
            failures.append(f"{label}: {name} differs from {origin}")
    qorv, qorvfix = root / prefix / "bin/qorv", root / prefix / "bin/qorvfix"
    if qorv.exists() and qorvfix.exists():
        data = bytes(range(256)) * 400
        packed = subprocess.run([qorv, "-c"], input=data, stdout=subprocess.PIPE).stdout
        unpacked = subprocess.run([qorvfix, "-d", "-c"], input=packed, stdout=subprocess.PIPE).stdout
        if unpacked != data:
            failures.append(f"{label}: the installed programs do not give the data back")
    return failures


def install(build, prefix, destdir=None):
    environment = dict(os.environ)
    environment.pop("DESTDIR", None)
    if destdir:
        environment["DESTDIR"] = str(destdir)
    done = subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)],
                          env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return [] if done.returncode == 0 else [f"cmake --install failed:\n{done.stdout}"]


def main():
    build, source = Path(sys.argv[1]), Path(sys.argv[2])
    failures = []
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        failures += install(build, work / "prefix") or tree_failures("--prefix", work, "prefix", source)
        # The prefix of the DESTDIR install lies inside the temporary folder
        # too, so that an install that ignored DESTDIR would be seen there
        # and cleaned up with it.
        staged, target = work / "staged", work / "target"
        failures += install(build, target, staged) or tree_failures(
            "DESTDIR", staged, str(target).lstrip("/"), source)
        if target.exists():
            failures.append(f"DESTDIR: files were installed in {target} itself")
    report_and_exit(failures)


if __name__ == "__main__":
    main()
