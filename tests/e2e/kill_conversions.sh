#!/usr/bin/env bash
# Kills korvane with SIGKILL at random moments of in-place encodings and
# decodings of a target of a few MiB, on the menu and by the commands. After
# each kill the directory must hold the untouched target or the complete
# result, and beside it nothing but:
# - on the menu, HEX.WRK: partial or complete beside the untouched target,
#   or the old target between the swap of the two and the removal of the
#   old one;
# - from a command, its own hidden work file, .data.bin.korvane-XXXXXX, and
#   only in the short window from its naming to the removal of the old
#   entry: complete beside the untouched target, or the old target after the
#   swap.
# Anything else fails. Prints how often each was seen.
#
#   tests/e2e/kill_conversions.sh [BINARY] [KILLS] [MIB]
#   (defaults: build/korvane, 100 kills per conversion and front end, 4 MiB)
set -euo pipefail
# The names are listed and sorted byte by byte, whatever the user's locale.
export LC_ALL=C
# A sanitized korvane killed in its leak check at the end would leave a
# report of the check itself: it makes none.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

binary=$(realpath "${1:-build/korvane}")
kills=${2:-100}
mib=${3:-4}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

head -c $((mib * 1048576)) /dev/urandom > "$work/bytes"
mkdir "$work/make"
cp "$work/bytes" "$work/make/data.bin"
(cd "$work/make" && printf ';data.bin\r\033' | "$binary" > /dev/null)
mv "$work/make/data.bin" "$work/hex"

now_ms() { date +%s%3N; }

# One state name for what a killed menu run left in $1, or a failure.
menu_state_of() {
  local dir=$1 before=$2 after=$3
  local names
  names=$(ls -A "$dir" | tr '\n' ' ')
  if [ "$names" = "data.bin " ] && cmp -s "$dir/data.bin" "$after"; then
    echo "complete result"
  elif [ "$names" = "HEX.WRK data.bin " ] && cmp -s "$dir/data.bin" "$after" && cmp -s "$dir/HEX.WRK" "$before"; then
    echo "complete result, old target under HEX.WRK"
  elif [ "$names" = "data.bin " ] && cmp -s "$dir/data.bin" "$before"; then
    echo "untouched target"
  elif [ "$names" = "HEX.WRK data.bin " ] && cmp -s "$dir/data.bin" "$before"; then
    local size
    size=$(stat -c %s "$dir/HEX.WRK")
    if ! cmp -s -n "$size" "$dir/HEX.WRK" "$after"; then
      echo "FAIL: HEX.WRK is not a prefix of the result"
    elif [ "$size" -eq "$(stat -c %s "$after")" ]; then
      echo "untouched target, complete HEX.WRK"
    else
      echo "untouched target, partial HEX.WRK"
    fi
  else
    echo "FAIL: the directory holds: $names"
  fi
}

# The same for a killed command: its work file has a name only from just
# before the swap, and holds the complete result from then on.
command_state_of() {
  local dir=$1 before=$2 after=$3
  local names hidden
  names=$(ls -A "$dir" | tr '\n' ' ')
  hidden=$(ls -A "$dir" | grep -E '^\.data\.bin\.korvane-[A-Za-z0-9]{6}$' || true)
  if [ "$names" = "data.bin " ] && cmp -s "$dir/data.bin" "$after"; then
    echo "complete result"
  elif [ "$names" = "data.bin " ] && cmp -s "$dir/data.bin" "$before"; then
    echo "untouched target"
  elif [ -n "$hidden" ] && [ "$names" = "$hidden data.bin " ] && cmp -s "$dir/data.bin" "$after" &&
       cmp -s "$dir/$hidden" "$before"; then
    echo "complete result, old target under its hidden name"
  elif [ -n "$hidden" ] && [ "$names" = "$hidden data.bin " ] && cmp -s "$dir/data.bin" "$before" &&
       cmp -s "$dir/$hidden" "$after"; then
    echo "untouched target, complete work file under its hidden name"
  else
    echo "FAIL: the directory holds: $names"
  fi
}

# Becomes one conversion in $1 by front end $2; run it in a subshell, so
# that the subshell's process is korvane itself.
convert_in() {
  cd "$1"
  if [ "$2" = menu ]; then
    exec "$binary" < "$work/keys" > /dev/null
  else
    exec "$binary" "$conversion" data.bin > /dev/null
  fi
}

failed=0
for front in menu command; do
  for conversion in encode decode; do
    if [ $conversion = encode ]; then before=$work/bytes after=$work/hex keys=';data.bin\r\033'
    else before=$work/hex after=$work/bytes keys='<data.bin\r\033'; fi
    printf "$keys" > "$work/keys"

    mkdir -p "$work/timing" && cp "$before" "$work/timing/data.bin"
    start=$(now_ms)
    (convert_in "$work/timing" "$front")
    duration=$(($(now_ms) - start))
    rm -rf "$work/timing"

    declare -A seen=()
    for ((i = 1; i <= kills; i++)); do
      dir=$work/run
      rm -rf "$dir" && mkdir "$dir" && cp "$before" "$dir/data.bin"
      (convert_in "$dir" "$front") &
      pid=$!
      sleep "$(awk -v seed="$RANDOM$i" -v ms="$duration" 'BEGIN { srand(seed); printf "%.4f", rand() * ms * 1.1 / 1000 }')"
      kill -KILL $pid 2> /dev/null || true
      wait $pid 2> /dev/null || true
      state=$("${front}_state_of" "$dir" "$before" "$after")
      if [[ $state == FAIL* ]]; then
        echo "$front $conversion, kill $i: $state" >&2
        failed=1
      fi
      seen[$state]=$((${seen[$state]:-0} + 1))
    done
    echo "$front $conversion of $mib MiB (a whole run takes $duration ms), $kills kills:"
    for state in "${!seen[@]}"; do printf '  %4d  %s\n' "${seen[$state]}" "$state"; done | sort -k2
    unset seen
  done
done
exit $failed
