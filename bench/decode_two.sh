#!/usr/bin/env bash
# Two korvane binaries side by side on the same clean text (CR LF lines of
# 64 digits, as korvane encodes): the user time per GiB of text of strict
# and of tolerant decoding in place, and the wall time of the strict one
# against a cp + sync + mv of a file of the result's size; the strict and
# tolerant filters and in-place encoding beside them. The two binaries
# take turns in every round, so that a guest whose speed drifts slows both
# alike; the tables show the medians. Every result is checked byte for
# byte against the random file it came from.
#
# Usage: bench/decode_two.sh [-s MiB] [-r rounds] OLD_KORVANE NEW_KORVANE
#   -s  size of the random file (default 512, a clean text of 1.03 GiB)
#   -r  rounds (default 5)
# The files lie in /dev/shm.
set -euo pipefail
cd "$(dirname "$0")/.."

mib=512
rounds=5
while getopts "s:r:" option; do
  case $option in
    s) mib=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) sed -n '11,14p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] || { sed -n '11,14p' "$0" >&2; exit 2; }
binaries=("$(realpath "$1")" "$(realpath "$2")")

source bench/timing.sh
ensure_tools
records=$(mktemp -d /dev/shm/korvane-two-XXXXXX)
trap 'rm -rf "$records"' EXIT
head -c "$((mib * 1048576))" /dev/urandom >"$records/original.bin"
"${binaries[0]}" encode <"$records/original.bin" >"$records/clean.txt"
text_gib=$(awk -v n="$(stat -c %s "$records/clean.txt")" 'BEGIN { print n / 1073741824 }')

# Runs a command in $records and appends "wall user peak-KiB" to
# $records/$1.times: the times by bash to the millisecond (/usr/bin/time
# has only hundredths), the peak by /usr/bin/time.
timed() {
  local record=$1 command=$2 times TIMEFORMAT='%3R %3U'
  times=$( { time (cd "$records" && /usr/bin/time -f %M -o "$records/peak" sh -c "$command" 2>"$records/said"); } 2>&1)
  echo "$times $(cat "$records/peak")" >>"$records/$record.times"
}

check_same() {
  cmp -s "$records/$1" "$records/$2" || { echo "$3: the result differs from what it stands for" >&2; exit 1; }
}

for ((round = 1; round <= rounds; round++)); do
  for which in 0 1; do
    k=${binaries[$which]}
    for kind in strict tolerant; do
      option=; [ $kind = tolerant ] && option=--tolerant
      cp "$records/clean.txt" "$records/DATA.BIN"
      timed "$which-$kind" "'$k' decode $option DATA.BIN"
      check_same DATA.BIN original.bin "$kind decoding in place by $k"
      timed "$which-$kind-filter" "'$k' decode $option <clean.txt >OUT.BIN"
      check_same OUT.BIN original.bin "the $kind filter of $k"
    done
    cp "$records/original.bin" "$records/DATA.BIN"
    timed "$which-encode" "'$k' encode DATA.BIN"
    check_same DATA.BIN clean.txt "encoding in place by $k"
    cp "$records/clean.txt" "$records/DATA.BIN"
    timed "$which-replace" "cp original.bin NEW.TMP && sync NEW.TMP && mv NEW.TMP DATA.BIN"
  done
done
rm -f "$records/DATA.BIN" "$records/OUT.BIN"

column_median() { cut -d' ' -f"$2" "$records/$1.times" | median; }
per_gib() { awk -v t="$1" -v g="$text_gib" 'BEGIN { printf "%.3f", t / g }'; }

echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) CPUs, \
load $(cut -d' ' -f1-3 /proc/loadavg), clean text of $text_gib GiB, median of $rounds rounds, taking turns"
echo
echo "| binary | strict user s/GiB | tolerant user s/GiB | strict / tolerant user | strict wall | cp+sync+mv | strict / cp+sync+mv | filter wall | tolerant filter wall | encode wall | strict peak |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for which in 0 1; do
  strict_user=$(column_median "$which-strict" 2)
  tolerant_user=$(column_median "$which-tolerant" 2)
  printf '| %s | %s | %s | %s | %s s | %s s | %s | %s s | %s s | %s s | %s KiB |\n' "${binaries[$which]}" \
    "$(per_gib "$strict_user")" "$(per_gib "$tolerant_user")" "$(ratio "$strict_user" "$tolerant_user")" \
    "$(column_median "$which-strict" 1)" "$(column_median "$which-replace" 1)" \
    "$(ratio "$(column_median "$which-strict" 1)" "$(column_median "$which-replace" 1)")" \
    "$(column_median "$which-strict-filter" 1)" "$(column_median "$which-tolerant-filter" 1)" \
    "$(column_median "$which-encode" 1)" "$(column_median "$which-strict" 3)"
done
echo
echo "new / old: strict user $(ratio "$(column_median 1-strict 2)" "$(column_median 0-strict 2)"), \
strict wall $(ratio "$(column_median 1-strict 1)" "$(column_median 0-strict 1)")"
