"""qorvfix -d and -t with several threads against -n 1, on the recovery
tool's decompression fixtures and on the multi-member files of qorv's
table: its own index and its final-code lines must not change a thing."""
import cases_fix_decompress
from cases_threads_decompress import FILES
from harness import Case
from threads_compare import comparison, decodes

CASES_COMPARED = [
    Case(f"{name} {' '.join(run)}", run + [name], files={name: contents})
    for name, contents in cases_fix_decompress.FIXTURES.items()
    for run in cases_fix_decompress.RUNS if decodes(run)
] + [
    Case(f"{name} {' '.join(options)}", options + ["f.qv"], files={"f.qv": contents})
    for name, contents in FILES.items() for options in (["-tvv"], ["-dc", "-v"], ["-d"])
] + [
    Case(f"{name} from stdin", ["-dcvv"], stdin=contents) for name, contents in FILES.items()
]

CHECKS = [comparison(case) for case in CASES_COMPARED]
