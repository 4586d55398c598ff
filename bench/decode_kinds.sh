#!/usr/bin/env bash
# Speed of korvane's in-place decoding (F2) on every kind of text it has a
# fast path for, as the time per input byte against that of clean CR LF
# lines in the same run, and on the disk against a cp + sync + mv of a
# file of the result's size. The texts are made from one random file:
# clean 64-digit lines, lower case, 8-digit lines, blanks around each line,
# comma-separated pairs, 16 NUL bytes after each line, each line in double
# quotes, and a file of NUL bytes only as long as the clean text (it
# decodes to nothing). Every tool runs once per round, the rounds take
# turns, and the tables show the medians. Every result is checked byte for
# byte against the random file (an empty file for the NUL bytes).
#
# Usage: bench/decode_kinds.sh [-s MiB] [-r rounds] [-d directory]
#   -s  size of the random file (default 16, a clean text of 33 MiB)
#   -r  rounds (default 3)
#   -d  also decode each text on the disk in this directory, where every
#       run starts with the disk in sync and includes the commit of its
#       result, beside a cp + sync + mv of a file of the result's size
# Builds korvane first with `make program`.
set -euo pipefail
cd "$(dirname "$0")/.."

mib=16
rounds=3
disk=
while getopts "s:r:d:" option; do
  case $option in
    s) mib=$OPTARG ;;
    r) rounds=$OPTARG ;;
    d) disk=$OPTARG ;;
    *) sed -n '13,19p' "$0" >&2; exit 2 ;;
  esac
done

source bench/timing.sh
ensure_tools
build_korvane
texts=$(mktemp -d /dev/shm/korvane-kinds-XXXXXX)
records=$texts
disk_work=
trap 'rm -rf "$texts" ${disk_work:+"$disk_work"}' EXIT
[ -z "$disk" ] || disk_work=$(mktemp -d "$disk/korvane-kinds-XXXXXX")
printf '<DATA.BIN\r\033' >"$texts/decode.keys"

kinds=(clean lower short blanks commas nuls quoted nul-only)
declare -A title=(
  [clean]="clean 64-digit lines, CR LF" [lower]="lower case" [short]="8-digit lines"
  [blanks]="two blanks before and three after each line" [commas]="comma-separated pairs"
  [nuls]="16 NUL bytes after each line" [quoted]="each line in double quotes" [nul-only]="NUL bytes only")

head -c "$((mib * 1048576))" /dev/urandom >"$texts/original.bin"
: >"$texts/empty.bin"
xxd -p -c32 -u "$texts/original.bin" >"$texts/plain.hex"
sed 's/$/\r/' "$texts/plain.hex" >"$texts/clean.txt"
xxd -p -c32 "$texts/original.bin" | sed 's/$/\r/' >"$texts/lower.txt"
xxd -p -c4 -u "$texts/original.bin" | sed 's/$/\r/' >"$texts/short.txt"
sed 's/.*/  &   \r/' "$texts/plain.hex" >"$texts/blanks.txt"
sed 's/../&,/g; s/,$/\r/' "$texts/plain.hex" >"$texts/commas.txt"
awk 'BEGIN { ORS = "" } { print $0 "\r\n~~~~~~~~~~~~~~~~" }' "$texts/plain.hex" | tr '~' '\0' >"$texts/nuls.txt"
sed 's/.*/"&"\r/' "$texts/plain.hex" >"$texts/quoted.txt"
head -c "$(stat -c %s "$texts/clean.txt")" /dev/zero >"$texts/nul-only.txt"
rm "$texts/plain.hex"

expected() { if [ "$1" = nul-only ]; then echo "$texts/empty.bin"; else echo "$texts/original.bin"; fi; }

size_of() { stat -c %s "$1"; }

check_same() {
  cmp -s "$1" "$2" || { echo "korvane's decoding of $3 differs from what it stands for" >&2; exit 1; }
}

for ((round = 1; round <= rounds; round++)); do
  for kind in "${kinds[@]}"; do
    cp "$texts/$kind.txt" "$texts/DATA.BIN"
    measure_in "$texts" "$kind" "'$korvane' <decode.keys >/dev/null"
    check_same "$texts/DATA.BIN" "$(expected "$kind")" "$kind"
    if [ -n "$disk" ]; then
      cp "$texts/$kind.txt" "$disk_work/DATA.BIN" && sync -f "$disk_work"
      measure_in "$disk_work" "disk-$kind" "'$korvane' <'$texts/decode.keys' >/dev/null"
      check_same "$disk_work/DATA.BIN" "$(expected "$kind")" "$kind on the disk"
      cp "$texts/$kind.txt" "$disk_work/DATA.BIN" && sync -f "$disk_work"
      measure_in "$disk_work" "replace-$kind" \
        "cp '$(expected "$kind")' NEW.TMP && sync NEW.TMP && mv NEW.TMP DATA.BIN"
    fi
  done
done
rm -f "$texts/DATA.BIN"

echo "korvane $(git rev-parse --short HEAD 2>/dev/null || echo '?') on $(uname -m), \
$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) CPUs, \
load $(cut -d' ' -f1-3 /proc/loadavg), random file of $mib MiB, median of $rounds rounds"
echo
echo "F2 in place, texts in /dev/shm:"
echo
echo "| text | size | korvane | MB/s | time per byte / clean lines' | korvane peak |"
echo "|---|---|---|---|---|---|"
clean_per_byte=$(awk -v t="$(seconds clean)" -v n="$(size_of "$texts/clean.txt")" 'BEGIN { print t / n }')
for kind in "${kinds[@]}"; do
  size=$(size_of "$texts/$kind.txt")
  own=$(seconds "$kind")
  printf '| %s | %s MB | %s s | %s | %s | %s KiB |\n' "${title[$kind]}" "$(awk -v n="$size" 'BEGIN { printf "%.1f", n / 1e6 }')" \
    "$own" "$(awk -v n="$size" -v t="$own" 'BEGIN { printf "%.0f", n / t / 1e6 }')" \
    "$(ratio "$(awk -v t="$own" -v n="$size" 'BEGIN { print t / n }')" "$clean_per_byte")" "$(peak "$kind")"
done
if [ -n "$disk" ]; then
  echo
  echo "F2 in place on the disk ($disk, $(df -PT "$disk_work" | awk 'NR == 2 { print $2 }')), against cp + sync + mv of a file of the result's size:"
  echo
  echo "| text | korvane | cp+sync+mv | korvane / cp+sync+mv | korvane peak |"
  echo "|---|---|---|---|---|"
  for kind in "${kinds[@]}"; do
    own=$(seconds "disk-$kind")
    baseline=$(seconds "replace-$kind")
    shown_ratio=$(ratio "$own" "$baseline")
    [ "$kind" = nul-only ] && shown_ratio="- (an empty result)"
    printf '| %s | %s s | %s s | %s | %s KiB |\n' "${title[$kind]}" "$own" "$baseline" "$shown_ratio" "$(peak "disk-$kind")"
  done
fi
