#!/usr/bin/env bash
# Time and peak memory of an encoding and a decoding of a random file.
# Usage: bench/convert_speed.sh [MiB]   (builds first with `make build`)
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-64}
make -s build >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c "$((mib * 1048576))" /dev/urandom >"$work/data.bin"
cp "$work/data.bin" "$work/original.bin"
measure() {
  local what=$1 keys=$2
  /usr/bin/time -f "$what ${mib} MiB: %e s, peak %M KiB" \
    sh -c "cd '$work' && printf '$keys' | '$PWD/build/korvane' >/dev/null"
}
measure encode ';data.bin\r\033'
measure decode '<data.bin\r\033'
cmp "$work/data.bin" "$work/original.bin" && echo "round trip exact"
