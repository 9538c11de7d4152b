#!/usr/bin/env bash
# A sound server that goes away mid-song: the player plays through a
# PulseAudio null sink, the server is killed (SIGKILL) after KILL_AFTER
# seconds and not started again, and the player must go on silently in real
# time (trying about once a second to open the device again) and end when its
# scripted Esc comes (PLAY seconds of card output), with status 0, one line
# on stderr saying the device went away and did not come back, and little CPU
# meanwhile. tests/e2e/server_return.sh starts a server again.
#
# usage: reliability/server_death.sh QUAVMILL [KILL_AFTER [PLAY]]   (defaults 2 and 6)
set -uo pipefail
if (($# < 1)); then sed -n '10p' "$0" | sed 's/^# \{0,1\}//'; exit 2; fi
prog=$1 kill_after=${2:-2} play=${3:-6}
for tool in pulseaudio pactl parec python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool missing (scripts/install-deps test)"; exit 1; }
done
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d) WORK=$work
source "$here/../scripts/null-sink.bash"
source "$here/../scripts/processes.bash"
source "$here/loop_module.bash"
keep='' server='' pid=''
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  [[ -n $keep ]] && kill "$keep" 2>/dev/null
  [[ -n $server ]] && kill -KILL "$server" 2>/dev/null
}
track_processes cleanup
QUAVMILL=$prog loop_module "$work/LOOP.MOD" || exit 1
start_null_sink "$work" --use-pid-file=yes
server=$(cat "$XDG_RUNTIME_DIR/pulse/pid")
keep=$KEEP
samples=$(python3 -c "print(int($play * 15151.5))")
start=$(date +%s.%N)
SDL_AUDIODRIVER=pulseaudio QUAVERMILL_OUTPUT=device QUAVERMILL_KEYS=$samples:Esc \
  "$prog" /NOSCREEN "$work/LOOP.MOD" </dev/null 2>"$work/err" & pid=$!
sleep "$kill_after"
kill -KILL "$server"; server=
kill "$keep" 2>/dev/null; keep=
ticks0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
deadline=$((SECONDS + play + 10))
while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do
  ticks1=$(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo "$ticks1")
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "FAIL: the player still runs $((play + 10)) s after the server died"; exit 1
fi
wait "$pid"; status=$?; pid=
took=$(python3 -c "print('%.1f' % ($(date +%s.%N) - $start))")
cpu=$(python3 -c "print('%.2f' % ((${ticks1:-$ticks0} - $ticks0) / $(getconf CLK_TCK)))")
echo "server killed after $kill_after s; the player ended after $took s (Esc due at about $play s of card output), status $status, $cpu s of CPU after the kill"
echo "stderr: $(cat "$work/err")"
[[ $status == 0 ]] || { echo "FAIL: status $status"; exit 1; }
grep -q "audio device went away" "$work/err" || { echo "FAIL: no message about the lost device"; exit 1; }
grep -q "did not come back" "$work/err" || { echo "FAIL: the message does not say the device stayed away"; exit 1; }
((${ticks1:-0} - ticks0 < 100)) || { echo "FAIL: the player spun"; exit 1; }
