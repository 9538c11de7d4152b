#!/bin/bash
# The product as a user meets it: the demo module played in a terminal (a tmux
# pane of 80x50) through a real sound server (PulseAudio with a null sink,
# SDL's pulseaudio driver), the server's monitor recorded.
#
# Run 1 plays the whole demo untouched: the screen is read while it plays
# (song name, a moving row field), and the recording must hold the demo: the
# sound lasts as long as the same module rendered to a file in virtual time,
# it is loud enough, and its loudness and pitch second by second follow that
# render. The program must end by itself with status 0 and give the terminal
# back as it was.
# Run 2 presses keys: "1" mutes channel 1 (its lamp goes out), ";" skips to
# the next module, which with one module ends the run, long before the demo
# would: status 0 and the terminal given back again.
# Skipped (77) only where PipeWire stands in for PulseAudio (README); a
# missing tool fails.
# KEEP_WORK=DIR keeps the render and the recording there, for a look.
set -u
source "$(dirname "$0")/common.bash"
need_sound_server
need tmux
: "${QUAVMILL:?}"
DEMO=${QUAVMILL_SOURCE_DIR:-$(dirname "$0")/../..}/data/DEMO.MOD
[ -f "$DEMO" ] || { echo "FAIL: no demo module at $DEMO"; exit 1; }
DEMO=$(realpath "$DEMO")
keep='' rec=''
cleanup() {
  [ -n "${T:-}" ] && $T kill-server 2>/dev/null
  [ -n "$rec" ] && kill -INT "$rec" 2>/dev/null
  [ -n "$keep" ] && kill "$keep" 2>/dev/null
  pulseaudio --kill 2>/dev/null
  [ -n "${KEEP_WORK:-}" ] && cp "$WORK"/*.wav "$KEEP_WORK"/; rm -rf "$WORK"
}
e2e_start cleanup
fail() { echo "FAIL: $*"; $T capture-pane -t ui -p 2>/dev/null | head -50; cat "$WORK/stderr" 2>/dev/null; exit 1; }

start_null_sink "$WORK"
keep=$KEEP

screen() { $T capture-pane -t ui -p; }
until_text() {  # until_text TEXT [seconds]
  local deadline=$((SECONDS + ${2:-20}))
  while ((SECONDS < deadline)); do screen | grep -qF -- "$1" && return 0; sleep 0.1; done
  return 1
}
until_file() {  # until_file PATH SECONDS
  local deadline=$((SECONDS + $2))
  until [ -s "$1" ] || ((SECONDS > deadline)); do sleep 0.2; done
  [ -s "$1" ]
}
play() {  # play: a fresh tmux running the demo, its status and stty around it
  new_tmux
  rm -f "$WORK/stty.before" "$WORK/stty.after" "$WORK/status"
  $T -f /dev/null new-session -d -s ui -x 80 -y 50 -e COLORTERM=truecolor -e SDL_AUDIODRIVER=pulseaudio \
    -e QUAVERMILL_OUTPUT=device -e XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
    "stty -a > $WORK/stty.before; '$QUAVMILL' '$DEMO' 2>$WORK/stderr; echo \"EXIT=\$?\" > $WORK/status; stty -a > $WORK/stty.after; sleep 600"
}
terminal_back() {  # terminal_back WHEN: status 0, line mode, main screen, cursor
  grep -qx "EXIT=0" "$WORK/status" || fail "$1: status $(cat "$WORK/status")"
  diff <(sed 1d "$WORK/stty.before") <(sed 1d "$WORK/stty.after") >/dev/null || fail "$1: stty settings not restored"
  [ "$($T display -p -t ui '#{alternate_on}')" = 0 ] || fail "$1: alternate screen still on"
  [ "$($T display -p -t ui '#{cursor_flag}')" = 1 ] || fail "$1: cursor still hidden"
  if grep -q "no audio device" "$WORK/stderr"; then fail "$1: the program found no audio device"; fi
}
record() { parecord --latency-msec=20 -d ci_sink.monitor --file-format=wav --rate=48000 --channels=1 "$1" & rec=$!; }
stop_recording() { kill -INT "$rec"; wait "$rec"; rec=; }

# The colour of a cell, from capture-pane -e (the colour state runs across lines).
LAMP="12;207;255"        # colour 1: DAC 1 = 3,51,63
BACKGROUND="101;44;85"   # colour 0: DAC 0 = 25,11,21

# The card's own bytes, rendered in virtual time: what the recording must hold.
QUAVERMILL_OUTPUT=wav:"$WORK/ref.wav" "$QUAVMILL" /NOSCREEN "$DEMO" >/dev/null 2>&1 || fail "render of the demo failed"

# Run 1: the whole demo.
record "$WORK/cap.wav"
sleep 0.3
play
until_text "Song Name - Quavermill Demo" || fail "no song name"
R1=$(screen | grep -o "Row - ../3F")
[ -n "$R1" ] || fail "no row field"
deadline=$((SECONDS + 5))
until R2=$(screen | grep -o "Row - ../3F"); [ "$R2" != "$R1" ] || ((SECONDS > deadline)); do sleep 0.1; done
[ "$R2" != "$R1" ] || fail "row field does not move ($R1)"
until_file "$WORK/stty.after" 120 || fail "the demo did not end by itself"
sleep 0.3
stop_recording
terminal_back "end of the demo"
python3 - "$WORK/ref.wav" "$WORK/cap.wav" <<'PY' || fail "the recording does not hold the demo"
import math, struct, sys, wave

def load(path):
    w = wave.open(path)
    rate, raw = w.getframerate(), w.readframes(w.getnframes())
    if w.getsampwidth() == 1:
        return rate, [(v - 128) * 256 for v in raw]
    return rate, struct.unpack("<%dh" % (len(raw) // 2), raw)

def sound(rate, s):
    """From the first to the last sample above the noise floor."""
    first = next(i for i, v in enumerate(s) if abs(v) > 600)
    last = len(s) - 1 - next(i for i, v in enumerate(reversed(s)) if abs(v) > 600)
    return first, last

def seconds(rate, s, first, n):
    """Per second from the first sound: RMS, and rising edges counted with
    hysteresis (a pitch measure that the server's resampler leaves alone)."""
    rms, edges = [], []
    for k in range(n):
        part = s[first + k * rate:first + (k + 1) * rate]
        rms.append(math.sqrt(sum(v * v for v in part) / max(1, len(part))))
        high, e = False, 0
        for v in part:
            if not high and v > 1000: high, e = True, e + 1
            elif high and v < -1000: high = False
        edges.append(e)
    return rms, edges

def correlation(a, b):
    ma, mb = sum(a) / len(a), sum(b) / len(b)
    num = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    den = math.sqrt(sum((x - ma) ** 2 for x in a) * sum((y - mb) ** 2 for y in b))
    return num / den if den else 0.0

ref_rate, ref = load(sys.argv[1])
cap_rate, cap = load(sys.argv[2])
try:
    rf, rl = sound(ref_rate, ref)
    cf, cl = sound(cap_rate, cap)
except StopIteration:
    print("the recording is silent"); sys.exit(1)
ref_len, cap_len = (rl - rf) / ref_rate, (cl - cf) / cap_rate
n = int(ref_len)
ref_rms, ref_edges = seconds(ref_rate, ref, rf, n)
cap_rms, cap_edges = seconds(cap_rate, cap, cf, n)
level = sum(cap_rms) / n
loud = correlation(ref_rms, cap_rms)
pitch = correlation(ref_edges, cap_edges)
ratio = sum(cap_edges) / max(1, sum(ref_edges))
print("demo rendered: %.2f s of sound; recorded: %.2f s, RMS %.0f, loudness r=%.2f, pitch r=%.2f, edges %.3f of the render"
      % (ref_len, cap_len, level, loud, pitch, ratio))
ok = (ref_len - 1.0 < cap_len < ref_len + 3.0   # a late callback adds a gap, never takes sound away
      # (the card plays on past the last marker until the stop, briefly: a
      # blip of the previous half after the song's silent end counts as sound)
      and level > 1000 and loud > 0.8 and pitch > 0.8 and 0.9 < ratio < 1.1)
sys.exit(0 if ok else 1)
PY

# Run 2: keys.
play
until_text "Song Name - Quavermill Demo" || fail "no song name (run 2)"
until_colour 39 11 "$LAMP" || fail "channel 1 lamp not in colour 1: $(colour_at 39 11)"
$T send-keys -t ui 1
until_colour 39 11 "$BACKGROUND" || fail "key 1 did not put out the lamp of channel 1"
[ "$(colour_at 34 11)" = "$LAMP" ] || fail "channel 2 lamp went out as well: $(colour_at 34 11)"
$T send-keys -t ui -H 3b
until_file "$WORK/stty.after" 15 || fail "key ; did not end the run"
terminal_back "key ;"
echo ok
