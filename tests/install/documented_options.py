"""The options a program's help text lists and the options its manual page
documents, read into the same form so that the two can be compared."""
import re
import subprocess
from dataclasses import dataclass
from typing import Optional


@dataclass(frozen=True)
class Option:
    short: Optional[str]  # "-b", or None
    long: Optional[str]  # "--member-size", or None
    arg: Optional[str]  # the argument's name ("bytes"), or None
    arg_optional: bool = False  # "[=arg]"

    @property
    def key(self):
        return self.long or self.short

    def names(self):
        return [name for name in (self.short, self.long) if name]


HELP_LINE = re.compile(
    r"^  (?:(-\w)(?:, |  ))?\s*(--[\w-]+)?(\[=[^\]\s]+\]|=\S+)?(?:\s{2,}(.*))?$")
LEVELS = re.compile(r"^  -0 \.\. -9\s{2,}(.*)$")
LONG = re.compile(r"(--[a-z][\w-]*)(\[=([^\]]+)\]|=(\S+))?")
SHORT = re.compile(r"^(-\w)(\[([^\]]+)\]| (\S+?),?(?=\s|$))?")


def levels(description, defaults):
    """-0 .. -9 is one line of the help and one entry of a page."""
    options = [Option(f"-{level}", None, None) for level in range(10)]
    for option in options:
        defaults[option] = description
    return options


def _argument(text):
    return text.replace("<", "").replace(">", "")


def help_options(binary, verbose=False):
    """The options of `binary --help` (with -v first, which shows the
    debugging options of the recovery tool), and the text each line gives."""
    args = [binary] + (["-v"] if verbose else []) + ["--help"]
    text = subprocess.run(args, stdout=subprocess.PIPE, check=True, text=True).stdout
    options, descriptions = [], {}
    in_options = False
    for line in text.splitlines():
        if line == "Options:":
            in_options = True
            continue
        if not in_options or not re.match(r" +-", line):
            in_options = in_options and line.startswith("  ")
            continue
        match = LEVELS.match(line)
        if match:
            options += levels(match.group(1), descriptions)
            continue
        match = HELP_LINE.match(line)
        if not match:
            raise ValueError(f"unreadable help line: {line!r}")
        short, long, arg, description = match.groups()
        optional = bool(arg and arg.startswith("["))
        if arg:
            arg = _argument(arg.strip("[]").lstrip("="))
        option = Option(short, long, arg, optional)
        options.append(option)
        descriptions[option] = description or ""
    return options, descriptions


def roff_text(text):
    """Text of a roff line with the font changes and escapes taken out."""
    text = re.sub(r"\\f(\[[^\]]*\]|\(..|.)", "", text)
    text = text.replace("\\-", "-").replace("\\&", "").replace("\\ ", " ")
    text = text.replace("\\(aq", "'").replace("\\e", "\\")
    return text


def roff_words(text):
    """The arguments of a macro line: words, or "quoted words"."""
    return [m.group(1) if m.group(1) is not None else m.group(2)
            for m in re.finditer(r'"([^"]*)"|(\S+)', text)]


def macro_text(line):
    """Text of one line, a macro's arguments joined as the font-alternating
    macros join them."""
    if not line.startswith("."):
        return roff_text(line)
    name, _, rest = line[1:].partition(" ")
    words = roff_words(rest)
    joiner = " " if name in ("B", "I", "SM") else ""
    return roff_text(joiner.join(words))


def page_entries(page_path, wanted="OPTIONS"):
    """The entries of one section of a page (OPTIONS unless `wanted` names
    another): (tag, the text of its paragraph). Entries are .TP paragraphs;
    their tag is the next line."""
    lines = open(page_path, encoding="utf-8").read().splitlines()
    entries = []
    section = None
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith(".SH "):
            section = line[4:].strip('"')
        elif section == wanted and line == ".TP":
            tag = macro_text(lines[i + 1])
            body = []
            i += 2
            while i < len(lines) and not re.match(r"\.(TP|SH|SS)\b", lines[i]):
                if not lines[i].startswith('.\\"'):
                    body.append(macro_text(lines[i]))
                i += 1
            entries.append((tag, " ".join(" ".join(body).split())))
            continue
        i += 1
    return entries


def page_options(page_path):
    """The options a page documents, and the text of each one's entry."""
    options, descriptions = [], {}
    for tag, body in page_entries(page_path):
        if re.fullmatch(r"-0 \.\. -9", tag):
            options += levels(body, descriptions)
            continue
        short_match = SHORT.match(tag)
        long_match = LONG.search(tag)
        if not short_match and not long_match:
            raise ValueError(f"{page_path}: entry {tag!r} names no option")
        short = short_match.group(1) if short_match else None
        short_arg = short_match and (short_match.group(3) or short_match.group(4))
        long = long_match.group(1) if long_match else None
        long_arg = long_match and (long_match.group(3) or long_match.group(4))
        if short and long and short_arg != long_arg:
            raise ValueError(f"{page_path}: {tag!r}: the two forms take different arguments")
        optional = bool((long_match and long_match.group(3)) or
                        (not long and short_match and short_match.group(3)))
        option = Option(short, long, long_arg or short_arg or None, optional)
        options.append(option)
        descriptions[option] = body
    return options, descriptions


def page_version(page_path):
    """The version in the page's title line: .TH NAME 1 DATE "qorv 0.1" ..."""
    for line in open(page_path, encoding="utf-8"):
        if line.startswith(".TH "):
            return roff_words(line[4:])[3].split()[-1]
    raise ValueError(f"{page_path}: no .TH line")
