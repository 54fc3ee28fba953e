"""Runs a decompression or test case with one thread and with several, each
in a fresh directory, and compares everything a user sees: the status,
standard output, standard error, and every file left with its mode."""
import dataclasses
import stat
from pathlib import Path

from harness import describe, prepare, run_with_streams, tmp_directory

# -n 1 is the single-threaded procedure; the others are compared with it.
# No -n at all means one thread per processor.
ONE_THREAD = ["-n", "1"]
OTHER_THREADS = [["-n", "2"], ["-n", "5"], []]


def decodes(args):
    """Whether the arguments ask for decompression or testing."""
    for arg in args:
        if arg in ("--decompress", "--test"):
            return True
        if arg.startswith("-") and not arg.startswith("--") and ("d" in arg or "t" in arg):
            return True
    return False


def outcome(binary, case, thread_args):
    with tmp_directory() as tmp:
        directory = Path(tmp)
        prepare(directory, case)
        run = dataclasses.replace(case, args=thread_args + list(case.args))
        status, out, err = run_with_streams(binary, run, directory)
        files = {path.name: (path.read_bytes(), stat.S_IMODE(path.stat().st_mode))
                 for path in sorted(directory.iterdir()) if path.is_file()}
        return {"status": status, "stdout": out, "stderr": err, "files": files}


def differences(binary, case):
    expected = outcome(binary, case, ONE_THREAD)
    failures = []
    for thread_args in OTHER_THREADS:
        got = outcome(binary, case, thread_args)
        label = " ".join(thread_args) or "no -n"
        failures += [f"{label}: {key} {describe(got[key])}, with -n 1 {describe(expected[key])}"
                     for key in expected if got[key] != expected[key]]
    return failures


def comparison(case):
    """A check (as run_cli takes them) comparing the case's runs."""
    def check(binary):
        return differences(binary, case)
    check.__name__ = f"threads: {case.name}"
    return check
