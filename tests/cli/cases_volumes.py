"""Member and volume size limits at their lowest values, volume names, and
what happens when a volume cannot be created.

The rules checked, for every member in order: its limit is the member size
limit, or the room left in its volume when that is smaller; it is not larger
than that limit; unless it is the last member of the output it reached the
limit less the 36 bytes kept in reserve before it ended, so with its 20-byte
trailer it holds at least the limit less 16 bytes. A volume is closed after
the member that brings it to within 4096 bytes of its limit.
"""
import re
import struct
import subprocess
from pathlib import Path

from harness import Case, independent_decode, random_data, text_data, tmp_directory

# About 1.2 MB that compresses to about 0.6 MB: text, and an incompressible
# stretch in the middle.
DATA = text_data(500_000) + random_data(400_000) + text_data(300_000, seed=9)
OLD = b"must survive\n"
LOWEST = 100_000
VOLUME_MARGIN = 4096
RESERVE = 36
TRAILER = 20
NO_MEMBER_LIMIT = 1 << 51


def member_sizes(qorv):
    """The member sizes from the trailers, walking back from the end."""
    sizes, end = [], len(qorv)
    while end > 0:
        size = struct.unpack("<Q", qorv[end - 8:end])[0]
        if size < 36 or size > end:
            raise ValueError(f"member size {size} before position {end}")
        sizes.append(size)
        end -= size
    return sizes[::-1]


def limit_failures(volumes, member_limit, volume_limit):
    """Checks the rules above over the members of `volumes` (a list of byte
    strings; one stream counts as volumes cut at the same boundaries)."""
    failures = []
    members = [(v, size) for v, volume in enumerate(volumes) for size in member_sizes(volume)]
    used = 0  # bytes in the current volume
    for i, (v, size) in enumerate(members):
        last = i == len(members) - 1
        limit = member_limit if volume_limit is None else min(member_limit, volume_limit - used)
        if size > limit:
            failures.append(f"member {i + 1} ({size} bytes) exceeds its limit {limit}")
        if not last and size < limit - RESERVE + TRAILER:
            failures.append(f"member {i + 1} ({size} bytes) ended early for its limit {limit}")
        used += size
        if volume_limit is not None and not last:
            closes = members[i + 1][0] != v
            if closes != (used >= volume_limit - VOLUME_MARGIN):
                failures.append(f"volume {v + 1} {'closed' if closes else 'not closed'} "
                                f"at {used} bytes")
            if closes:
                used = 0
    return failures


def volume_names(directory, base):
    return sorted(p.name for p in directory.glob(base + "?????.qv"))


def volumes_kept(base, member_limit, volume_limit, at_least):
    """A check: the volumes are named base00001.qv upwards without a gap and
    keep the limits."""
    def check(directory):
        names = volume_names(directory, base)
        expected = [f"{base}{n:05d}.qv" for n in range(1, len(names) + 1)]
        if names != expected or len(names) < at_least:
            return [f"volumes {names}"]
        volumes = [(directory / name).read_bytes() for name in names]
        return limit_failures(volumes, member_limit, volume_limit)
    return check


def members_kept(name, member_limit):
    def check(directory):
        sizes = member_sizes((directory / name).read_bytes())
        if len(sizes) < 4:
            return [f"only {len(sizes)} members"]
        return limit_failures([(directory / name).read_bytes()], member_limit, None)
    return check


def first_volume_complete(path):
    volume = path.read_bytes()
    if not DATA.startswith(independent_decode(volume)) or len(volume) < LOWEST - VOLUME_MARGIN:
        return [f"{path.name} is not a complete first volume"]
    return []


