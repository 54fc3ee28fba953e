#!/usr/bin/env bash
# Makes the benchmark set in DIR (default: bench/data) from what a fresh
# machine has installed, the same way every time, and prints each file's
# sha256 so that results from two machines can be compared.
#   text.txt     man pages as text, 30 MB
#   include.tar  a tar of /usr/include, 40 MB
#   binaries.tar a tar of executables and libraries, 30 MB
#   random.bin   10 MB of seeded pseudo-random bytes
#   log.txt      a very repetitive log, 50 MB
# No pipefail: the producers cut off by head die of SIGPIPE by design.
set -eu
dir=${1:-$(dirname "$0")/data}
mkdir -p "$dir"
mb=1000000
tar_sorted() { tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf - "$@" 2>/dev/null; }

[ -s "$dir/text.txt" ] ||
  find /usr/share/man/man1 /usr/share/man/man3 -name '*.gz' -print0 | sort -z |
    xargs -0 zcat 2>/dev/null | head -c $((30 * mb)) >"$dir/text.txt"
[ -s "$dir/include.tar" ] || tar_sorted /usr/include | head -c $((40 * mb)) >"$dir/include.tar"
[ -s "$dir/binaries.tar" ] ||
  tar_sorted /usr/bin /usr/lib/x86_64-linux-gnu | head -c $((30 * mb)) >"$dir/binaries.tar"
[ -s "$dir/random.bin" ] ||
  python3 -c "import random,sys; random.seed(1); sys.stdout.buffer.write(random.randbytes(10*$mb))" >"$dir/random.bin"
[ -s "$dir/log.txt" ] || python3 - "$dir/log.txt" $((50 * mb)) <<'PY'
import random, sys
random.seed(2)
levels = ["INFO", "INFO", "INFO", "DEBUG", "WARN"]
paths = ["/", "/index.html", "/api/items", "/api/users", "/static/app.js"]
with open(sys.argv[1], "w") as out:
    size, t = int(sys.argv[2]), 1700000000
    written = 0
    while written < size:
        t += random.randint(0, 2)
        line = "%d %s server[%d]: GET %s 200 served in %d ms\n" % (
            t, random.choice(levels), 4242, random.choice(paths), random.randint(1, 40))
        out.write(line)
        written += len(line)
PY
truncate -s $((50 * mb)) "$dir/log.txt"
(cd "$dir" && sha256sum text.txt include.tar binaries.tar random.bin log.txt)
