"""Signals during a run: an output file being written is deleted.

No run here can end before its signal, so none of them depends on timing:
- A run that writes a file gets a standard error that is a full pipe, and
  -v, so that the first thing it writes after creating its output (the
  file's name) waits until the pipe is drained, which happens only after
  the signal is sent. The signal is sent once the output exists.
- A run cut into volumes reads standard input from a pipe that stays open:
  data is fed until the second volume exists, and the run cannot end.
- A run that ignores the signal is sent it in the same way, and must end
  as if it had not been.
- A run with no output file reads a FIFO that stays open; the signal is sent
  once it has announced the file.
- A run waiting in the open of a FIFO that nothing writes is sent the
  signal there.
"""
import os
import re
import signal
import subprocess
import threading
from pathlib import Path

from harness import (drain, fifo_open_visible, full_pipe, make_member, random_data, tmp_directory,
                     wait_until, waiting_in_fifo_open)

CHUNK = make_member(random_data(2 << 20))
BIG = CHUNK * 2

QUITTING = "qorv: Control-C or similar caught, quitting.\n"


def deleting(name):
    return QUITTING + f"qorv: Deleting output file '{name}', if it exists.\n"


# (arguments after -v, whether the input comes on stdin, the signal, the
# output file that appears and must then be gone)
FILE_RUNS = [
    (["-d", "big.qv"], False, signal.SIGINT, "big"),
    (["-d", "big.qv"], False, signal.SIGTERM, "big"),
    (["-d", "big.qv"], False, signal.SIGHUP, "big"),
    (["-d", "-o", "out"], True, signal.SIGINT, "out"),
    (["-F", "big.qv"], False, signal.SIGINT, "big.qv.qv"),
    (["-F", "big.qv"], False, signal.SIGHUP, "big.qv.qv"),
    (["-o", "out"], True, signal.SIGTERM, "out.qv"),
]


def interrupt_file_run(binary, args, on_stdin, sig, output):
    with tmp_directory() as tmp:
        directory = Path(tmp)
        source = directory / "big.qv"
        source.write_bytes(BIG)
        read_end, write_end, filled = full_pipe()
        with open(source, "rb") as stdin:
            proc = subprocess.Popen(["qorv", "-v"] + args, executable=binary, cwd=directory,
                                    stdin=stdin if on_stdin else subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=write_end)
        os.close(write_end)
        appeared = wait_until((directory / output).exists, proc)
        if appeared:
            proc.send_signal(sig)
        else:
            proc.kill()
        err = drain(read_end, filled)
        proc.wait()
        if not appeared:
            return [f"{output} never appeared while the program ran (status {proc.returncode})"]
        failures = []
        if proc.returncode != 1:
            failures.append(f"status {proc.returncode}, expected 1")
        # The name goes out first when the pipe is drained before the signal
        # is taken; the run ends as soon as the write returns.
        name = "(stdin)" if on_stdin else "big.qv"
        if err not in (deleting(output), f"  {name}: " + deleting(output)):
            failures.append(f"stderr {err!r}, expected {deleting(output)!r}")
        if (directory / output).exists():
            failures.append(f"{output} was left behind")
        if source.read_bytes() != BIG:
            failures.append("the input was changed")
        return failures


def file_runs(binary):
    failures = []
    for args, on_stdin, sig, output in FILE_RUNS:
        failures += [f"{' '.join(args)} {sig.name}: {f}"
                     for f in interrupt_file_run(binary, args, on_stdin, sig, output)]
    return failures


def ignored_signals(binary):
    """A signal ignored from the start (nohup, a background job) stays
    ignored: the run goes on to its end."""
    failures = []
    for sig in (signal.SIGHUP, signal.SIGINT):
        with tmp_directory() as tmp:
            directory = Path(tmp)
            (directory / "big.qv").write_bytes(BIG)
            read_end, write_end, filled = full_pipe()
            proc = subprocess.Popen(["qorv", "-v", "-d", "big.qv"], executable=binary,
                                    cwd=directory, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=write_end,
                                    preexec_fn=lambda: signal.signal(sig, signal.SIG_IGN))
            os.close(write_end)
            if wait_until((directory / "big").exists, proc):
                proc.send_signal(sig)
            err = drain(read_end, filled)
            proc.wait()
            label = f"{sig.name} ignored"
            if proc.returncode != 0 or err != "  big.qv: done\n":
                failures.append(f"{label}: status {proc.returncode}, stderr {err!r}")
            elif (directory / "big").read_bytes() != random_data(2 << 20) * 2:
                failures.append(f"{label}: the output does not hold the data")
    return failures


