#!/usr/bin/env bash
# Short forms of reliability/server_death.sh and realtime_pulse.sh: a sound
# server killed mid-song (the player goes on silently and ends on time), and
# eight seconds of real-time play through a null sink (underruns are reported,
# not failed on: a loaded CI machine may cause them). Skipped without
# PulseAudio.
set -u
for tool in pulseaudio pactl parec python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
: "${QUAVMILL:?}" "${QUAVMILL_SOURCE_DIR:?}"
r=$QUAVMILL_SOURCE_DIR/reliability
bash "$r/server_death.sh" "$QUAVMILL" 2 5; status=$?
((status == 77)) && exit 77
((status == 0)) || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$r/make_loop_module.py" "$work/LOOP.MOD" || exit 1
ALLOW_UNDERRUNS=1 bash "$r/realtime_pulse.sh" "$QUAVMILL" "$work/LOOP.MOD" 8 "$work/pulse"
