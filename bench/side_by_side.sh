#!/usr/bin/env bash
# Korvane binaries side by side (say main's build and a branch's) on the
# same clean text, CR LF lines of 64 digits as korvane encodes: strict and
# tolerant decoding in place, each against a cp + sync + mv of a file of the
# result's size over the same text, their user time per GiB of text, both
# decoding filters and in-place encoding, with the peak memory of them all;
# for each size of text and in each directory given. Every round runs every
# binary in turn, so that a guest whose speed drifts slows them all alike;
# the tables show the medians, and each binary's times against the first
# binary's; the user times are means, since the host counts them in ticks
# of its clock (4 ms at 250 Hz), a few dozen of them in a run, and the
# mean of many rounds comes nearer the truth than a median of such counts.
# Every run starts with the disk in sync, and every result is checked byte
# for byte against the random file it came from.
#
# Usage: bench/side_by_side.sh [-s MiB,...] [-d DIR,...] [-r rounds] KORVANE KORVANE...
#   -s  sizes of the clean text in MiB (default 256,1024)
#   -d  directories to work in (default /dev/shm,/var/tmp: tmpfs and a disk)
#   -r  rounds (default 5)
# It builds nothing: it runs the binaries given.
set -euo pipefail
cd "$(dirname "$0")/.."

sizes=256,1024
places=/dev/shm,/var/tmp
rounds=5
usage() { sed -n '16,20p' "$0" >&2; exit 2; }
while getopts "s:d:r:" option; do
  case $option in
    s) sizes=$OPTARG ;;
    d) places=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 2 ] || usage
binaries=()
for binary in "$@"; do binaries+=("$(realpath "$binary")"); done

source bench/timing.sh
ensure_tools
records=$(mktemp -d /dev/shm/korvane-sides-XXXXXX)
work=
trap 'rm -rf "$records" $work' EXIT

# Runs a command in $here and appends "wall user peak-KiB" to
# $records/$1.times: the times by bash to the millisecond (/usr/bin/time
# has only hundredths), the peak by /usr/bin/time. The disk is in sync first.
timed() {
  local record=$1 command=$2 times TIMEFORMAT='%3R %3U'
  sync
  times=$( { time (cd "$here" && /usr/bin/time -f %M -o "$records/peak" sh -c "$command" 2>"$records/said"); } 2>&1)
  echo "$times $(cat "$records/peak")" >>"$records/$record.times"
}

check_same() {
  cmp -s "$here/$1" "$here/$2" || { echo "$3: the result differs from what it stands for" >&2; exit 1; }
}

# Every conversion of binary $1, and the cp + sync + mv of its turn; the
# records are named $2-k-<conversion> and $2-cp.
run_turn() {
  local k=$1 key=$2 kind option
  for kind in strict tolerant; do
    option=; [ $kind = tolerant ] && option=--tolerant
    cp "$here/clean.txt" "$here/DATA.BIN"
    timed "$key-k-$kind" "'$k' decode $option DATA.BIN"
    check_same DATA.BIN original.bin "$kind decoding in place by $k"
    rm -f "$here/OUT.BIN"
    timed "$key-k-$kind-filter" "'$k' decode $option <clean.txt >OUT.BIN"
    check_same OUT.BIN original.bin "the $kind filter of $k"
  done
  cp "$here/original.bin" "$here/DATA.BIN"
  timed "$key-k-encode" "'$k' encode DATA.BIN"
  check_same DATA.BIN clean.txt "encoding in place by $k"
  cp "$here/clean.txt" "$here/DATA.BIN"
  timed "$key-cp" "cp original.bin NEW.TMP && sync NEW.TMP && mv NEW.TMP DATA.BIN"
}

# A random file whose clean text is about $1 MiB: 32 bytes make a line of 66.
make_texts() {
  head -c "$(($1 * 1048576 / 66 * 32))" /dev/urandom >"$here/original.bin"
  "${binaries[0]}" encode <"$here/original.bin" >"$here/clean.txt"
}