def feed(pipe, stop):
    chunk = 0
    try:
        while not stop.is_set():
            pipe.write(random_data(1 << 16, seed=chunk))
            chunk += 1
    except (BrokenPipeError, ValueError):
        pass


def volume_run(binary):
    """The volume being written goes; the finished ones stay."""
    with tmp_directory() as tmp:
        directory = Path(tmp)
        proc = subprocess.Popen(["qorv", "-s", "64KiB", "-S", "100000", "-o", "out"],
                                executable=binary, cwd=directory, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        stop = threading.Event()
        feeder = threading.Thread(target=feed, args=(proc.stdin, stop))
        feeder.start()
        appeared = wait_until((directory / "out00002.qv").exists, proc)
        stop.set()
        proc.send_signal(signal.SIGINT if appeared else signal.SIGKILL)
        err = proc.stderr.read().decode()
        proc.wait()
        feeder.join()
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
        if not appeared:
            return [f"out00002.qv never appeared while the program ran (status {proc.returncode})"]
        failures = [] if proc.returncode == 1 else [f"status {proc.returncode}, expected 1"]
        match = re.fullmatch(re.escape(QUITTING) + r"qorv: Deleting output file "
                             r"'out(\d{5})\.qv', if it exists\.\n", err)
        if not match or int(match[1]) < 2:
            return failures + [f"stderr {err!r}: no deletion of a second or later volume"]
        last = int(match[1])
        names = sorted(path.name for path in directory.iterdir())
        expected = [f"out{number:05d}.qv" for number in range(1, last)]
        if names != expected:
            failures.append(f"files {names}, expected {expected}")
        return failures


def runs_without_output_file(binary):
    """With no output file to delete the run still ends with status 1 and
    the message, even when a file name is given."""
    failures = []
    for args, sig in [(["-dc"], signal.SIGINT), (["-t"], signal.SIGTERM),
                      (["-Fc"], signal.SIGINT), (["-t"], signal.SIGHUP)]:
        with tmp_directory() as tmp:
            directory = Path(tmp)
            os.mkfifo(directory / "fifo")
            # Opened for reading too, so that opening does not wait for the
            # program and the FIFO never reaches its end.
            feeder = os.open(directory / "fifo", os.O_RDWR)
            os.write(feeder, BIG[:32768])  # more than a first read takes
            proc = subprocess.Popen(["qorv", "-v"] + args + ["fifo"], executable=binary,
                                    cwd=directory, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE)
            announced = proc.stderr.read(len("  fifo: ")).decode()
            proc.send_signal(sig)
            err = announced + proc.stderr.read().decode()
            proc.wait()
            os.close(feeder)
            label = f"{' '.join(args)} {sig.name}"
            if (proc.returncode, err) != (1, "  fifo: " + QUITTING):
                failures.append(f"{label}: status {proc.returncode}, stderr {err!r}")
    return failures


def signal_while_opening(binary):
    """Held in the open of a FIFO nothing writes, before any output exists:
    listing, and compressing into a file."""
    failures = []
    if not fifo_open_visible():
        return failures
    for args in (["-l"], ["-k"]):
        with tmp_directory() as tmp:
            directory = Path(tmp)
            os.mkfifo(directory / "fifo")
            proc = subprocess.Popen(["qorv"] + args + ["fifo"], executable=binary,
                                    cwd=directory, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE)
            wait_until(lambda: waiting_in_fifo_open(proc), proc)
            proc.send_signal(signal.SIGTERM)
            _, err = proc.communicate(timeout=60)
            names = sorted(path.name for path in directory.iterdir())
            if (proc.returncode, err.decode(), names) != (1, QUITTING, ["fifo"]):
                failures.append(f"{' '.join(args)}: status {proc.returncode}, stderr {err!r}, "
                                f"files {names}")
    return failures


CHECKS = [file_runs, ignored_signals, volume_run, runs_without_output_file,
          signal_while_opening]
