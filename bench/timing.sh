# What the benchmarks share: the tools they need, korvane built, timing a
# run with its peak memory, and the medians of the rounds. Sourced from the
# repository's top directory; the timings go to $records, which the
# benchmark sets before its first run.

ensure_tools() { tools/install_tools.sh build bench; }

# The program alone: the benchmarks run nothing else.
build_korvane() {
  make -s program >/dev/null
  korvane=$PWD/build/korvane
}

# Runs a command (a shell text, in directory $1) and appends "seconds
# peak-KiB" to $records/$2.times.
measure_in() {
  local dir=$1 record=$2 command=$3 start end
  start=$EPOCHREALTIME
  (cd "$dir" && /usr/bin/time -f %M -o "$records/peak" sh -c "$command")
  end=$EPOCHREALTIME
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }') $(cat "$records/peak")" >>"$records/$record.times"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() { cut -d' ' -f1 "$records/$1.times" | median; }
peak() { cut -d' ' -f2 "$records/$1.times" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
