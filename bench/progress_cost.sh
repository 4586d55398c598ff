#!/usr/bin/env bash
# What the progress line costs: one encoding of a random file with standard
# output redirected (no progress) and one in a terminal (progress shown).
# Usage: bench/progress_cost.sh [MiB]   (builds first with `make build`)
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-32}
make -s build >/dev/null
socket="korvane-bench-$$"
work=$(mktemp -d)
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
head -c "$((mib * 1048576))" /dev/urandom >"$work/original.bin"
run() {
  cp "$work/original.bin" "$work/data.bin"
  rm -f "$work/time"
  echo "cd '$work' && /usr/bin/time -o '$work/time' -f '%e s, %U s user' sh -c \"printf ';data.bin\\r\\033' | '$PWD/build/korvane' $1\"" >"$work/run.sh"
}
run ">/dev/null"
sh "$work/run.sh"
echo "encode $mib MiB, output redirected: $(cat "$work/time")"
run ""
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 "sh '$work/run.sh'"
while [ ! -s "$work/time" ]; do sleep 0.2; done
echo "encode $mib MiB, in a terminal:     $(cat "$work/time")"
