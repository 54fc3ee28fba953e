"""Repair on workers, against the same runs on one thread."""
import cases_fix_repair
from threads_search import tables_and_checks

CASES, CHECKS = tables_and_checks([cases_fix_repair], {"-R"})
