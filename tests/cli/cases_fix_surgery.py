"""Member surgery: dump, strip and remove with member lists, and split.

The main fixture has five blocks and trailing data: a first member whose
trailer is broken (so it is a gap), an intact member, a stretch of garbage,
a member with a corrupted stream byte (damaged, its trailer intact) and
another intact member. Expected outputs are joined from those pieces.
"""
import os
import re
import stat
import subprocess
from pathlib import Path

from harness import (INPUT_MODE, INPUT_TIMES, Case, give_input_attributes, has_default_mode,
                     has_input_attributes, make_member, qorv_binary, run_program, text_data,
                     tmp_directory)

A, B, C, D = (make_member(text_data(3000 + 1000 * i, seed=i)) for i in range(4))
BROKEN_TRAILER = A[:-8] + b"\xff" * 8
GARBAGE = b"GARBAGE!"
DAMAGED = bytearray(C)
DAMAGED[len(C) // 2] ^= 0x55
DAMAGED = bytes(DAMAGED)
TRAILING = b"TRAILING DATA"
BLOCKS = [BROKEN_TRAILER, B, GARBAGE, DAMAGED, D]
GAPPY = b"".join(BLOCKS) + TRAILING
INTACT = A + B + C  # no gaps, no trailing data
WITH_TAIL = INTACT + TRAILING

INVALID_LIST = "qorvfix: Invalid list of members.\n"
HINT = "Try 'qorvfix --help' for more information.\n"


def pieces(*indexes):
    return b"".join(BLOCKS[i] for i in indexes)


def all_but(*indexes):
    return pieces(*(i for i in range(len(BLOCKS)) if i not in indexes))


def size(*indexes):
    return len(pieces(*indexes))


# (list, the blocks it selects in GAPPY, how the summary names them)
SELECTIONS = [
    ("1", [0], "1 member from 1 file"),
    ("2,4", [1, 3], "2 members from 1 file"),
    ("3-4", [2, 3], "2 members from 1 file"),
    ("^2", [0, 2, 3, 4], "4 members from 1 file"),
    ("r1", [4], "1 member from 1 file"),
    ("r^2", [0, 1, 2, 4], "4 members from 1 file"),
    ("1,3:r1", [0, 2, 4], "3 members from 1 file"),
    ("damaged", [0, 2, 3], "3 members from 1 file"),
    ("dam", [0, 2, 3], "3 members from 1 file"),
    ("9", [], "0 members from 0 files"),  # past the last block: nothing
]


def dump_strip_cases():
    cases = []
    for members, chosen, named in SELECTIONS:
        bytes_line = f"{size(*chosen)} bytes %s from {named}.\n"
        # "damaged" makes the index tolerant by itself.
        options = [] if members.startswith("d") else ["-i"]
        cases += [
            Case(f"dump {members}", ["-v", f"--dump={members}"] + options + ["f.qv"],
                 files={"f.qv": GAPPY}, stdout=pieces(*chosen), stderr=bytes_line % "dumped",
                 after={"f.qv": GAPPY}),
            # The complement, and the last file's trailing data.
            Case(f"strip {members}", ["-v", f"--strip={members}"] + options + ["f.qv"],
                 files={"f.qv": GAPPY}, stdout=all_but(*chosen) + TRAILING,
                 stderr=bytes_line % "stripped", after={"f.qv": GAPPY}),
        ]
    return cases


CASES = dump_strip_cases() + [
    Case("dump with trailing data", ["-v", "--dump=d:t", "f.qv"], files={"f.qv": GAPPY},
         stdout=pieces(0, 2, 3) + TRAILING,
         stderr=f"{size(0, 2, 3)} bytes dumped from 3 members from 1 file.\n"
                f"{len(TRAILING)} trailing bytes dumped.\n"),
    Case("strip with trailing data", ["-v", "--strip=d:t", "f.qv"], files={"f.qv": GAPPY},
         stdout=pieces(1, 4),
         stderr=f"{size(0, 2, 3)} bytes stripped from 3 members from 1 file.\n"
                f"{len(TRAILING)} trailing bytes stripped from 1 file.\n"),
    Case("dump-tdata: only the trailing data of each file", ["-v", "--dump-tdata", "a", "b"],
         files={"a": WITH_TAIL, "b": B + b"other tail"}, stdout=TRAILING + b"other tail",
         stderr=f"{len(TRAILING) + 10} trailing bytes dumped.\n"),
    Case("strip-tdata over two files", ["-v", "--strip-tdata", "a", "b"],
         files={"a": WITH_TAIL, "b": B + b"other tail"}, stdout=INTACT + B,
         stderr=f"{len(TRAILING) + 10} trailing bytes stripped from 2 files.\n"),
    Case("strip over two files keeps only the last trailing data", ["--strip=1", "a", "b"],
         files={"a": WITH_TAIL, "b": A + D + b"other tail"}, stdout=B + C + D + b"other tail"),
    Case("strip of every block of one file", ["-v", "--strip=1-3", "a", "b"],
         files={"a": WITH_TAIL, "b": D}, stdout=b"",
         stderr="qorvfix: a: All members stripped, skipping.\n"
                "qorvfix: b: All members stripped, skipping.\n"
                "0 bytes stripped from 0 members from 0 files.\n"),
    Case("lists of two options accumulate", ["--dump=1", "--dump=r1", "f"],
         files={"f": INTACT}, stdout=A + C),
    Case("dump and dump-tdata together", ["--dump=2", "--dump-tdata", "f"],
         files={"f": WITH_TAIL}, stdout=B + TRAILING),
    Case("damaged on an intact file dumps nothing", ["-v", "--dump=damaged", "f"],
         files={"f": INTACT}, stderr="0 bytes dumped from 0 members from 0 files.\n"),
    Case("dump to an output file", ["--dump=2", "-o", "out.qv", "f"], files={"f": INTACT},
         after={"out.qv": B, "f": INTACT}, check=has_default_mode("out.qv")),
    Case("dump to an existing output file", ["--dump=2", "-o", "out.qv", "f"],
         files={"f": INTACT, "out.qv": b"old"}, status=1,
         stderr="qorvfix: Output file 'out.qv' already exists. Use '--force' to overwrite it.\n",
         after={"out.qv": b"old"}),
    Case("dump forced over an existing output file", ["--dump=2", "-f", "-o", "out.qv", "f"],
         files={"f": INTACT, "out.qv": b"old"}, after={"out.qv": B}),
    # The output is refused before anything is truncated, also when the input
    # that it names is opened after another one.
    Case("strip into its own input", ["--strip=1", "-f", "-o", "a.qv", "a.qv"],
         files={"a.qv": INTACT}, status=1,
         stderr="qorvfix: Output file 'a.qv' is the input file.\n", after={"a.qv": INTACT}),
    Case("dump into its second input", ["--dump=1", "-f", "-o", "b.qv", "a.qv", "b.qv"],
         files={"a.qv": INTACT, "b.qv": WITH_TAIL}, status=1,
         stderr="qorvfix: Output file 'b.qv' is the input file.\n",
         after={"a.qv": INTACT, "b.qv": WITH_TAIL}),
    Case("dump into a link to its input", ["--dump=1", "-f", "-o", "link", "a.qv"],
         files={"a.qv": INTACT}, setup=lambda d: os.link(d / "a.qv", d / "link"), status=1,
         stderr="qorvfix: Output file 'link' is the input file.\n", after={"a.qv": INTACT}),
    Case("a file that cannot be opened is skipped", ["--dump=1", "missing", "f"],
         files={"f": INTACT}, status=1, stdout=A,
         stderr="qorvfix: missing: Can't open input file: No such file or directory\n"),
    Case("a file with gaps needs -i", ["--dump=1", "f", "g"], files={"f": GAPPY, "g": INTACT},
         status=2, stdout=A, stderr=re.compile(r"qorvfix: f: Bad trailer at pos \d+\n")),
    # A run that can read no input leaves no output, and a forced one leaves
    # the old file alone.
    *(Case(f"{' '.join([operation, *force])} of an input that cannot be indexed",
           [operation, *force, "-o", "out", "f"], files={"f": b"not qorv", **old}, status=2,
           stderr="qorvfix: f: Input file is too short.\n",
           after={"out": old.get("out")})
      for operation in ("--dump=1", "--strip=1")
      for force, old in (([], {}), (["-f"], {"out": b"old"}))),
    Case("an output with an input that cannot be opened", ["--dump=1", "-o", "out", "missing"],
         status=1, stderr="qorvfix: missing: Can't open input file: No such file or directory\n",
         after={"out": None}),
    Case("standard input must be seekable", ["--dump=1", "-"], stdin=INTACT, status=1,
         stderr="qorvfix: (stdin): Input file is not seekable: Illegal seek\n"),
    # Member lists from the command line.
    Case("member number 0", ["--dump=0", "f"], files={"f": INTACT}, status=1,
         stderr="qorvfix: Numerical argument out of limits.\n"),
    Case("descending across options", ["--remove=3", "--remove=1", "f"], files={"f": INTACT},
         status=1, stderr=INVALID_LIST, after={"f": INTACT}),
    Case("empty last piece", ["--strip=1:", "f"], files={"f": INTACT}, status=1,
         stderr=INVALID_LIST),
    Case("bad multiplier", ["--dump=1s", "f"], files={"f": INTACT}, status=1,
         stderr="qorvfix: Bad multiplier in numerical argument.\n" + HINT),
]


def dd_failures(binary):
    """--dump=damaged gives the damaged member's bytes, as dd takes them."""
    with tmp_directory() as tmp:
        directory = Path(tmp)
        (directory / "f.qv").write_bytes(A + DAMAGED + D)
        taken = subprocess.run(["dd", "if=f.qv", "bs=1", f"skip={len(A)}", f"count={len(DAMAGED)}",
                                "status=none"], cwd=directory, capture_output=True, check=True)
        status, out, err = run_program(binary, ["--dump=damaged", "f.qv"], directory)
        if (status, err) != (0, "") or out != taken.stdout or len(out) != len(DAMAGED):
            return [f"status {status}, {len(out)} bytes, {err!r}"]
    return []


def seekable_stdin_failures(binary):
    """"-" is standard input, read once however often it is named."""
    failures = []
    with tmp_directory() as tmp:
        directory = Path(tmp)
        (directory / "f.qv").write_bytes(WITH_TAIL)
        (directory / "g.qv").write_bytes(D)
        runs = [(["-v", "--dump=r1", "-", "g.qv", "-"], C + D,
                 f"{len(C) + len(D)} bytes dumped from 2 members from 2 files.\n"),
                (["--strip=1", "-", "-"], B + C, "")]
        for args, expected, expected_err in runs:
            with open(directory / "f.qv", "rb") as stdin:
                status, out, err = run_program(binary, args, directory, stdin.fileno())
            if (status, out, err) != (0, expected, expected_err):
                failures.append(f"{args}: status {status}, {len(out)} bytes, {err!r}")
    return failures


CHECKS = [dd_failures, seekable_stdin_failures]


# Remove.

class Kept:
    """The setup and check of a file that must stay the same file: it is
    given INPUT_MODE and INPUT_TIMES, and afterwards it must have the same
    inode, mode and modification time (reading it may change its access
    time)."""

    def __init__(self, name):
        self.name = name
        self.inode = None

    def setup(self, directory):
        give_input_attributes(self.name)(directory)
        self.inode = (directory / self.name).stat().st_ino

    def check(self, directory):
        st = (directory / self.name).stat()
        if (st.st_ino, stat.S_IMODE(st.st_mode), st.st_mtime) != \
                (self.inode, INPUT_MODE, INPUT_TIMES[1]):
            return [f"{self.name} was replaced or lost its attributes"]
        return []



def with_hard_link(kept):
    """A setup: kept's, then a second name h of the file."""
    def setup(directory):
        kept.setup(directory)
        os.link(directory / kept.name, directory / "h")
    return setup


def only_names(directory, names):
    """Failures unless the directory holds exactly `names` (hidden ones too)."""
    held = sorted(os.listdir(directory))
    return [] if held == sorted(names) else [f"the directory holds {held}"]


LONG_NAME = "n" * 252 + ".qv"
REFUSED = Kept("f.qv")
# Kept's check holds for a rewrite in place too: the same inode, mode and times.
IN_PLACE = Kept("f.qv")
CASES += [
    Case("remove 2 of 3 keeps the file's times and mode", ["-v", "--remove=2", "f.qv"],
         files={"f.qv": WITH_TAIL}, setup=give_input_attributes("f.qv"),
         stderr=f"{len(B)} bytes removed from 1 member from 1 file.\n",
         after={"f.qv": A + C + TRAILING}, check=has_input_attributes("f.qv")),
    Case("remove the last block", ["--remove=r1", "f.qv"], files={"f.qv": INTACT},
         after={"f.qv": A + B}),
    Case("remove blocks of a file with gaps", ["-v", "-i", "--remove=1,3:r1", "f.qv"],
         files={"f.qv": GAPPY}, after={"f.qv": pieces(1, 3) + TRAILING},
         stderr=f"{size(0, 2, 4)} bytes removed from 3 members from 1 file.\n"),
    Case("remove damaged blocks and the trailing data", ["-v", "--remove=d:t", "f.qv"],
         files={"f.qv": GAPPY}, after={"f.qv": pieces(1, 4)},
         stderr=f"{size(0, 2, 3)} bytes removed from 3 members from 1 file.\n"
                f"{len(TRAILING)} trailing bytes removed from 1 file.\n"),
    Case("remove-tdata", ["-v", "--remove-tdata", "f.qv", "g.qv"],
         files={"f.qv": WITH_TAIL, "g.qv": INTACT}, after={"f.qv": INTACT, "g.qv": INTACT},
         stderr=f"{len(TRAILING)} trailing bytes removed from 1 file.\n"),
    Case("remove everything is refused", ["-v", "--remove=1-2", "f.qv", "g.qv"],
         files={"f.qv": B + TRAILING, "g.qv": INTACT}, setup=REFUSED.setup,
         status=2, stderr="qorvfix: f.qv: All members would be removed, skipping.\n"
                          f"{len(A + B)} bytes removed from 2 members from 1 file.\n",
         after={"f.qv": B + TRAILING, "g.qv": C}, check=REFUSED.check),
    Case("a name given twice is processed twice", ["-v", "--remove=1", "f.qv", "f.qv"],
         files={"f.qv": WITH_TAIL}, after={"f.qv": C + TRAILING},
         stderr=f"{len(A + B)} bytes removed from 2 members from 2 files.\n"),
    Case("remove through a symbolic link changes the file it leads to", ["--remove=1", "link"],
         files={"f.qv": INTACT}, setup=lambda d: os.symlink("f.qv", d / "link"),
         after={"f.qv": B + C},
         check=lambda d: [] if (d / "link").is_symlink() else ["the link was replaced"]),
    # A new file would part the names; in place, both see the change.
    Case("a file with another hard link is rewritten in place", ["--remove=1", "f.qv", "g.qv"],
         files={"f.qv": WITH_TAIL, "g.qv": INTACT}, setup=with_hard_link(IN_PLACE),
         after={"f.qv": B + C + TRAILING, "h": B + C + TRAILING, "g.qv": B + C},
         check=IN_PLACE.check),
    Case("a name of 255 bytes", ["--remove=2", LONG_NAME], files={LONG_NAME: INTACT},
         after={LONG_NAME: A + C}, check=lambda d: only_names(d, [LONG_NAME])),
    Case("remove refuses standard input by name", ["--remove=1", "-"], stdin=INTACT, status=1,
         stderr="qorvfix: -: Can't open input file: No such file or directory\n"),
]


# An unprivileged user removing members from files a new file could not
# replace unchanged: another user's file, the user's own in a group the user
# is not in, a directory the user may not write, a sticky directory of
# another user. Each file keeps its owner, group, inode and mode, and its
# times where the user owns it (only the owner may set them back), and the
# next name follows. The user's own file is replaced as usual, still with
# its owner, group, mode and times.
NOBODY = 65534
ROOT = (0, 0)


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


class Owned:
    """Files f.qv and g.qv that any user may write, owned by `owner`, in a
    directory of `directory_mode`."""
    names = ("f.qv", "g.qv")

    def __init__(self, directory_mode, owner, in_place=True):
        self.directory_mode, self.owner, self.in_place = directory_mode, owner, in_place
        self.inodes = {}

    def setup(self, directory):
        for name in self.names:
            path = directory / name
            os.chown(path, *self.owner)
            os.chmod(path, 0o666)
            os.utime(path, INPUT_TIMES)
            self.inodes[name] = path.stat().st_ino
        os.chmod(directory, self.directory_mode)

    def check(self, directory):
        failures = only_names(directory, self.names)
        for name in self.names:
            st = (directory / name).stat()
            kept = ((st.st_uid, st.st_gid), stat.S_IMODE(st.st_mode))
            if kept != (self.owner, 0o666):
                failures.append(f"{name}: owner, group and mode {kept}")
            if self.owner[0] == NOBODY and st.st_mtime != INPUT_TIMES[1]:
                failures.append(f"{name}: modification time {st.st_mtime}")
            if self.in_place and st.st_ino != self.inodes[name]:
                failures.append(f"{name} was replaced by a new file")
        return failures


def removed_as_nobody(name, owned):
    return Case(name, ["--remove=1", "f.qv", "g.qv"], files={"f.qv": INTACT, "g.qv": WITH_TAIL},
                setup=owned.setup, preexec=as_nobody, after={"f.qv": B + C, "g.qv": B + C + TRAILING},
                check=owned.check)


if os.geteuid() == 0:
    CASES += [
        removed_as_nobody("another user's file", Owned(0o777, ROOT)),
        removed_as_nobody("a group the user is not in", Owned(0o777, (NOBODY, 0))),
        removed_as_nobody("a directory the user may not write", Owned(0o755, ROOT)),
        removed_as_nobody("a sticky directory of another user", Owned(0o1777, ROOT)),
        removed_as_nobody("the user's own file", Owned(0o777, (NOBODY, NOBODY), in_place=False)),
    ]
else:
    print("note: the runs as another user need root; skipped")


def untouched_failures(binary):
    """Nothing to remove: the file is not rewritten, its times stay."""
    failures = []
    for args, content in [(["--remove=damaged"], INTACT), (["--remove-tdata"], INTACT),
                          (["--remove=7"], INTACT)]:
        with tmp_directory() as tmp:
            directory = Path(tmp)
            path = directory / "f.qv"
            path.write_bytes(content)
            os.utime(path, (1_000_000_000, 1_200_000_000))
            before = path.stat()
            status, out, err = run_program(binary, args + ["f.qv"], directory)
            after = path.stat()
            if (status, out, err) != (0, b"", ""):
                failures.append(f"{args}: status {status}, {err!r}")
            if (after.st_ino, after.st_mtime) != (before.st_ino, before.st_mtime):
                failures.append(f"{args}: the file was rewritten")
            if path.read_bytes() != content or sorted(os.listdir(directory)) != ["f.qv"]:
                failures.append(f"{args}: the directory holds other files or contents")
    return failures


CHECKS += [untouched_failures]


# Split.

def tested_failures(directory, names):
    """Every one of `names` must pass qorv -t."""
    failures = []
    for name in names:
        status, _, err = run_program(qorv_binary(), ["-t", name], directory)
        if status != 0:
            failures.append(f"{name} fails qorv -t: {err!r}")
    return failures


def members_pass(names):
    """A check: every file of `names` passes qorv -t."""
    return lambda directory: tested_failures(directory, names)


def in_directory(directory_name, name=None, content=b""):
    """A setup: makes the directory, with the file `name` in it when given."""
    def setup(directory):
        (directory / directory_name).mkdir()
        if name:
            (directory / directory_name / name).write_bytes(content)
    return setup


def numbered(pattern, count, blocks):
    return {pattern % (i + 1): block for i, block in enumerate(blocks)}


TWELVE = [make_member(text_data(500 + i, seed=i)) for i in range(12)]
# The trailer of the second member claims both: the first is peeled off and
# the rest of the entry is trailing data.
SPANNING = bytearray(A + B)
SPANNING[-8:] = (len(A) + len(B)).to_bytes(8, "little")
SPANNING = bytes(SPANNING)


def member_done(*names):
    return "".join(f"Member '{name}' done \n" for name in names).encode()


CASES += [
    Case("split three members", ["-v", "-s", "data.qv"], files={"data.qv": INTACT},
         stdout=member_done("rec1data.qv", "rec2data.qv", "rec3data.qv"),
         after={"rec1data.qv": A, "rec2data.qv": B, "rec3data.qv": C, "data.qv": INTACT},
         check=members_pass(["rec1data.qv", "rec2data.qv", "rec3data.qv"])),
    Case("split twelve members: two digits", ["-s", "data.qv"],
         files={"data.qv": b"".join(TWELVE)}, after=numbered("rec%02ddata.qv", 12, TWELVE),
         check=members_pass([f"rec{i:02d}data.qv" for i in range(1, 13)])),
    Case("split gaps, damaged members and trailing data", ["-v", "-s", "f.qv"],
         files={"f.qv": GAPPY},
         stdout=member_done(*(f"rec{i}f.qv" for i in range(1, 7))),
         after=numbered("rec%df.qv", 6, BLOCKS + [TRAILING]),
         check=members_pass(["rec2f.qv", "rec5f.qv"])),
    Case("split into a directory", ["-s", "dir/data.qv"],
         setup=in_directory("dir", "data.qv", A + B),
         after={"dir/rec1data.qv": A, "dir/rec2data.qv": B}),
    Case("split with an output name", ["-s", "-o", "out/x.qv", "data.qv"],
         files={"data.qv": A + B}, setup=in_directory("out"),
         after={"out/rec1x.qv": A, "out/rec2x.qv": B}),
    Case("split with an output directory", ["-s", "-o", "out/", "data.qv"],
         files={"data.qv": A + B}, setup=in_directory("out"),
         after={"out/rec1": A, "out/rec2": B}),
    Case("split a single member: a copy", ["-s", "data.qv"], files={"data.qv": A},
         after={"rec1data.qv": A}),
    Case("split a trailer spanning two members", ["-s", "s.qv"], files={"s.qv": SPANNING},
         after={"rec1s.qv": A, "rec2s.qv": SPANNING[len(A):], "rec3s.qv": None},
         check=members_pass(["rec1s.qv"])),
    Case("split stops at an existing name", ["-s", "data.qv"],
         files={"data.qv": INTACT, "rec2data.qv": b"old"}, status=1,
         stderr="qorvfix: Output file 'rec2data.qv' already exists. "
                "Use '--force' to overwrite it.\n",
         after={"rec1data.qv": A, "rec2data.qv": b"old", "rec3data.qv": None}),
    Case("split forced over existing names", ["-f", "-s", "data.qv"],
         files={"data.qv": INTACT, "rec2data.qv": b"old"},
         after={"rec1data.qv": A, "rec2data.qv": B, "rec3data.qv": C}),
    Case("split refuses to write over its input", ["-f", "-s", "-o", "x.qv", "rec1x.qv"],
         files={"rec1x.qv": INTACT}, status=1,
         stderr="qorvfix: Output file 'rec1x.qv' is the input file.\n",
         after={"rec1x.qv": INTACT, "rec2x.qv": None}),
    Case("split of a file not in the format", ["-s", "data"], files={"data": b"x" * 100},
         status=2, stderr="qorvfix: data: Bad magic number (file not in qorv format).\n",
         after={"rec1data": None}),
]
