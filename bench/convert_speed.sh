#!/usr/bin/env bash
# Speed and peak memory of korvane's in-place conversions beside the usual
# tools, on random files, as ratios. Every tool runs once per round, round
# after round, so that a busy machine slows them alike; the table shows the
# median of the rounds. Every korvane result is checked byte for byte: the
# encoding against `xxd -p -c32 -u` with CR LF line ends, the decoding
# against the original bytes. A second table times the same conversions as
# shell commands: `korvane encode FILE` in place, and korvane as a filter
# in a pipe beside xxd in the same pipe; for decoding, the strict default
# and --tolerant, each in place and as a filter.
#
# Usage: bench/convert_speed.sh [-s MiB,MiB,...] [-r rounds] [-d directory]
#   -s  sizes of the random inputs (default 1,64,256)
#   -r  rounds per size (default 3)
#   -d  work on the disk in this directory instead of /dev/shm; the runs
#       then include the commit to the medium, and a cp + sync + mv of an
#       output-sized file over the target is timed beside them
# Builds korvane first with `make program`.
set -euo pipefail
cd "$(dirname "$0")/.."

sizes=1,64,256
rounds=3
disk=
while getopts "s:r:d:" option; do
  case $option in
    s) sizes=$OPTARG ;;
    r) rounds=$OPTARG ;;
    d) disk=$OPTARG ;;
    *) sed -n '12,18p' "$0" >&2; exit 2 ;;
  esac
done

