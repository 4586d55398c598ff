#!/usr/bin/env bash
# Speed of each form of the digit-item kernel this CPU runs (scalar, AVX2,
# AVX-512) on each kind of text the decoder has a fast path for, and of the
# strict-line kernel on the kinds that are strict hex text, in memory, the
# forms taking turns in one process; medians in GB/s of text. Each form's
# bytes are checked against what the text stands for.
#
# Usage: bench/kernel_speed.sh [-s MiB] [-r rounds]
#   -s  size of the random bytes behind each text (default 16)
#   -r  rounds (default 15)
set -euo pipefail
cd "$(dirname "$0")/.."

mib=16
rounds=15
while getopts "s:r:" option; do
  case $option in
    s) mib=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) sed -n '7,9p' "$0" >&2; exit 2 ;;
  esac
done

tools/install_tools.sh build
make -s configure >/dev/null
cmake --build build --target korvane_kernel_speed >/dev/null
echo "korvane $(git rev-parse --short HEAD 2>/dev/null || echo '?') on $(uname -m), \
$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), \
load $(cut -d' ' -f1-3 /proc/loadavg), $mib MiB behind each text, median of $rounds rounds"
echo
build/korvane_kernel_speed "$mib" "$rounds"
