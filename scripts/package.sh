#!/usr/bin/env bash
# Makes the Debian package of a build (default: build) with cpack, unpacks
# it into an empty folder and tries what it holds: a round trip and a
# listing with the unpacked programs, and the unpacked manual pages through
# man. The package is left in BUILD/package.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
rm -rf "$dir/package"
cpack --config "$dir/CPackConfig.cmake" -G DEB -B "$dir/package" >/dev/null
deb=$(echo "$dir"/package/qorv_*.deb)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/root" "$work/run"
dpkg-deb -x "$deb" "$work/root"
bin=$work/root/usr/bin
for file in usr/share/doc/qorv/copyright usr/share/bash-completion/completions/qorv \
            usr/share/bash-completion/completions/qorvfix; do
  [ -s "$work/root/$file" ] || { echo "$deb: no $file" >&2; exit 1; }
done
version=$(dpkg-deb -f "$deb" Version)
[ "$("$bin/qorv" -V | head -n 1)" = "qorv $version" ] ||
  { echo "$deb: version $version, but qorv says $("$bin/qorv" -V | head -n 1)" >&2; exit 1; }

cd "$work/run"
cat "$bin/qorv" "$bin/qorvfix" "$bin/qorv" > data
cp data original
"$bin/qorv" -b 1M data
"$bin/qorvfix" -l data.qv
"$bin/qorv" -d data.qv
cmp data original
for page in qorv qorvfix; do
  MANWIDTH=80 man -l "$work/root/usr/share/man/man1/$page.1" > "$page.txt" 2> "$page.err"
  if [ -s "$page.err" ] || ! grep -q "^NAME" "$page.txt"; then
    echo "man -l $page.1:" >&2
    cat "$page.err" >&2
    exit 1
  fi
done
echo "$deb: unpacked programs and pages work"
