#!/usr/bin/env bash
# How much of one core korvane uses while it idles on its menu in a terminal.
# Usage: bench/idle_cpu.sh [seconds]   (builds first with `make program`)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
tools/install_tools.sh build bench
make -s program >/dev/null
socket="korvane-bench-$$"
work=$(mktemp -d)
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 -c "$work" "$PWD/build/korvane"
sleep 1
pid=$(tmux -L "$socket" display-message -p -t 0 '#{pane_pid}')
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
start=$(ticks)
sleep "$seconds"
end=$(ticks)
awk -v used="$((end - start))" -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "korvane idle on its menu: %.2f%% of one core over %d s (%d ticks of 1/%d s)\n", 100 * used / hz / s, s, used, hz }'
