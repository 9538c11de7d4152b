#!/usr/bin/env bash
# The cost of the screen in a terminal's pixels, beside its cells and
# /NOSCREEN: the demo played in real time (SDL's dummy audio driver, which
# paces the callbacks as a device does) inside xterm as a VT340 (sixel) and
# inside kitty (its graphics protocol, Mesa's software renderer), under a
# private Xvfb. bench/realtime.sh measures through tmux, which passes no
# pixels on; this is its side measurement for the terminals that show them.
#
#   bench/pixels.sh [-t SECONDS] [-w WARMUP] [MODULE]
#
# For each run: the player's CPU (every thread's schedstat) over the window
# after the warm-up, as a share of one core; the bytes it wrote to the
# terminal per second (/proc/PID/io wchar: the screen is its only writer
# there); the terminal's own CPU beside it (drawing what it was sent is its
# cost, not the player's). While the demo plays only the meters, the row and
# the lamp move: that is what the bytes a second are.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=10 warmup=3
while getopts "t:w:h" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    w) warmup=$OPTARG ;;
    *) sed -n '2,17p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
module=${1:-$top/data/DEMO.MOD}
QUAVMILL=${QUAVMILL:-$top/build/release/src/quavmill}
[ -x "$QUAVMILL" ] || { cmake --preset release >/dev/null && cmake --build "$top/build/release" -j6 >/dev/null; }
for tool in Xvfb xterm python3 pgrep; do command -v "$tool" >/dev/null || { echo "$tool missing"; exit 2; }; done

work=$(mktemp -d)
xvfb=""
terminal=""
cleanup() {
  [ -n "$terminal" ] && kill "$terminal" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
DISPLAY=":$(head -1 "$work/display")"
export DISPLAY
unset WAYLAND_DISPLAY TMUX STY

# measure NAME SCREEN SWITCH TERMINAL...: one run, one line of figures.
measure() {
  local name=$1 screen=$2 switch=$3
  shift 3
  rm -f "$work/pid"
  # shellcheck disable=SC2016 # expanded by the shell in the terminal
  "$@" sh -c 'echo $$ > "$0/pid"; SDL_AUDIODRIVER=dummy QUAVERMILL_SCREEN="$1" "$2" $3 "$4"' \
    "$work" "$screen" "$QUAVMILL" "$switch" "$module" >/dev/null 2>&1 &
  terminal=$!
  local player=""
  for _ in $(seq 100); do
    [ -s "$work/pid" ] && player=$(pgrep -P "$(cat "$work/pid")" || true)
    [ -n "$player" ] && break
    sleep 0.1
  done
  [ -n "$player" ] || { echo "$name: the player did not start"; return; }
  python3 - "$name" "$player" "$terminal" "$warmup" "$seconds" <<'PY'
import os, sys, time
name, player, term, warmup, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
def cpu(pid):
    total = 0.0
    for t in os.listdir("/proc/%d/task" % pid):
        try: total += int(open("/proc/%d/task/%s/schedstat" % (pid, t)).read().split()[0]) / 1e9
        except (OSError, ValueError): pass
    return total
def written(pid):
    for line in open("/proc/%d/io" % pid):
        if line.startswith("wchar:"): return int(line.split()[1])
time.sleep(warmup)
c0, t0, w0, s0 = cpu(player), cpu(term), written(player), time.monotonic()
time.sleep(seconds)
c1, t1, w1, s1 = cpu(player), cpu(term), written(player), time.monotonic()
span = s1 - s0
print("| %-22s | %5.2f %% | %9.0f | %5.1f %% |" % (name, 100 * (c1 - c0) / span, (w1 - w0) / span, 100 * (t1 - t0) / span))
PY
  kill "$(pgrep -P "$(cat "$work/pid")")" 2>/dev/null || true
  wait "$terminal" 2>/dev/null || true
  terminal=""
}

xterm_=(xterm -ti vt340 -xrm 'XTerm*numColorRegisters: 256' -geometry 120x40+0+0 -e)
echo "| run                    | player  | bytes/s   | terminal |"
echo "|---|---|---|---|"
measure "xterm /NOSCREEN" auto /NOSCREEN "${xterm_[@]}"
measure "xterm cells" terminal "" "${xterm_[@]}"
measure "xterm sixel, scale 1" auto "" "${xterm_[@]}"
if command -v kitty >/dev/null && LIBGL_ALWAYS_SOFTWARE=1 timeout 10 kitty --config NONE sh -c true >/dev/null 2>&1; then
  kitty_=(env LIBGL_ALWAYS_SOFTWARE=1 kitty --config NONE -o font_size=10 -o remember_window_size=no
    -o initial_window_width=1400 -o initial_window_height=900)
  measure "kitty /NOSCREEN" auto /NOSCREEN "${kitty_[@]}"
  measure "kitty cells" terminal "" "${kitty_[@]}"
  measure "kitty pixels, scale 2" auto "" "${kitty_[@]}"
  kitty_=(env LIBGL_ALWAYS_SOFTWARE=1 kitty --config NONE -o font_size=10 -o remember_window_size=no
    -o initial_window_width=1000 -o initial_window_height=700)
  measure "kitty pixels, scale 1" auto "" "${kitty_[@]}"
fi
