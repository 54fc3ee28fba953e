"""Merge and range decompression on workers, against the same runs on one
thread."""
import cases_fix_merge
import cases_fix_range
from threads_search import tables_and_checks

CASES, CHECKS = tables_and_checks([cases_fix_merge, cases_fix_range], {"-m", "-D"})
