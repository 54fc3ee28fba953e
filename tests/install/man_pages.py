#!/usr/bin/env python3
"""The manual pages against the programs: man_pages.py QORV QORVFIX MANDIR

Every option the help text lists is documented, with the same short and
long name, the same argument and the default the help gives; every option
the page documents is in the help text or in PAGE_ONLY below, and the
program's parser accepts it with the argument the page says. The page
explains the exit statuses the help text gives, and the version in its title
line is the programs' version.
"""
import re
import subprocess
import sys
from pathlib import Path

from documented_options import help_options, page_entries, page_options, page_version
from failures import report_and_exit

# Options a page documents that the help text leaves out, and why.
PAGE_ONLY = {
    "qorv": {},
    "qorvfix": {
        "--threads": "the help text does not list the threads option",
        "--dump-tdata": "the help text shows only the list form --dump=tdata",
        "--strip-tdata": "the help text shows only the list form --strip=tdata",
        "--remove-tdata": "the help text shows only the list form --remove=tdata",
    },
}


def run(binary, args):
    done = subprocess.run([binary, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return done.returncode, done.stderr


def parser_failures(binary, option):
    """The parser must take the option with the argument the page gives
    it: --help first, so that an accepted option never acts."""
    failures = []
    forms = []
    if option.long:
        if option.arg is None:
            forms += [([option.long], None), ([option.long + "=1"], "doesn't allow")]
        elif option.arg_optional:
            forms += [([option.long], None), ([option.long + "=1"], None)]
        else:
            forms += [([option.long + "=1"], None), ([option.long], "requires an argument")]
    if option.short:
        if option.arg is None or option.arg_optional:
            forms.append(([option.short], None))
        else:
            forms += [([option.short, "1"], None), ([option.short], "requires an argument")]
    for args, refusal in forms:
        status, err = run(binary, ["--help", *args])
        if refusal is None and status != 0:
            failures.append(f"{' '.join(args)} is refused: {err.strip()}")
        if refusal is not None and (status != 1 or refusal not in err):
            failures.append(f"{' '.join(args)}: expected '{refusal}', got status {status}: {err.strip()}")
    return failures


def default_failures(option, help_text, page_text):
    """A default the help gives in brackets ("[36]", "[default 6]") is
    in the page's entry."""
    match = re.search(r"\[(?:default )?([^\]]+)\]", help_text)
    if match and match.group(1) not in page_text:
        return [f"{option.key}: the help's default '{match.group(1)}' is not in the page's entry"]
    return []


def check(binary, page, verbose_help):
    program = Path(binary).name
    failures = []
    helped, help_texts = help_options(binary, verbose_help)
    documented, page_texts = page_options(page)
    by_key = {}
    for option in documented:
        if option.key in by_key:
            failures.append(f"{option.key} is documented twice")
        by_key[option.key] = option
    for option in helped:
        page_option = by_key.get(option.key)
        if page_option is None:
            failures.append(f"{option.key} is in the help text but not in the page")
        elif page_option != option:
            failures.append(f"{option.key}: the help text says {option}, the page {page_option}")
        else:
            failures += default_failures(option, help_texts[option], page_texts[page_option])
    helped_keys = {option.key for option in helped}
    for option in documented:
        if option.key not in helped_keys and option.key not in PAGE_ONLY[program]:
            failures.append(f"{option.key} is in the page but neither in the help text nor in PAGE_ONLY")
        failures += parser_failures(binary, option)
    help_text = subprocess.run([binary, "--help"], stdout=subprocess.PIPE, text=True, check=True).stdout
    statuses = set(re.findall(r"(\d) (?:for|to indicate)", help_text.partition("Exit status:")[2]))
    page_statuses = {tag for tag, _ in page_entries(page, "EXIT STATUS")}
    if not statuses or page_statuses != statuses:
        failures.append(f"exit statuses: the help text gives {sorted(statuses)}, "
                        f"the page {sorted(page_statuses)}")
    version = subprocess.run([binary, "--version"], stdout=subprocess.PIPE, text=True,
                             check=True).stdout.split("\n")[0].split()[-1]
    if page_version(page) != version:
        failures.append(f"the page is of version {page_version(page)}, the program {version}")
    return [f"{program}: {failure}" for failure in failures]


def main():
    qorv, qorvfix, man_dir = sys.argv[1:4]
    failures = check(qorv, Path(man_dir) / "qorv.1", False)
    # The recovery tool lists its debugging options only with -v first.
    failures += check(qorvfix, Path(man_dir) / "qorvfix.1", True)
    report_and_exit(failures)


if __name__ == "__main__":
    main()