source bench/timing.sh
ensure_tools
build_korvane
work=$(mktemp -d "${disk:-/dev/shm}/korvane-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
printf ';DATA.BIN\r\033' >"$work/encode.keys"
printf '<DATA.BIN\r\033' >"$work/decode.keys"

# Every command runs in $work, which also keeps the timings.
records=$work
measure() { measure_in "$work" "$@"; }

# On the disk every timed run starts with nothing of the work directory
# waiting to be written, so that no run pays for the one before it.
settle() { if [ -n "$disk" ]; then sync -f "$work"; fi; }

check_same() {
  cmp -s "$1" "$2" || { echo "korvane's $3 differs from $4" >&2; exit 1; }
}

declare -A korvane_seconds korvane_peak

# One line of the table: size, conversion, and the names of the records of
# korvane, xxd, basenc and the cp + sync + mv baseline for it.
row() {
  local mib=$1 conversion=$2 replace=$3 own
  own=$(seconds "korvane-$conversion")
  korvane_seconds[$mib-$conversion]=$own
  korvane_peak[$mib-$conversion]=$(peak "korvane-$conversion")
  printf '| %s MiB | %s | %s s | %sx | %sx | %s | %s |%s %s KiB |\n' "$mib" "$conversion" "$own" \
    "$(ratio "$(seconds "xxd-$conversion")" "$own")" "$(ratio "$(seconds "basenc-$conversion")" "$own")" \
    "$(ratio "$own" "$(seconds dd-hex)")" "$(ratio "$own" "$(seconds dd-raw)")" \
    "${disk:+ $(ratio "$own" "$(seconds "$replace")") |}" "${korvane_peak[$mib-$conversion]}"
}

run_size() {
  local mib=$1 round
  rm -f "$work"/*.times
  head -c "$((mib * 1048576))" /dev/urandom >"$work/original.bin"
  xxd -p -c32 -u "$work/original.bin" >"$work/plain.hex"
  sed 's/$/\r/' "$work/plain.hex" >"$work/expected.hex"
  for ((round = 1; round <= rounds; round++)); do
    cp "$work/original.bin" "$work/DATA.BIN"
    settle
    measure korvane-encode "'$korvane' <encode.keys >/dev/null"
    check_same "$work/DATA.BIN" "$work/expected.hex" encoding "xxd -p -c32 -u with CR LF"
    settle
    measure korvane-decode "'$korvane' <decode.keys >/dev/null"
    check_same "$work/DATA.BIN" "$work/original.bin" decoding "the original"
    measure xxd-encode "xxd -p -c32 -u original.bin >out"
    measure xxd-decode "xxd -r -p plain.hex >out"
    measure basenc-encode "basenc --base16 -w64 original.bin >out"
    measure basenc-decode "basenc -d --base16 plain.hex >out"
    measure dd-hex "dd if=expected.hex of=out bs=1M 2>/dev/null"
    measure dd-raw "dd if=original.bin of=out bs=1M 2>/dev/null"
    if [ -n "$disk" ]; then
      cp "$work/original.bin" "$work/DATA.BIN" && settle
      measure replace-hex "cp expected.hex NEW.TMP && sync NEW.TMP && mv NEW.TMP DATA.BIN"
      cp "$work/expected.hex" "$work/DATA.BIN" && settle
      measure replace-raw "cp original.bin NEW.TMP && sync NEW.TMP && mv NEW.TMP DATA.BIN"
    fi
    time_commands
    rm -f "$work/out"
  done
  row "$mib" encode replace-hex
  row "$mib" decode replace-raw
  command_rows+=("$(command_row "$mib" encode)" "$(command_row "$mib" decode)")
}

# The commands of one round: in place on a file, and as filters in a pipe
# beside xxd in the same pipe.
time_commands() {
  cp "$work/original.bin" "$work/COMMAND.BIN"
  settle
  measure command-encode "'$korvane' encode COMMAND.BIN"
  check_same "$work/COMMAND.BIN" "$work/expected.hex" "encode command" "xxd -p -c32 -u with CR LF"
  settle
  measure command-decode "'$korvane' decode COMMAND.BIN"
  check_same "$work/COMMAND.BIN" "$work/original.bin" "decode command" "the original"
  cp "$work/expected.hex" "$work/COMMAND.BIN"
  settle
  measure command-tolerant-decode "'$korvane' decode --tolerant COMMAND.BIN"
  check_same "$work/COMMAND.BIN" "$work/original.bin" "decode --tolerant command" "the original"
  measure filter-encode "cat original.bin | '$korvane' encode | cat >out"
  check_same "$work/out" "$work/expected.hex" "encode filter" "xxd -p -c32 -u with CR LF"
  measure filter-decode "cat expected.hex | '$korvane' decode | cat >out"
  check_same "$work/out" "$work/original.bin" "decode filter" "the original"
  measure filter-tolerant-decode "cat expected.hex | '$korvane' decode --tolerant | cat >out"
  check_same "$work/out" "$work/original.bin" "decode --tolerant filter" "the original"
  measure pipe-xxd-encode "cat original.bin | xxd -p -c32 -u | cat >out"
  measure pipe-xxd-decode "cat plain.hex | xxd -r -p | cat >out"
}

# Decoding is strict by default; the menu's tolerant decoder beside it, in
# place and as a filter.
command_row() {
  local mib=$1 conversion=$2 filter tolerant="-" strict_ratio="-" tolerant_filter="-"
  filter=$(seconds "filter-$conversion")
  if [ "$conversion" = decode ]; then
    tolerant="$(seconds command-tolerant-decode) s"
    strict_ratio="$(ratio "$(seconds command-decode)" "$(seconds command-tolerant-decode)")x"
    tolerant_filter="$(seconds filter-tolerant-decode) s"
  fi
  printf '| %s MiB | %s | %s s | %s | %s | %s s | %s | %s s | %sx | %s KiB |\n' "$mib" "$conversion" \
    "$(seconds "command-$conversion")" "$tolerant" "$strict_ratio" "$filter" "$tolerant_filter" \
    "$(seconds "pipe-xxd-$conversion")" "$(ratio "$(seconds "pipe-xxd-$conversion")" "$filter")" \
    "$(peak "filter-$conversion")"
}

echo "korvane $(git rev-parse --short HEAD 2>/dev/null || echo '?') on $(uname -m), \
$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) CPUs, \
files in ${disk:-/dev/shm} ($(df -PT "$work" | awk 'NR == 2 { print $2 }')), median of $rounds rounds"
echo
echo "| size | conversion | korvane | xxd / korvane | basenc / korvane | korvane / dd of the hex-sized file | korvane / dd of the raw-sized file |${disk:+ korvane / cp+sync+mv |} korvane peak |"
echo "|---|---|---|---|---|---|---|${disk:+---|}---|"
IFS=, read -r -a size_list <<<"$sizes"
command_rows=()
for mib in "${size_list[@]}"; do run_size "$mib"; done
echo
echo "| size | conversion | korvane encode/decode FILE | decode --tolerant FILE | strict / tolerant | korvane as a filter | decode --tolerant as a filter | xxd in the same pipe | xxd / filter | filter peak |"
echo "|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${command_rows[@]}"
echo
for conversion in encode decode; do
  if [ -n "${korvane_seconds[64-$conversion]:-}" ] && [ -n "${korvane_seconds[256-$conversion]:-}" ]; then
    echo "$conversion 256 MiB / 64 MiB: $(ratio "${korvane_seconds[256-$conversion]}" "${korvane_seconds[64-$conversion]}")x (4x is linear)"
  fi
done
