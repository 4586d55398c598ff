#!/usr/bin/env bash
# Kills korvane with SIGKILL at random moments of in-place encodings and
# decodings of a target of a few MiB. After each kill the directory must hold
# the untouched target (alone, or with a partial or complete HEX.WRK) or the
# complete result (alone, or with the old target under HEX.WRK, between the
# swap of the two and the removal of the old one); anything else fails.
# Prints how often each was seen.
#
#   tests/e2e/kill_conversions.sh [BINARY] [KILLS] [MIB]
#   (defaults: build/korvane, 100 kills per conversion, 4 MiB)
set -euo pipefail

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

# One state name for what a killed run left in $1, or a failure.
state_of() {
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

failed=0
for conversion in encode decode; do
  if [ $conversion = encode ]; then before=$work/bytes after=$work/hex keys=';data.bin\r\033'
  else before=$work/hex after=$work/bytes keys='<data.bin\r\033'; fi
  printf "$keys" > "$work/keys"

  mkdir -p "$work/timing" && cp "$before" "$work/timing/data.bin"
  start=$(now_ms)
  (cd "$work/timing" && "$binary" < "$work/keys" > /dev/null)
  duration=$(($(now_ms) - start))
  rm -rf "$work/timing"

  declare -A seen=()
  for ((i = 1; i <= kills; i++)); do
    dir=$work/run
    rm -rf "$dir" && mkdir "$dir" && cp "$before" "$dir/data.bin"
    (cd "$dir" && exec "$binary" < "$work/keys" > /dev/null) &
    pid=$!
    sleep "$(awk -v seed="$RANDOM$i" -v ms="$duration" 'BEGIN { srand(seed); printf "%.4f", rand() * ms * 1.1 / 1000 }')"
    kill -KILL $pid 2> /dev/null || true
    wait $pid 2> /dev/null || true
    state=$(state_of "$dir" "$before" "$after")
    if [[ $state == FAIL* ]]; then
      echo "$conversion, kill $i: $state" >&2
      failed=1
    fi
    seen[$state]=$((${seen[$state]:-0} + 1))
  done
  echo "$conversion of $mib MiB (a whole run takes $duration ms), $kills kills:"
  for state in "${!seen[@]}"; do printf '  %4d  %s\n' "${seen[$state]}" "$state"; done | sort -k2
  unset seen
done
exit $failed
