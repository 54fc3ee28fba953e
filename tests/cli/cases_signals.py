"""Signals during a run: an output file being written is deleted.

The input is large enough (tens of MB of incompressible members) that the
signal, sent as soon as the output appears, lands in the middle of it, when
decompressing and when compressing it once more.
"""
import signal
import subprocess
import time
from pathlib import Path

from harness import make_member, random_data, tmp_directory

CHUNK = make_member(random_data(2 << 20))
BIG = CHUNK * 8

QUITTING = "qorv: Control-C or similar caught, quitting.\n"


def deleting(name):
    return QUITTING + f"qorv: Deleting output file '{name}', if it exists.\n"


# (arguments, whether the input comes on stdin, the file to wait for, the
# signal, expected exit status, expected standard error, output file that
# must be gone, output file that must stay)
RUNS = [
    (["-d", "big.qv"], False, "big", signal.SIGINT, 1, deleting("big"), "big", None),
    (["-d", "big.qv"], False, "big", signal.SIGTERM, 1, deleting("big"), "big", None),
    (["-d", "big.qv"], False, "big", signal.SIGHUP, 1, deleting("big"), "big", None),
    (["-d", "-o", "out"], True, "out", signal.SIGINT, 1, deleting("out"), "out", None),
    (["-F", "big.qv"], False, "big.qv.qv", signal.SIGINT, 1, deleting("big.qv.qv"),
     "big.qv.qv", None),
    (["-o", "out"], True, "out.qv", signal.SIGTERM, 1, deleting("out.qv"), "out.qv", None),
    # The volume being written goes; the finished one stays.
    (["-F", "-S", "100000", "big.qv"], False, "big.qv00002.qv", signal.SIGINT, 1,
     deleting("big.qv00002.qv"), "big.qv00002.qv", "big.qv00001.qv"),
    # No output file, so no handler: the signal's default action.
    (["-dc", "big.qv"], False, "stdout", signal.SIGINT, -signal.SIGINT, "", None, None),
    (["-t", "big.qv"], False, None, signal.SIGTERM, -signal.SIGTERM, "", None, None),
    (["-Fc", "big.qv"], False, "stdout", signal.SIGINT, -signal.SIGINT, "", None, None),
]


def wait_for(path, proc, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and proc.poll() is None:
        if path.exists() and (path.name != "stdout" or path.stat().st_size > 0):
            return True
        time.sleep(0.001)
    return False


def interrupt(binary, args, on_stdin, wait_name, sig, status, stderr, output, kept):
    with tmp_directory() as tmp:
        directory = Path(tmp)
        source = directory / "big.qv"
        source.write_bytes(BIG)
        with open(source, "rb") as stdin, open(directory / "stdout", "wb") as stdout:
            proc = subprocess.Popen(["qorv"] + args, executable=binary, cwd=directory,
                                    stdin=stdin if on_stdin else subprocess.DEVNULL,
                                    stdout=stdout, stderr=subprocess.PIPE)
            if wait_name and not wait_for(directory / wait_name, proc):
                proc.kill()
                proc.communicate()
                return [f"{wait_name} never appeared while the program ran"]
            if not wait_name:
                time.sleep(0.2)
            if proc.poll() is not None:
                proc.communicate()
                return [f"ended before the signal (status {proc.returncode})"]
            proc.send_signal(sig)
            _, err = proc.communicate(timeout=30)
        failures = []
        if proc.returncode != status:
            failures.append(f"status {proc.returncode}, expected {status}")
        if err.decode() != stderr:
            failures.append(f"stderr {err.decode()!r}, expected {stderr!r}")
        if output and (directory / output).exists():
            failures.append(f"{output} was left behind")
        if kept and not (directory / kept).exists():
            failures.append(f"{kept} was deleted")
        if source.read_bytes() != BIG:
            failures.append("the input was changed")
        return failures


def signals(binary):
    failures = []
    for run in RUNS:
        failures += [f"{' '.join(run[0])} {run[3].name}: {f}" for f in interrupt(binary, *run)]
    return failures


CHECKS = [signals]
