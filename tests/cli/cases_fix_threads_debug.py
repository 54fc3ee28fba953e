"""Debug-repair, debug-delay and debug-decompress on workers, against the
same runs on one thread."""
import cases_fix_debug
from threads_search import tables_and_checks

CASES, CHECKS = tables_and_checks([cases_fix_debug], {"-Z", "-Y"})
