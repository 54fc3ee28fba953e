#!/usr/bin/env python3
"""The bash completion file: completion.py FILE MANDIR

Loads FILE in bash, completes lines as readline would hand them over, and
checks the candidates: option names (and that every option of each
program's manual page is offered, and no other), member-list words, and the
file names each operation takes.
"""
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

from documented_options import page_options
from failures import report_and_exit

DEFAULT_BREAKS = " \t\n\"'@><=;|&(:"
FILES = ["a.qv", "b.tqv", "c.txt", "d.lzma", "e f.qv"]
DIRECTORY = "sub"
ALL = {*FILES, DIRECTORY}
COMPRESSED = {"a.qv", "b.tqv", "e f.qv", DIRECTORY}

# (line up to the cursor, the candidates; word breaks, when not the default)
CASES = [
    ("qorv --dec", {"--decompress"}),
    ("qorv --dictionary-s", {"--dictionary-size="}),
    ("qorvfix --rem", {"--remove=", "--remove-tdata"}),
    ("qorv ", {"c.txt", "d.lzma", DIRECTORY}),
    ("qorv -F ", ALL),
    ("qorv -k --recompress ", ALL),
    ("qorv -dk ", COMPRESSED),
    ("qorv -c --test -- ", COMPRESSED),
    ("qorv -9 -l ", COMPRESSED),
    ("qorv -d -o ", ALL),
    ("qorv -d --output=", ALL),
    ("qorv -d --output=c", {"c.txt"}),
    ("qorv -s ", set()),
    ("qorv -ks ", set()),
    ("qorv -s 20 ", {"c.txt", "d.lzma", DIRECTORY}),
    ("qorv --threads=", set()),
    ("qorvfix -A ", {"d.lzma", DIRECTORY}),
    ("qorvfix -kA ", {"d.lzma", DIRECTORY}),
    ("qorvfix -R ", COMPRESSED),
    ("qorvfix -s ", COMPRESSED),
    ("qorvfix -m a.qv ", COMPRESSED),
    ("qorvfix -D ", set()),
    ("qorvfix -D 1M-2M ", COMPRESSED),
    ("qorvfix --dump=", {"damaged", "tdata"}),
    ("qorvfix --strip=1:d", {"damaged"}),
    ("qorvfix --strip=1:d", {"--strip=1:damaged"}, " \t\n"),
    ("qorvfix --remove=r1:", {"damaged", "tdata"}),
    ("qorvfix --output=e", {"e f.qv"}),
    ("qorvfix --output=e", {"--output=e f.qv"}, " \t\n"),
]


def completion_words(line, breaks):
    """COMP_WORDS and COMP_CWORD as bash makes them: blank-separated words,
    each break character a word of its own."""
    words, word = [], ""
    for char in line:
        if char in " \t\n":
            if word:
                words.append(word)
            word = ""
        elif char in breaks:
            if word:
                words.append(word)
            words.append(char)
            word = ""
        else:
            word += char
    if word or line[-1:] in " \t\n":
        words.append(word)
    return words, len(words) - 1


def complete(completion_file, directory, line, breaks=DEFAULT_BREAKS):
    words, cword = completion_words(line, breaks)
    program = words[0]
    script = (f"source {shlex.quote(str(completion_file))}\n"
              f"cd {shlex.quote(str(directory))}\n"
              f"COMP_WORDBREAKS={shlex.quote(breaks)}\n"
              f"COMP_LINE={shlex.quote(line)}; COMP_POINT={len(line)}\n"
              f"COMP_WORDS=({' '.join(shlex.quote(w) for w in words)}); COMP_CWORD={cword}\n"
              f"_{program}\n"
              "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
    done = subprocess.run(["bash", "--norc", "-c", script], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    if done.returncode != 0 or done.stderr:
        raise RuntimeError(f"{line!r}: status {done.returncode}: {done.stderr}")
    return {candidate for candidate in done.stdout.split("\n") if candidate}


def main():
    completion_file, man_dir = Path(sys.argv[1]).resolve(), Path(sys.argv[2])
    failures = []
    with tempfile.TemporaryDirectory() as directory:
        for name in FILES:
            (Path(directory) / name).write_bytes(b"")
        (Path(directory) / DIRECTORY).mkdir()
        for line, expected, *breaks in CASES:
            got = complete(completion_file, directory, line, *breaks)
            if got != expected:
                failures.append(f"{line!r}: {sorted(got)}, expected {sorted(expected)}")
        for program in ("qorv", "qorvfix"):
            documented, _ = page_options(man_dir / f"{program}.1")
            names = {name for option in documented for name in option.names()}
            got = {name.rstrip("=") for name in complete(completion_file, directory, f"{program} -")}
            for name in sorted(names - got):
                failures.append(f"{program}: {name} is documented but not completed")
            for name in sorted(got - names):
                failures.append(f"{program}: {name} is completed but not documented")
    report_and_exit(failures)


if __name__ == "__main__":
    main()
