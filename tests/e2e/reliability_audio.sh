#!/usr/bin/env bash
# Short forms of reliability/server_death.sh and realtime_pulse.sh: a sound
# server killed mid-song (the player goes on silently and ends on time), and
# eight seconds of real-time play through a null sink (underruns are reported,
# not failed on: a loaded CI machine may cause them). Skipped (77) only where
# PipeWire stands in for PulseAudio (README).
set -u
source "$(dirname "$0")/common.bash"
need_sound_server
: "${QUAVMILL:?}" "${QUAVMILL_SOURCE_DIR:?}"
e2e_start
r=$QUAVMILL_SOURCE_DIR/reliability
bash "$r/server_death.sh" "$QUAVMILL" 2 5; status=$?
((status == 77)) && exit 77
((status == 0)) || exit 1
# shellcheck source=../../reliability/loop_module.bash
source "$r/loop_module.bash"
loop_module "$WORK/LOOP.MOD" || exit 1
ALLOW_UNDERRUNS=1 bash "$r/realtime_pulse.sh" "$QUAVMILL" "$WORK/LOOP.MOD" 8 "$WORK/pulse"
