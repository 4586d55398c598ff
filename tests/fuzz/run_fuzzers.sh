#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 19 (installing it when missing;
# warnings fail the build when KORVANE_WERROR=ON) and runs each for
# SECONDS, all at once, from the seeds in corpus/NAME and the inputs in
# regressions/NAME. Fails when any fuzzer finds an input that
# breaks its property, crashes, leaks or hangs; the input is kept in
# build-fuzz/findings/ and belongs in regressions/NAME once the fault is mended.
#   tests/fuzz/run_fuzzers.sh SECONDS [NAME...]
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:?usage: run_fuzzers.sh SECONDS [NAME...]}
shift
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for seeds in tests/fuzz/corpus/*/; do names+=("$(basename "$seeds")"); done
fi

tools/install_tools.sh build fuzz

build=build-fuzz
generator=$(command -v ninja >/dev/null 2>&1 && echo "-G Ninja" || true)
# shellcheck disable=SC2086
cmake -S . -B "$build" $generator -DCMAKE_CXX_COMPILER=clang++-19 -DKORVANE_FUZZ=ON \
  -DKORVANE_WERROR="${KORVANE_WERROR:-OFF}" >/dev/null
cmake --build "$build"

findings="$build/findings"
runs=$(mktemp -d)
trap 'rm -rf "$runs"' EXIT
mkdir -p "$findings"
# The conversions commit their files; on a memory file system that costs nothing.
scratch=/dev/shm
[ -d "$scratch" ] && [ -w "$scratch" ] || scratch=${TMPDIR:-/tmp}
# The sanitizers report to the fuzzer's own output, whatever the caller set.
unset ASAN_OPTIONS UBSAN_OPTIONS

pids=()
for name in "${names[@]}"; do
  fuzzer="$build/tests/fuzz/${name}_fuzzer"
  [ -x "$fuzzer" ] || { echo "no fuzzer for $name" >&2; exit 2; }
  mkdir -p "$runs/$name"
  cases=(tests/fuzz/corpus/"$name")
  [ -d tests/fuzz/regressions/"$name" ] && cases+=(tests/fuzz/regressions/"$name")
  # New inputs go to a scratch corpus, so the repository keeps its seeds as they are.
  TMPDIR=$scratch "$fuzzer" "$runs/$name" "${cases[@]}" \
    -max_total_time="$seconds" -max_len=1024 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/$name-" -print_final_stats=1 >"$runs/$name.log" 2>&1 &
  pids+=($!)
done

passed=0
failed=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    passed=$((passed + 1))
    echo "$name: $(grep -E '^stat::number_of_executed_units' "$runs/$name.log" | awk '{print $2}') inputs in ${seconds}s, no finding"
  else
    failed=$((failed + 1))
    echo "$name: FAILED" >&2
    grep -E 'does not hold|ERROR: |SUMMARY: |Test unit written' "$runs/$name.log" >&2 || tail -n 30 "$runs/$name.log" >&2
  fi
done
echo "fuzzers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
