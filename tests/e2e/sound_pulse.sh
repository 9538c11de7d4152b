#!/usr/bin/env bash
# Plays a short module through a real sound server (PulseAudio with a null
# sink), records the sink's monitor and checks that the recording holds the
# tone the module plays: not silence, and at the pitch the card was told.
# Skipped (77) only where PipeWire stands in for PulseAudio (README); a
# missing tool fails.
set -uo pipefail
source "$(dirname "$0")/common.bash"
need_sound_server
[[ -x ${QUAVMILL:-} ]] || { echo "QUAVMILL not set"; exit 1; }
keep='' rec=''
cleanup() {
  [[ -n $rec ]] && kill -INT "$rec" 2>/dev/null
  [[ -n $keep ]] && kill "$keep" 2>/dev/null
  pulseaudio --kill 2>/dev/null
  rm -rf "$work"
}
e2e_start cleanup
work=$WORK

# One sample of 32 bytes, a square wave looped; period 214 at row 0 and a
# pattern break at row 15: about two seconds of one tone.
make_module "$work/TONE.MOD" <<'EOF' || exit 1
name tone
order 0
sample 1 16 64 0 16 square:16:127 square
cell 0 0 0 1 214 0 0
cell 0 15 0 0 0 0xD 0
EOF

start_null_sink "$work"
keep=$KEEP
parecord --latency-msec=20 -d ci_sink.monitor --file-format=wav --rate=48000 --channels=1 "$work/cap.wav" & rec=$!
sleep 0.3

SDL_AUDIODRIVER=pulseaudio QUAVERMILL_OUTPUT=device "$QUAVMILL" /NOSCREEN "$work/TONE.MOD" 2>"$work/err"
status=$?
sleep 0.3
kill -INT "$rec"; wait "$rec"; rec=
[[ $status == 0 ]] || { echo "program ended with $status: $(cat "$work/err")"; exit 1; }
if grep -q "no audio device" "$work/err"; then echo "program found no device: $(cat "$work/err")"; exit 1; fi

# The same module rendered in virtual time is what the card played; the
# recording must hold that tone at that pitch (within 2%: the server's
# resampler), for most of its length.
QUAVERMILL_OUTPUT=wav:"$work/ref.wav" "$QUAVMILL" /NOSCREEN "$work/TONE.MOD" || { echo "render failed"; exit 1; }
python3 - "$work/ref.wav" "$work/cap.wav" <<'PY'
import struct, sys, wave
def tone(path):
    w = wave.open(path)
    rate, raw = w.getframerate(), w.readframes(w.getnframes())
    if w.getsampwidth() == 1:
        s = [(v - 128) * 256 for v in raw]
    else:
        s = struct.unpack("<%dh" % (len(raw) // 2), raw)
    edges, high = [], False
    for i, v in enumerate(s):
        if not high and v > 1500: edges.append(i); high = True
        elif high and v < -1500: high = False
    if len(edges) < 10: return 0.0, 0.0
    # The median spacing of rising edges, so that a stray edge (the step
    # back to silence at the end) cannot skew it.
    gaps = sorted(b - a for a, b in zip(edges, edges[1:]))
    mid = gaps[len(gaps) // 4:len(gaps) * 3 // 4]
    hz = rate * len(mid) / sum(mid)
    return hz, len(edges) / hz
ref_hz, ref_s = tone(sys.argv[1])
cap_hz, cap_s = tone(sys.argv[2])
print("card %.1f Hz for %.2f s; heard %.1f Hz for %.2f s" % (ref_hz, ref_s, cap_hz, cap_s))
ok = ref_hz > 0 and abs(cap_hz - ref_hz) < 0.02 * ref_hz and cap_s > 0.8 * ref_s
sys.exit(0 if ok else 1)
PY
