#!/bin/bash
# The real screen in a terminal's pixels, under a private Xvfb: xterm as a
# VT340 (sixel) and kitty (its graphics protocol, on Mesa's software
# renderer, where it starts) run the player with no screen setting; the
# terminal is found to answer, and a capture of it holds the PNG snapshot's
# picture pixel for pixel (sixel within its percent colours). Esc, Ctrl-C
# and SIGTERM each end the run with the picture gone from the terminal; a
# resize rescales it, and a terminal too small for it shows none.
# Without an answer (a pty nobody answers) the cells come instead.
set -u
source "$(dirname "$0")/common.bash"
need Xvfb xterm kitty xdotool import python3 script pgrep
: "${QUAVMILL:?}"
e2e_start
TERMINAL=""
fail() { echo "FAIL: $*"; exit 1; }

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.05; done
[ -s "$WORK/display" ] || { echo "skipped: Xvfb did not start: $(tail -1 "$WORK/xvfb.log")"; exit 77; }
DISPLAY=":$(head -1 "$WORK/display")"
export DISPLAY
unset WAYLAND_DISPLAY TMUX STY QUAVERMILL_SCREEN

# One pattern, a note every 8 rows, a jump back on its last row: it never ends.
python3 - "$WORK/LOOP.MOD" <<'PY'
import struct, sys
out = bytearray(b"Pixel Loop".ljust(20, b"\0"))
for i in range(31):
    out += (b"Tone" if i == 0 else b"").ljust(22, b"\0") + struct.pack(">HBBHH", 200 if i == 0 else 0, 0, 64, 0, 200 if i == 0 else 1)
out += bytes([1, 127]) + bytes(128) + b"M.K."
for row in range(64):
    for ch in range(4):
        if row == 63 and ch == 0: out += bytes([0, 0, 0x0B, 0])
        elif row % 8 == 0: out += bytes([0x01, 0xAC, 0x10, 0])
        else: out += bytes(4)
out += bytes([100] * 200 + [156] * 200)
open(sys.argv[1], "wb").write(out)
PY

