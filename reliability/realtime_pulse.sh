#!/usr/bin/env bash
# Real-time play through a PulseAudio server with a null sink, its log at
# debug level, for a number of seconds of card output; then counts what the
# server logged as underruns of the player's stream (after its start-up).
#
# usage: reliability/realtime_pulse.sh QUAVMILL MODULE SECONDS [WORKDIR]
#   QUAVMILL  the program; MODULE  a module that plays at least SECONDS
#   (loop_module in reliability/loop_module.bash writes one that never ends)
# Prints the program's status, the audio layer's callback figures
# (QUAVERMILL_AUDIO_STATS) and the underruns the server logged; exits 1 when
# one was logged after the first second of play (ALLOW_UNDERRUNS=1: only
# report them).
set -uo pipefail
if (($# < 3)); then sed -n '5,8p' "$0" | sed 's/^# \{0,1\}//'; exit 2; fi
prog=$1 module=$2 seconds=$3
work=${4:-}
own_work=
[[ -n $work ]] || { work=$(mktemp -d); own_work=1; }
mkdir -p "$work"
for tool in pulseaudio pactl parec; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool missing (scripts/install-deps test)"; exit 1; }
done
source "$(cd "$(dirname "$0")" && pwd)/../scripts/null-sink.bash"
source "$(cd "$(dirname "$0")" && pwd)/../scripts/processes.bash"
keep=
cleanup() {
  [[ -n $keep ]] && kill "$keep" 2>/dev/null
  pulseaudio --kill 2>/dev/null
  [[ -n $own_work ]] && rm -rf "$work"
}
track_processes cleanup
start_null_sink "$work" -vvvv --log-time=1
keep=$KEEP
start=$(date +%s.%N)
samples=$(python3 -c "print(int($seconds * 15151.5))")
QUAVERMILL_AUDIO_STATS=1 SDL_AUDIODRIVER=pulseaudio QUAVERMILL_OUTPUT=device QUAVERMILL_KEYS=$samples:Esc \
  bash -c 'exec "$0" /NOSCREEN "$1" 2>"$2"; ' "$prog" "$module" "$work/err" &
pid=$!
wait $pid; status=$?
end=$(date +%s.%N)
echo "status $status after $(python3 -c "print('%.1f' % ($end - $start))") s"
cat "$work/err"
# The server logs an underrun when the stream is asked for data it does not
# have. One comes as the stream starts and one as it is closed; count those
# between the stream's first second and its last half second.
python3 - "$work/pulse.log" "$status" ${ALLOW_UNDERRUNS:+ALLOW} <<'PY'
import re, sys
created = freed = None
under = []
for line in open(sys.argv[1], errors="replace"):
    m = re.match(r"\(\s*([0-9.]+)\|", line)
    if not m: continue
    t = float(m.group(1))
    if "Created input" in line and created is None: created = t
    elif "Freeing input" in line: freed = t
    elif "underrun" in line.lower() and "end of underrun" not in line: under.append((t, line.strip()))
if created is None or freed is None:
    sys.exit("FAIL: no stream seen in the server's log")
mid = [l for t, l in under if created + 1 < t < freed - 0.5]
print("stream of %.1f s; %d underruns logged by the server during play" % (freed - created, len(mid)))
for l in mid[:10]: print("  " + l)
sys.exit(0 if sys.argv[2] == "0" and (not mid or "ALLOW" in sys.argv[3:]) else 1)
PY
