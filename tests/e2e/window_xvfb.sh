#!/bin/bash
# The screen in a window, under Xvfb: the window's pixels are the PNG
# snapshot's at scale 2 and, resized, at scale 1; keys typed into the window
# act (1 mutes channel 1, Esc ends the run with 0); closing the window ends
# the run with 129 and leaves the WAV being written valid; without a display
# the window falls back to the terminal with one line saying why.
set -u
source "$(dirname "$0")/common.bash"
need Xvfb xdotool import python3
: "${QUAVMILL:?}"
e2e_start
PLAYER=""
fail() { echo "FAIL: $*"; exit 1; }

# A display of its own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.05; done
[ -s "$WORK/display" ] || { echo "skipped: Xvfb did not start: $(tail -1 "$WORK/xvfb.log")"; exit 77; }
DISPLAY=":$(head -1 "$WORK/display")"
export DISPLAY
unset WAYLAND_DISPLAY

# One pattern, a note every 8 rows, and a jump back to its start on the last
# row: the song never ends, so the run ends by the window alone.
make_module "$WORK/LOOP.MOD" <<'EOF' || exit 1
name Window Loop
order 0
sample 1 200 64 0 200 square:200:100 Tone
sample 2-31 0 64 0 1 const:0
cell 0 0-63/8 0-3 1 428 0 0
cell 0 63 0 0 0 0xB 0
EOF