column_median() { cut -d' ' -f"$2" "$records/$1.times" | median; }
column_mean() { cut -d' ' -f"$2" "$records/$1.times" | awk '{ t += $1 } END { printf "%.4f", t / NR }'; }
column_most() { cut -d' ' -f"$2" "$records"/$1.times | sort -n | tail -1; }
per_gib() { awk -v t="$1" -v g="$2" 'BEGIN { printf "%.3f", t / g }'; }
place_kind() { echo "$1 ($(findmnt -n -o FSTYPE --target "$1" 2>/dev/null | head -1 || stat -f -c %T "$1"))"; }

IFS=, read -ra size_list <<<"$sizes"
IFS=, read -ra place_list <<<"$places"
rows=()
for p in "${!place_list[@]}"; do
  place=${place_list[$p]}
  here=$(mktemp -d "$place/korvane-sides-XXXXXX")
  work="$work $here"
  for mib in "${size_list[@]}"; do
    make_texts "$mib"
    for ((round = 1; round <= rounds; round++)); do
      for which in "${!binaries[@]}"; do run_turn "${binaries[$which]}" "$p-$mib-$which"; done
    done
    rows+=("$p $mib $(stat -c %s "$here/clean.txt")")
  done
  rm -rf "$here"
done

echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) CPUs, \
load $(cut -d' ' -f1-3 /proc/loadavg), medians (user times: means) of $rounds rounds, taking turns"
echo
for which in "${!binaries[@]}"; do echo "binary $which: ${binaries[$which]}"; done
echo
echo "In place, against cp + sync + mv of the result-sized file over the same text:"
echo
echo "| place | text | binary | strict | tolerant | cp+sync+mv | strict / cp+sync+mv | tolerant / cp+sync+mv | encode | peak |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for row in "${rows[@]}"; do
  read -r p mib bytes <<<"$row"
  for which in "${!binaries[@]}"; do
    key="$p-$mib-$which"
    replace=$(column_median "$key-cp" 1)
    printf '| %s | %s MiB | %s | %s s | %s s | %s s | %s | %s | %s s | %s KiB |\n' "$(place_kind "${place_list[$p]}")" "$mib" "$which" \
      "$(column_median "$key-k-strict" 1)" "$(column_median "$key-k-tolerant" 1)" "$replace" \
      "$(ratio "$(column_median "$key-k-strict" 1)" "$replace")" "$(ratio "$(column_median "$key-k-tolerant" 1)" "$replace")" \
      "$(column_median "$key-k-encode" 1)" "$(column_most "$key-k-*" 3)"
  done
done
echo
echo "User time per GiB of text, the filters' and the encoding's wall times, and each against binary 0's:"
echo
echo "| place | text | binary | strict user s/GiB | tolerant user s/GiB | strict / tolerant user | strict filter | tolerant filter | strict user / 0's | strict filter / 0's | tolerant filter / 0's | encode / 0's |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for row in "${rows[@]}"; do
  read -r p mib bytes <<<"$row"
  gib=$(awk -v n="$bytes" 'BEGIN { print n / 1073741824 }')
  first="$p-$mib-0"
  for which in "${!binaries[@]}"; do
    key="$p-$mib-$which"
    strict_user=$(column_mean "$key-k-strict" 2)
    tolerant_user=$(column_mean "$key-k-tolerant" 2)
    printf '| %s | %s MiB | %s | %s | %s | %s | %s s | %s s | %s | %s | %s | %s |\n' "$(place_kind "${place_list[$p]}")" "$mib" "$which" \
      "$(per_gib "$strict_user" "$gib")" "$(per_gib "$tolerant_user" "$gib")" "$(ratio "$strict_user" "$tolerant_user")" \
      "$(column_median "$key-k-strict-filter" 1)" "$(column_median "$key-k-tolerant-filter" 1)" \
      "$(ratio "$strict_user" "$(column_mean "$first-k-strict" 2)")" \
      "$(ratio "$(column_median "$key-k-strict-filter" 1)" "$(column_median "$first-k-strict-filter" 1)")" \
      "$(ratio "$(column_median "$key-k-tolerant-filter" 1)" "$(column_median "$first-k-tolerant-filter" 1)")" \
      "$(ratio "$(column_median "$key-k-encode" 1)" "$(column_median "$first-k-encode" 1)")"
  done
done
