#!/usr/bin/env bash
# CPU time of the program while it plays a module to the audio device with
# /NOSCREEN: the waits must halt, not spin, and the audio callback must be
# cheap. Measures the process's user+system time over a window after a
# warm-up and prints it as a share of one core; fails above the limit.
#
#   bench/realtime_cpu.sh [MODULE] [SECONDS]
#   QUAVMILL=path/to/quavmill (default: build-release/src/quavmill, built if missing)
#   DRIVER=dummy (default) or pulseaudio (needs a reachable server)
#   LIMIT=1.0 (percent of one core)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
module=${1:-$here/../shared/corpus/AARD.MOD}
seconds=${2:-10}
limit=${LIMIT:-1.0}
driver=${DRIVER:-dummy}
bin=${QUAVMILL:-$here/build-release/src/quavmill}
if [[ ! -x $bin ]]; then
  cmake -S "$here" -B "$here/build-release" -DCMAKE_BUILD_TYPE=Release -DQUAVERMILL_TESTS=OFF >/dev/null
  cmake --build "$here/build-release" -j8 --target quavmill >/dev/null
fi
[[ -f $module ]] || { echo "no module: $module" >&2; exit 2; }

hz=$(getconf CLK_TCK)
SDL_AUDIODRIVER=$driver QUAVERMILL_OUTPUT=device "$bin" /NOSCREEN "$module" >/dev/null 2>&1 &
pid=$!
trap 'kill -INT $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
sleep 3  # start-up: detection, the first two halves mixed ahead
t0=$(ticks); s0=$(date +%s.%N)
sleep "$seconds"
t1=$(ticks); s1=$(date +%s.%N)
percent=$(awk -v t="$((t1 - t0))" -v hz="$hz" -v a="$s0" -v b="$s1" 'BEGIN { printf "%.2f", 100 * t / hz / (b - a) }')
echo "realtime_cpu: $percent% of one core over ${seconds}s ($driver driver, $(basename "$module"))"
awk -v p="$percent" -v l="$limit" 'BEGIN { exit !(p < l) }' || { echo "above the ${limit}% limit" >&2; exit 1; }