# The PNG decoder and the comparison: the window (WxH, raw RGB) against the
# snapshot, scaled by the largest whole number that fits, centred on black.
cat > "$WORK/compare.py" <<'PY'
import struct, sys, zlib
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
    assert ctype == 3, ctype
    raw = zlib.decompress(idat)
    stride = (w * depth + 7) // 8
    rows, prev, at = [], bytearray(stride), 0
    for y in range(h):
        f, line = raw[at], bytearray(raw[at + 1:at + 1 + stride]); at += 1 + stride
        for i in range(stride):
            a = line[i - 1] if i else 0; b = prev[i]; c = prev[i - 1] if i else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        per = 8 // depth
        rows.append([plte[3 * ((line[x // per] >> (8 - depth * (x % per + 1))) & ((1 << depth) - 1)):][:3] for x in range(w)])
        prev = line
    return w, h, rows
pw, ph, picture = png(sys.argv[1])
ww, wh = int(sys.argv[3]), int(sys.argv[4])
window = open(sys.argv[2], "rb").read()
assert len(window) == ww * wh * 3, (len(window), ww, wh)
scale = max(1, min(ww // pw, wh // ph))
vx, vy = (ww - pw * scale) // 2, (wh - ph * scale) // 2
bad = 0
for y in range(wh):
    for x in range(ww):
        inside = vx <= x < vx + pw * scale and vy <= y < vy + ph * scale
        want = picture[(y - vy) // scale][(x - vx) // scale] if inside else b"\0\0\0"
        if window[3 * (y * ww + x):3 * (y * ww + x) + 3] != want:
            bad += 1
            if bad == 1: print(f"first difference at {x},{y}")
print(f"scale {scale}: {bad} pixels differ")
sys.exit(1 if bad else 0)
PY

window_id() {  # the player's window, once it is up
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name '^Quavermill' 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# until_same W H: captures the window until it is W x H and shows the
# snapshot (the window draws at its own pace).
until_same() {
  local deadline=$((SECONDS + 15))
  while ((SECONDS < deadline)); do
    eval "$(xdotool getwindowgeometry --shell "$W")"
    if [ "$WIDTH" = "$1" ] && [ "$HEIGHT" = "$2" ] && import -window "$W" -depth 8 "rgb:$WORK/cap.rgb" 2>/dev/null &&
       python3 "$WORK/compare.py" "$WORK/at.png" "$WORK/cap.rgb" "$WIDTH" "$HEIGHT" > "$WORK/compare.log"; then
      echo "$1x$2: $(tail -1 "$WORK/compare.log")"
      return 0
    fi
    sleep 0.3
  done
  cat "$WORK/compare.log" 2>/dev/null
  return 1
}
# WM_DELETE_WINDOW, as a window manager's close button sends it.
close_window() {
  python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p; x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong; x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
x.XFlush.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
e = Event()
e.xclient.type, e.xclient.window, e.xclient.format = 33, int(sys.argv[1]), 32
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, int(sys.argv[1]), 0, 0, ctypes.byref(e))
x.XFlush(d)
PY
}
# finish: waits for the player; sets STATUS.
finish() {
  local deadline=$((SECONDS + 15))
  while kill -0 "$PLAYER" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
  kill -0 "$PLAYER" 2>/dev/null && fail "$1: the player did not end"
  wait "$PLAYER"
  STATUS=$?
  PLAYER=""
}

# 1. The picture: the window holds the snapshot's frame (the test hook),
# which is laid over the PNG pixel for pixel, at scale 2 and at scale 1.
QUAVERMILL_PASSES=forever QUAVERMILL_OUTPUT=null QUAVERMILL_SCREEN=window QUAVERMILL_SNAPSHOT="$WORK/at.png@20000" QUAVERMILL_SNAPSHOT_HOLD=1 \
  "$QUAVMILL" "$WORK/LOOP.MOD" </dev/null >/dev/null 2>"$WORK/err" &
PLAYER=$!
W=$(window_id) || fail "no window: $(cat "$WORK/err")"
for _ in $(seq 50); do [ "$(xdotool getwindowname "$W")" = "Quavermill - Window Loop" ] && break; sleep 0.1; done
[ "$(xdotool getwindowname "$W")" = "Quavermill - Window Loop" ] || fail "title: $(xdotool getwindowname "$W")"
for _ in $(seq 100); do [ -s "$WORK/at.png" ] && break; sleep 0.1; done
[ -s "$WORK/at.png" ] || fail "no snapshot"
until_same 1280 800 || fail "the window at scale 2 is not the snapshot"
xdotool windowsize "$W" 640 400
until_same 640 400 || fail "the window at scale 1 is not the snapshot"
xdotool windowsize "$W" 1000 700  # letterboxed: scale 1 on a black border
until_same 1000 700 || fail "the letterboxed window is not the snapshot"
xdotool windowfocus --sync "$W" && xdotool key Escape
finish "Esc"
[ "$STATUS" = 0 ] || fail "Esc in the window gave status $STATUS"

# 2. Keys: 1 mutes channel 1 (its lamp disappears from the screen play ends
# on), Esc ends the run with 0; without the 1 the lamp is there.
for keys in "1 Escape" "Escape"; do
  SDL_AUDIODRIVER=dummy QUAVERMILL_SCREEN=window QUAVERMILL_SNAPSHOT="$WORK/end.png" \
    "$QUAVMILL" "$WORK/LOOP.MOD" </dev/null >/dev/null 2>"$WORK/err" &
  PLAYER=$!
  W=$(window_id) || fail "no window: $(cat "$WORK/err")"
  sleep 0.5
  xdotool windowfocus --sync "$W" || fail "cannot focus the window"
  for key in $keys; do xdotool key "$key"; sleep 0.5; done
  finish "keys $keys"
  [ "$STATUS" = 0 ] || fail "keys $keys: status $STATUS"
  colours=$(python3 - "$WORK/end.png" <<'PY'
import sys
exec(open(sys.argv[1].rsplit("/", 1)[0] + "/compare.py").read().split("pw, ph, picture")[0])
w, h, rows = png(sys.argv[1])
# Channel 1's lamp: two cells wide, two rows high, at row 39, column 11.
print(len({bytes(rows[y][x]) for y in range(39 * 8, 41 * 8) for x in range(11 * 8, 13 * 8)}))
PY
)
  if [ "$keys" = "Escape" ]; then
    [ "$colours" -gt 1 ] || fail "channel 1's lamp is missing without a key"
  else
    [ "$colours" = 1 ] || fail "1 in the window did not mute channel 1 ($colours colours in its lamp)"
  fi
done

# 3. Closing the window ends the run as a hang-up does: 129, and the WAV
# being written is whole (its sizes match its length).
QUAVERMILL_PASSES=forever QUAVERMILL_OUTPUT="wav:$WORK/out.wav" QUAVERMILL_SCREEN=window "$QUAVMILL" "$WORK/LOOP.MOD" </dev/null >/dev/null 2>"$WORK/err" &
PLAYER=$!
W=$(window_id) || fail "no window: $(cat "$WORK/err")"
close_window "$W"
finish "close"
[ "$STATUS" = 129 ] || fail "closing the window gave status $STATUS"
python3 - "$WORK/out.wav" <<'PY' || fail "the WAV is not whole after closing the window"
import os, struct, sys
data = open(sys.argv[1], "rb").read(44)
riff, = struct.unpack("<I", data[4:8]); size, = struct.unpack("<I", data[40:44])
length = os.path.getsize(sys.argv[1])
# An odd-sized data chunk is followed by its pad byte.
assert data[:4] == b"RIFF" and riff == length - 8 and size > 0 and length - 44 - size == size % 2, (riff, size, length)
PY

# 4. No display: one line on stderr, and the run goes on without a window.
env -u DISPLAY -u WAYLAND_DISPLAY QUAVERMILL_PASSES=forever QUAVERMILL_OUTPUT=null QUAVERMILL_SCREEN=window QUAVERMILL_KEYS=20000:Esc \
  "$QUAVMILL" "$WORK/LOOP.MOD" </dev/null >/dev/null 2>"$WORK/err" || fail "status $? without a display"
[ "$(wc -l < "$WORK/err")" = 1 ] && grep -q "no window (neither DISPLAY nor WAYLAND_DISPLAY is set)" "$WORK/err" ||
  fail "without a display: $(cat "$WORK/err")"
# A display that cannot be opened: SDL's reason.
DISPLAY=:9999 QUAVERMILL_PASSES=forever QUAVERMILL_OUTPUT=null QUAVERMILL_SCREEN=window QUAVERMILL_KEYS=20000:Esc \
  "$QUAVMILL" "$WORK/LOOP.MOD" </dev/null >/dev/null 2>"$WORK/err" || fail "status $? with a display that is not there"
[ "$(wc -l < "$WORK/err")" = 1 ] && grep -q "^quavmill: no window (" "$WORK/err" || fail "bad display: $(cat "$WORK/err")"
# A misspelt setting is refused.
QUAVERMILL_SCREEN=windows "$QUAVMILL" "$WORK/LOOP.MOD" </dev/null >/dev/null 2>"$WORK/err"
[ "$?" = 1 ] && grep -q QUAVERMILL_SCREEN "$WORK/err" || fail "QUAVERMILL_SCREEN=windows accepted"
echo ok
