#!/usr/bin/env bash
# Long renders of a module that never ends (built by reliability/loop_module.bash,
# rendered with QUAVERMILL_PASSES=forever):
#  1. HOURS of output to null: its peak RSS (VmHWM at the end) must be that
#     of a run of a tenth of it, within SLACK_KB (a one-minute run is shown);
#  2. MINUTES of raw output, which must repeat with one period after the
#     first pass of the song.
#
# usage: reliability/long_run.sh QUAVMILL [HOURS [MINUTES [SLACK_KB]]]
#   defaults: 10 hours, 50 minutes (the fixture's period is about 22), 1024 KB
#   (the sanitizer build's peak wanders by some 400 KB from run to run)
#   STEADY=1: a fixture without tick effects, whose period is its 15 s pass
set -uo pipefail
if (($# < 1)); then sed -n "8,11p" "$0" | sed 's/^# \{0,1\}//'; exit 2; fi
prog=$1 hours=${2:-10} minutes=${3:-50} slack=${4:-1024}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/processes.bash"
source "$here/loop_module.bash"
work=$(mktemp -d) WORK=$work
track_processes
QUAVMILL=$prog loop_module "$work/LOOP.MOD" ${STEADY:+--steady} || exit 1
rate=15151.5  # the card's rate at /S=15000 (time constant BEh)

# GNU time reports the peak RSS (VmHWM) of the program itself at its end.
[[ -x /usr/bin/time ]] || { echo "FAIL: /usr/bin/time (GNU time, package time) missing"; exit 1; }
# Under ASan, freed blocks wait in its quarantine (up to 256 MB): that is
# growth of the checker, not of the program.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=0:detect_leaks=0}
run_to_null() {  # run_to_null SAMPLES: prints "seconds peak-RSS-KB"
  QUAVERMILL_OUTPUT=null QUAVERMILL_PASSES=forever QUAVERMILL_KEYS=$1:Esc /usr/bin/time -f "%e %M" -o "$work/time" \
    "$prog" /NOSCREEN "$work/LOOP.MOD" || { echo "render ended with $?" >&2; return 1; }
  cat "$work/time"
}

minute=$(python3 -c "print(int(60 * $rate))")
long=$(python3 -c "print(int($hours * 3600 * $rate))")
tenth=$(python3 -c "print(int($hours * 360 * $rate))")
read -r secs1 first < <(run_to_null "$minute") || exit 1
read -r secs2 base < <(run_to_null "$tenth") || exit 1
read -r secs end < <(run_to_null "$long") || exit 1
echo "1 minute of output in $secs1 s: peak RSS ${first:-?} KB"
echo "$(python3 -c "print($hours / 10)") h of output in $secs2 s: peak RSS ${base:-?} KB"
echo "$hours h of output in $secs s: peak RSS ${end:-?} KB"
status=0
# Start-up and the first passes touch what they touch (under ASan, its
# shadow and caches too); after that the peak must not move with the length.
if [[ -z $end || -z $base ]] || ((end > base + slack)); then
  echo "FAIL: memory grew"; status=1
fi

samples=$(python3 -c "print(int($minutes * 60 * $rate))")
QUAVERMILL_OUTPUT=raw:"$work/out.raw" QUAVERMILL_PASSES=forever QUAVERMILL_KEYS=$samples:Esc "$prog" /NOSCREEN "$work/LOOP.MOD" || exit 1
python3 - "$work/out.raw" <<'PY' || status=1
import sys
data = open(sys.argv[1], "rb").read()
# Ticks run on their own count (a row is not a whole number of ticks), so
# the song repeats byte for byte only when both the song and the tick phase
# come round: for the fixture about 22 minutes of output. The period is where
# 4 seconds taken after the first pass next occur; from there on everything
# must repeat with it.
start, probe = 300000, 60000
period = data.find(data[start:start + probe], start + 1) - start
if period <= 0:
    sys.exit("FAIL: %d bytes of output hold no repeat" % len(data))
if data[start:len(data) - period] != data[start + period:]:
    first = next(i for i in range(start, len(data) - period) if data[i] != data[i + period])
    sys.exit("FAIL: %d bytes, period %d; sample %d differs" % (len(data), period, first))
print("%d bytes of raw output repeat with a period of %d samples (%.1f s)"
      % (len(data), period, period / 15151.5))
PY
exit $status
