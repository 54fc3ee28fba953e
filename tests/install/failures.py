"""The end of every check here: its failures printed, and the exit status."""
import sys


def report_and_exit(failures):
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)