CASES = [
    Case("member size at its lowest", ["-b", "100000", "a"], files={"a": DATA},
         after={"a": None}, check=members_kept("a.qv", LOWEST), compressed={"a.qv": DATA}),
    Case("member size at its lowest, fast encoder", ["-0", "-b", "100k", "a"],
         files={"a": DATA}, check=members_kept("a.qv", LOWEST), compressed={"a.qv": DATA}),
    Case("volume size at its lowest", ["-S", "100000", "a"], files={"a": DATA},
         after={"a": DATA, "a.qv": None}, check=volumes_kept("a", NO_MEMBER_LIMIT, LOWEST, 4),
         compressed={"a?????.qv": DATA}),
    Case("volume size at its lowest, fast encoder", ["-0", "-S", "100000", "a"],
         files={"a": DATA}, after={"a": DATA},
         check=volumes_kept("a", NO_MEMBER_LIMIT, LOWEST, 4), compressed={"a?????.qv": DATA}),
    Case("several members per volume", ["-b", "100000", "-S", "250000", "a"],
         files={"a": DATA}, check=volumes_kept("a", LOWEST, 250_000, 2),
         compressed={"a?????.qv": DATA}),
    Case("volumes of stdin with --output", ["-S", "100000", "-o", "out.qv"], stdin=DATA,
         after={"out.qv": None}, check=volumes_kept("out.qv", NO_MEMBER_LIMIT, LOWEST, 4),
         compressed={"out.qv?????.qv": DATA}),
    # An existing later volume stops the run; the volumes before it stay.
    Case("existing second volume", ["-S", "100000", "a", "b"],
         files={"a": DATA, "a00002.qv": OLD, "b": DATA}, status=1,
         stderr="qorv: Output file 'a00002.qv' already exists, skipping.\n",
         after={"a": DATA, "a00002.qv": OLD, "a00003.qv": None, "b": DATA, "b00001.qv": None},
         check=lambda d: first_volume_complete(d / "a00001.qv")),
    Case("existing second volume with --force", ["-f", "-S", "100000", "a"],
         files={"a": DATA, "a00002.qv": OLD}, check=volumes_kept("a", NO_MEMBER_LIMIT, LOWEST, 4),
         compressed={"a?????.qv": DATA}),
]


def run(binary, args, directory, stdin=subprocess.DEVNULL):
    return subprocess.run(["qorv"] + args, executable=binary, cwd=directory, stdin=stdin,
                          capture_output=True)


def one_stream_like_the_volumes(binary):
    """-S with --stdout, or reading standard input without --output, writes
    one stream whose members end where the volumes would."""
    with tmp_directory() as tmp:
        directory = Path(tmp)
        (directory / "a").write_bytes(DATA)
        made = run(binary, ["-k", "-S", "100000", "a"], directory)
        volumes = b"".join((directory / n).read_bytes() for n in volume_names(directory, "a"))
        for n in volume_names(directory, "a"):
            (directory / n).unlink()
        failures = []
        with open(directory / "a", "rb") as stdin:
            runs = [run(binary, ["-c", "-S", "100000", "a"], directory),
                    run(binary, ["-S", "100000"], directory, stdin)]
        for label, proc in zip(["-c", "stdin"], runs):
            if proc.returncode != 0 or proc.stdout != volumes or made.returncode != 0:
                failures.append(f"{label}: status {proc.returncode}, {len(proc.stdout)} bytes, "
                                f"volumes {len(volumes)} bytes")
        if volume_names(directory, "a"):
            failures.append(f"files were made: {volume_names(directory, 'a')}")
        return failures


SUMMARY = re.compile(r"  a: [ \d.]+:1, [ \d.]+% ratio, [ \d.]+% saved, (\d+) in, (\d+) out\.\n")


def summary_counts_every_volume(binary):
    with tmp_directory() as tmp:
        directory = Path(tmp)
        (directory / "a").write_bytes(DATA)
        proc = run(binary, ["-v", "-S", "100000", "a"], directory)
        total = sum((directory / n).stat().st_size for n in volume_names(directory, "a"))
        match = SUMMARY.fullmatch(proc.stderr.decode())
        if proc.returncode != 0 or not match or match.groups() != (str(len(DATA)), str(total)):
            return [f"status {proc.returncode}, {proc.stderr!r}, expected {len(DATA)} in, "
                    f"{total} out"]
        return []


CHECKS = [one_stream_like_the_volumes, summary_counts_every_volume]