# find PNG CAPTURE W H TOLERANCE: where the snapshot's picture stands in the
# capture (scale 2 or 1), laid over it pixel for pixel; prints "X Y SCALE".
# gone PNG CAPTURE W H X Y SCALE: fails when the picture's own background
# colour still covers part of where it stood.
cat > "$WORK/pixels.py" <<'PY'
import random, struct, sys, zlib
def png(path):
    data = open(path, "rb").read()
    pos, idat, plte = 8, b"", b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR": w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
        if kind == b"PLTE": plte = body
        if kind == b"IDAT": idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = (w * depth + 7) // 8
    rows, at = [], 0
    for y in range(h):
        line = raw[at + 1:at + 1 + stride]; at += 1 + stride
        rows.append([tuple(plte[3 * ((line[x // 2] >> (4 if x % 2 == 0 else 0)) & 15):][:3]) for x in range(w)])
    return w, h, rows
mode, path, capture, cw, ch = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
pw, ph, picture = png(path)
shot = open(capture, "rb").read()
def at(x, y): return tuple(shot[3 * (y * cw + x):3 * (y * cw + x) + 3])
def near(a, b, tol): return all(abs(p - q) <= tol for p, q in zip(a, b))
if mode == "find":
    tol = int(sys.argv[6])
    random.seed(1)
    probes = [(random.randrange(pw), random.randrange(ph)) for _ in range(60)] + [(0, 0), (pw - 1, ph - 1)]
    for scale in (2, 1):
        for oy in range(0, ch - ph * scale + 1):
            for ox in range(0, cw - pw * scale + 1):
                if not all(near(at(ox + px * scale, oy + py * scale), picture[py][px], tol) for px, py in probes): continue
                bad = sum(1 for y in range(ph * scale) for x in range(pw * scale)
                          if not near(at(ox + x, oy + y), picture[y // scale][x // scale], tol))
                print(ox, oy, scale, bad)
                sys.exit(0 if bad == 0 else 1)
    print("not found"); sys.exit(1)
ox, oy, scale = int(sys.argv[6]), int(sys.argv[7]), int(sys.argv[8])
counts = {}
for row in picture:
    for c in row: counts[c] = counts.get(c, 0) + 1
background = max(counts, key=counts.get)
left = sum(1 for y in range(0, ph * scale, 3) for x in range(0, pw * scale, 3) if near(at(ox + x, oy + y), background, 8))
print(left); sys.exit(0 if left < 50 else 1)
PY

capture() { import -window root -depth 8 "rgb:$WORK/cap.rgb" 2>/dev/null; }

# run NAME TOLERANCE END TERMINAL-COMMAND...: the player in the terminal
# until its snapshot shows, laid over the capture; then ended by END, and
# the picture gone.
run() {
  local name=$1 tol=$2 end=$3
  shift 3
  rm -f "$WORK/at.png" "$WORK/pid" "$WORK/status"
  # The player shows the snapshot's frame once it is taken (the test hook),
  # so that the capture can be laid over the PNG at leisure.
  # shellcheck disable=SC2016 # expanded by the shell in the terminal
  "$@" sh -c 'echo $$ > "$0/pid"; QUAVERMILL_OUTPUT=null QUAVERMILL_PASSES=forever QUAVERMILL_SNAPSHOT="$0/at.png@20000" QUAVERMILL_SNAPSHOT_HOLD=1 "$1" "$0/LOOP.MOD"; echo $? > "$0/status"' \
    "$WORK" "$QUAVMILL" >"$WORK/terminal.log" 2>&1 &
  TERMINAL=$!
  for _ in $(seq 150); do [ -s "$WORK/at.png" ] && [ -s "$WORK/pid" ] && break; sleep 0.1; done
  [ -s "$WORK/at.png" ] || fail "$name: no snapshot ($(tail -3 "$WORK/terminal.log"))"
  local found="" deadline=$((SECONDS + 20))
  while ((SECONDS < deadline)); do
    sleep 0.5
    capture || continue
    found=$(python3 "$WORK/pixels.py" find "$WORK/at.png" "$WORK/cap.rgb" 1600 1200 "$tol") && break
  done
  echo "$name: picture at $found (x y scale pixels-differing)"
  [ "${found##* }" = 0 ] || fail "$name: the snapshot's picture is not in the terminal ($found)"
  read -r ox oy scale _ <<<"$found"
  local player
  player=$(pgrep -P "$(cat "$WORK/pid")")  # the player: the shell's one child
  [ -n "$player" ] || fail "$name: no player"
  local window
  window=$(xdotool search --pid "$TERMINAL" 2>/dev/null | tail -1)
  [ -n "$window" ] || window=$(xdotool getactivewindow 2>/dev/null)
  if [ "${end%% *}" = resize ]; then
    # Another size: the picture again, pixel for pixel, in the new middle.
    local before="$ox $oy $scale"
    local w h
    read -r w h <<<"${end#resize }"
    xdotool windowsize "$window" "$w" "$h"
    deadline=$((SECONDS + 20))
    while ((SECONDS < deadline)); do
      sleep 0.5
      capture || continue
      found=$(python3 "$WORK/pixels.py" find "$WORK/at.png" "$WORK/cap.rgb" 1600 1200 "$tol") && [ "${found% *}" != "$before" ] && break
    done
    echo "$name: resized to ${end#resize }, picture at $found"
    read -r ox oy scale bad <<<"$found"
    [ "$bad" = 0 ] && [ "$ox $oy $scale" != "$before" ] || fail "$name: not placed anew after a resize ($found)"
    # Too small for 640x400: the cells (in the screen's own colours where the
    # terminal has 24-bit colour), and the picture nowhere.
    xdotool windowsize "$window" 600 380
    sleep 1.5
    capture
    found=$(python3 "$WORK/pixels.py" find "$WORK/at.png" "$WORK/cap.rgb" 1600 1200 "$tol") &&
      fail "$name: the picture stayed in a terminal too small for it ($found)"
    echo "$name: too small, the picture gone"
    end=Escape
  fi
  case $end in
    Escape | ctrl+c)
      xdotool mousemove 300 300
      xdotool windowfocus --sync "$window" 2>/dev/null
      xdotool key "$end"
      ;;
    TERM) kill -TERM "$player" ;;
  esac
  for _ in $(seq 100); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$player" 2>/dev/null || fail "$name: $end did not end the player"
  # Ctrl-C interrupts the shell around the player as well: no status then.
  sleep 0.2
  echo "$name: $end ended the run (status $(cat "$WORK/status" 2>/dev/null || echo "not kept"))"
  sleep 0.5
  capture
  python3 "$WORK/pixels.py" gone "$WORK/at.png" "$WORK/cap.rgb" 1600 1200 "$ox" "$oy" "$scale" >"$WORK/gone.log" ||
    fail "$name: after $end the picture is still in the terminal ($(cat "$WORK/gone.log") samples of its background)"
  kill "$TERMINAL" 2>/dev/null
  wait "$TERMINAL" 2>/dev/null
  TERMINAL=""
}

# 1. xterm as a VT340 with 256 colour registers: sixel, 120x40 cells of 6x13
# pixels, scale 1. Sixel colours are percentages: a few levels off.
XTERM=(xterm -ti vt340 -xrm 'XTerm*numColorRegisters: 256' -geometry 120x40+0+0 -hold -e)
run xterm 8 Escape "${XTERM[@]}"
run xterm 8 TERM "${XTERM[@]}"
run xterm 8 ctrl+c "${XTERM[@]}"
# Larger: xterm takes sixel images of up to 1000x1000, so scale 1, centred anew.
run xterm 8 "resize 1500 1150" "${XTERM[@]}"

# 2. kitty, where it starts under Xvfb: scale 2 in a window large enough.
if LIBGL_ALWAYS_SOFTWARE=1 timeout 10 kitty --config NONE sh -c true >/dev/null 2>&1; then
  KITTY=(env LIBGL_ALWAYS_SOFTWARE=1 kitty --config NONE -o font_size=10 -o remember_window_size=no
    -o initial_window_width=1400 -o initial_window_height=900 -o background=#000000 --hold)
  run kitty 0 Escape "${KITTY[@]}"
  run kitty 0 TERM "${KITTY[@]}"
  run kitty 0 ctrl+c "${KITTY[@]}"
  run kitty 0 "resize 1000 700" "${KITTY[@]}"  # scale 1
else
  echo "kitty: does not start here; its protocol is tested in the unit tests"
fi

# 3. A terminal that answers nothing (script's pty): the questions go out
# once, and the cells come within the time-out.
start=$(date +%s%N)
TERM=xterm-256color script -q -c "stty cols 100 rows 50; SDL_AUDIODRIVER=dummy QUAVERMILL_KEYS=30000:Esc $QUAVMILL $WORK/LOOP.MOD" \
  "$WORK/script.out" </dev/null >/dev/null 2>&1
python3 - "$WORK/script.out" <<'PY' || fail "no cell screen after an unanswered question"
import sys
out = open(sys.argv[1], "rb").read()
asked = out.count(b"\x1b_Gi=31,")
assert asked == 1, f"asked {asked} times"
assert b"\x1bP" not in out and out.count(b"\x1b_G") == 1, "pixels sent to a terminal that did not answer"
assert b"Song Name" in out and b"Pixel" in out, "no cells"
PY
echo "unanswered: asked once, then the cells (the whole run of 2 s took $((($(date +%s%N) - start) / 1000000)) ms)"
echo "pixels in the terminal: ok"
