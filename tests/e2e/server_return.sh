#!/usr/bin/env bash
# A sound server that goes away mid-song and comes back: the player plays a
# steady tone through a PulseAudio null sink; the server is killed (SIGKILL),
# a new one is started a moment later, and the new server's monitor is
# recorded. The player must open the device again by itself and go on with
# the song there: the recording holds the tone, at its pitch, for most of
# the time left; it ends on its scripted Esc with status 0 and says once on
# stderr that the device went away and came back. Skipped (77) only where
# pulseaudio, its utilities or python3.
set -uo pipefail
source "$(dirname "$0")/common.bash"
need_sound_server
[[ -x ${QUAVMILL:-} ]] || { echo "QUAVMILL not set"; exit 1; }
keep='' rec='' pid=''
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  [[ -n $rec ]] && kill -INT "$rec" 2>/dev/null
  [[ -n $keep ]] && kill "$keep" 2>/dev/null
  pulseaudio --kill 2>/dev/null
  rm -rf "$work"
}
e2e_start cleanup
work=$WORK

# One looped square-wave sample, period 214 at row 0 of the only pattern: a
# steady tone for as long as the song plays (it starts over at its end).
make_module "$work/TONE.MOD" <<'EOF' || exit 1
name tone
order 0
sample 1 16 64 0 16 square:16:127 square
cell 0 0 0 1 214 0 0
EOF

play=11 kill_at=2 down=1.5
start_null_sink "$work"
keep=$KEEP
samples=$(python3 -c "print(int($play * 15151.5))")
SDL_AUDIODRIVER=pulseaudio QUAVERMILL_OUTPUT=device QUAVERMILL_KEYS=$samples:Esc \
  "$QUAVMILL" /NOSCREEN "$work/TONE.MOD" </dev/null 2>"$work/err" & pid=$!
sleep "$kill_at"
kill "$keep" 2>/dev/null; wait "$keep" 2>/dev/null; keep=
kill -KILL "$(cat "$XDG_RUNTIME_DIR/pulse/pid")"
sleep "$down"
# The killed daemon may stay a zombie (nothing reaps it here), which the new
# one would take for a server still running.
rm -f "$XDG_RUNTIME_DIR/pulse/pid"
start_null_sink "$work"
keep=$KEEP
parecord --latency-msec=20 -d ci_sink.monitor --file-format=wav --rate=48000 --channels=1 "$work/cap.wav" & rec=$!
deadline=$((SECONDS + play + 15))
while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "FAIL: the player still runs long after its Esc was due"; exit 1; fi
wait "$pid"; status=$?; pid=
sleep 0.3
kill -INT "$rec"; wait "$rec"; rec=
echo "stderr: $(cat "$work/err")"

# The tone the card plays, from a render in virtual time, against the
# recording of the new server (begun once it is up and at pace; the player
# has reconnected by then): the same pitch (within 2%: the server's
# resampler), from the recording's start, without a gap, until the song
# ends on its Esc (the card then holds its last value: no edges).
QUAVERMILL_OUTPUT=wav:"$work/ref.wav" QUAVERMILL_KEYS=30000:Esc "$QUAVMILL" /NOSCREEN "$work/TONE.MOD" ||
  { echo "FAIL: render failed"; exit 1; }
python3 - "$work/ref.wav" "$work/cap.wav" <<'PY'
import struct, sys, wave
def edges(path):
    w = wave.open(path)
    rate, raw = w.getframerate(), w.readframes(w.getnframes())
    s = [(v - 128) * 256 for v in raw] if w.getsampwidth() == 1 else struct.unpack("<%dh" % (len(raw) // 2), raw)
    found, high = [], False
    for i, v in enumerate(s):  # rising edges with hysteresis
        if not high and v > 1500: found.append(i); high = True
        elif high and v < -1500: high = False
    return rate, found
def pitch(rate, e):
    gaps = sorted(b - a for a, b in zip(e, e[1:]))
    mid = gaps[len(gaps) // 4:len(gaps) * 3 // 4]
    return rate * len(mid) / sum(mid) if mid else 0.0
rr, re_ = edges(sys.argv[1])
cr, ce = edges(sys.argv[2])
ref_hz = pitch(rr, re_)
if len(ce) < 10:
    print("card %.1f Hz; the new server's recording holds no tone" % ref_hz)
    print("FAIL: the rest of the song is not in the new server's recording"); sys.exit(1)
cap_hz = pitch(cr, ce)
first, last = ce[0] / cr, ce[-1] / cr
longest = max(b - a for a, b in zip(ce, ce[1:])) / cr
print("card %.1f Hz; the new server heard %.1f Hz from %.2f s to %.2f s of its recording, longest gap %.0f ms"
      % (ref_hz, cap_hz, first, last, 1000 * longest))
ok = ref_hz > 0 and abs(cap_hz - ref_hz) < 0.02 * ref_hz and first < 0.2 and last - first > 1.5 and longest < 0.05
if not ok: print("FAIL: the rest of the song is not in the new server's recording, or not whole")
sys.exit(0 if ok else 1)
PY
heard=$?
[[ $status == 0 ]] || { echo "FAIL: status $status"; exit 1; }
grep -q "audio device went away" "$work/err" || { echo "FAIL: no line about the lost device"; exit 1; }
grep -q "came back" "$work/err" || { echo "FAIL: the line does not say the device came back"; exit 1; }
[[ $(grep -c "went away" "$work/err") == 1 ]] || { echo "FAIL: said more than once"; exit 1; }
exit $heard
