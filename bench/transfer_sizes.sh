#!/usr/bin/env bash
# The transfer sizes measured against each other: korvane built once for
# each size of the file cache's windows and the filters' reads (in KiB),
# from the source tree as committed, then timed by bench/side_by_side.sh,
# the builds taking turns, the first size given being the table's binary 0.
#
# Usage: bench/transfer_sizes.sh [-k KiB,...] [-s MiB,...] [-d DIR,...] [-r rounds]
#   -k  the sizes to build (default 64,256,1024)
#   -s, -d, -r  as bench/side_by_side.sh has them (default 1024, both places, 5)
set -euo pipefail
cd "$(dirname "$0")/.."

kib_list=64,256,1024
passed=(-s 1024 -r 5)
while getopts "k:s:d:r:" option; do
  case $option in
    k) kib_list=$OPTARG ;;
    s | d | r) passed+=("-$option" "$OPTARG") ;;
    *) sed -n '7,9p' "$0" >&2; exit 2 ;;
  esac
done

builds=$(mktemp -d /tmp/korvane-sizes-XXXXXX)
trap 'rm -rf "$builds"' EXIT
binaries=()
IFS=, read -ra kibs <<<"$kib_list"
for kib in "${kibs[@]}"; do
  tree=$builds/$kib
  mkdir -p "$tree"
  git archive HEAD | tar -x -C "$tree"
  sed -i "s/kWindowSize = [0-9 *]*;/kWindowSize = $kib * 1024;/" "$tree/src/channels/file_cache.hpp"
  sed -i "s/kFilterBlockBytes = [0-9 *]*;/kFilterBlockBytes = $kib * 1024;/" "$tree/src/commands/stream_filters.hpp"
  grep -q "kWindowSize = $kib \* 1024;" "$tree/src/channels/file_cache.hpp"
  grep -q "kFilterBlockBytes = $kib \* 1024;" "$tree/src/commands/stream_filters.hpp"
  cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$tree/build" --target korvane --parallel "$(nproc)" >/dev/null
  cp "$tree/build/korvane" "$builds/korvane-$kib-KiB"
  binaries+=("$builds/korvane-$kib-KiB")
  rm -rf "$tree"
done
bench/side_by_side.sh "${passed[@]}" "${binaries[@]}"
