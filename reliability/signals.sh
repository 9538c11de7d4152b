#!/usr/bin/env bash
# Signals and ends, in a real terminal (tmux): SIGINT, SIGTERM and SIGHUP
# during play (real time, SDL's dummy audio driver), during a WAV render,
# during the one-second wait before the usage text and during the one at the
# end of a run; then a closed terminal (the tmux session killed; and the same
# with SIGHUP ignored, as under nohup). For each: the status, how long the
# end took, whether the terminal settings (stty -a) and the main screen are
# back, whether the audio device was closed (its close line, from
# QUAVERMILL_AUDIO_STATS), whether the WAV's RIFF sizes match its length, and
# the CPU the program used after its terminal went. Ctrl-Z during play: the
# terminal as it was while stopped (the job stopped by SIGTSTP), taken again
# and redrawn after "fg", and Esc then ends the run as usual. SIGQUIT
# (Ctrl-\) as the other ending signals. Job control in an interactive shell
# (started with "&", fg, Ctrl-Z, bg, kill %1 running and stopped), and
# resource limits (ulimit -v).
#
# usage: reliability/signals.sh QUAVMILL [SIGNAL ...]   (default: INT TERM HUP QUIT; also USR1 USR2 PIPE ALRM XCPU VTALRM PROF)
# Prints one table row per case; exits 1 when a case is wrong.
set -uo pipefail
if (($# < 1)); then sed -n '15,16p' "$0" | sed 's/^# \{0,1\}//'; exit 2; fi
prog=$1; shift
signals=("$@"); ((${#signals[@]})) || signals=(INT TERM HUP QUIT)
for tool in tmux python3; do command -v $tool >/dev/null || { echo "FAIL: $tool missing (scripts/install-deps test)"; exit 1; }; done
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/processes.bash"
source "$here/loop_module.bash"
work=$(mktemp -d) WORK=$work
T=true
sockets=()
cleanup() { for s in "${sockets[@]}"; do tmux -S "$s" kill-server 2>/dev/null; done; }
track_processes cleanup
QUAVMILL=$prog loop_module "$work/LOOP.MOD" || exit 1
declare -A number=([INT]=2 [TERM]=15 [HUP]=1 [QUIT]=3 [USR1]=10 [USR2]=12 [PIPE]=13 [ALRM]=14 [XCPU]=24 [VTALRM]=26 [PROF]=27)
bad=0

now() { date +%s.%N; }
elapsed() { python3 -c "print('%.2f' % ($2 - $1))"; }
wait_file() { local deadline=$((SECONDS + ${2:-15})); while [[ ! -s $1 ]] && ((SECONDS < deadline)); do sleep 0.02; done; [[ -s $1 ]]; }
wav_ok() {  # RIFF size = length - 8, data size = length - 44 (less a pad byte)
  python3 - "$1" <<'PY'
import os, struct, sys
p = sys.argv[1]
if not os.path.exists(p): print("no file"); sys.exit(1)
d = open(p, "rb").read(44); n = os.path.getsize(p)
riff, data = struct.unpack("<I", d[4:8])[0], struct.unpack("<I", d[40:44])[0]
ok = d[:4] == b"RIFF" and riff == n - 8 and data in (n - 44, n - 45)
print("valid" if ok else "BAD (riff %d data %d size %d)" % (riff, data, n)); sys.exit(0 if ok else 1)
PY
}

# run_case NAME SIGNAL DELAY ENV... -- ARGS...: the program in a tmux pane;
# SIGNAL (a name, or "close" / "close-nohup") sent DELAY seconds after start.
# After the program has ended: took, status, stty and alt of case folder $1.
read_end() {
  took=$(elapsed "$t0" "$(now)")
  status=$(cat "$1/status" 2>/dev/null || echo none)
  wait_file "$1/alt" 5
  if cmp -s "$1/before" "$1/after"; then stty=same; else stty=CHANGED; fi
  alt=$(cat "$1/alt" 2>/dev/null); [[ $alt == 0 ]] && alt=main || alt="ALTERNATE($alt)"
}
run_case() {
  local name=$1 sig=$2 delay=$3; shift 3
  local envs=() args=() d=$work/$name.$sig
  while [[ $1 != -- ]]; do envs+=("$1"); shift; done; shift; args=("$@")
  mkdir -p "$d"
  T="tmux -S $d/tmux.sock"; sockets+=("$d/tmux.sock")
  local pre=""
  [[ $sig == close-nohup ]] && pre="trap '' HUP;"
  [[ $name =~ -ulimit([0-9]+)$ ]] && pre="ulimit -v ${BASH_REMATCH[1]};"
  # The pane: settings before, the program (exec'd, so its pid is known), settings after.
  local job="sh -c 'echo \$\$ > $d/pid; exec env ${envs[*]} QUAVERMILL_AUDIO_STATS=1 \"\$0\" \"\$@\"' '$prog' ${args[*]} 2> $d/err"
  if [[ $sig == ctrl-z ]]; then
    # Job control, as in an interactive shell: the program runs as a job of
    # its own; once it has stopped, "fg" brings it back when the check says.
    job="set -m; $job; st=\$?; while [ \$st = 148 ]; do while [ ! -e $d/go ]; do sleep 0.05; done; fg; st=\$?; done; (exit \$st)"
  fi
  printf '%s\n' "stty -a > $d/before" "$pre $job" \
    "echo \$? > $d/status" "stty -a > $d/after" "$T display -p -t ui '#{alternate_on}' > $d/alt" "sleep 60" > "$d/run.sh"
  $T -f /dev/null new-session -d -s ui -x 80 -y 50 "bash $d/run.sh"
  wait_file "$d/pid" 5 || { echo "$name $sig: did not start"; bad=1; return; }
  local pid; pid=$(cat "$d/pid")
  sleep "$delay"
  local t0; t0=$(now)
  local took status stty alt cpu=-
  if [[ $sig == ctrl-z ]]; then
    # Stopped: the terminal is back as it was; continued: taken and redrawn.
    local tty; tty=$($T display -p -t ui '#{pane_tty}')
    $T send-keys -t ui C-z
    sleep 0.5
    local state; state=$(awk '{print $3}' "/proc/$pid/stat")
    stty -a -F "$tty" > "$d/stopped" 2>/dev/null
    local alt_stopped; alt_stopped=$($T display -p -t ui '#{alternate_on}')
    touch "$d/go"
    sleep 0.7
    local alt_back; alt_back=$($T display -p -t ui '#{alternate_on}')
    local drawn=no; $T capture-pane -t ui -p | grep -q "Song Name" && drawn=yes
    cpu="stopped: state $state, screen $([[ $alt_stopped == 0 ]] && echo main || echo ALTERNATE), stty $(cmp -s "$d/before" "$d/stopped" && echo same || echo CHANGED); continued: $([[ $alt_back == 1 ]] && echo alternate || echo MAIN), drawn $drawn"
    [[ $state == T && $alt_stopped == 0 && $alt_back == 1 && $drawn == yes ]] || bad=1
    cmp -s "$d/before" "$d/stopped" || bad=1
    t0=$(now)
    $T send-keys -t ui Escape
    wait_file "$d/status" 10
    read_end "$d"
    [[ $status == 0 && $stty == same && $alt == main ]] || bad=1
  elif [[ $sig == fails ]]; then
    # Nothing sent: the program cannot start under the limit and says so.
    wait_file "$d/status" 10
    read_end "$d"
    cpu=$(head -c 80 "$d/err")
    [[ $status == 1 && $stty == same && $alt == main && -s $d/err ]] || bad=1
  elif [[ $sig == close* ]]; then
    local ticks0; ticks0=$(awk '{print $14 + $15}' /proc/"$pid"/stat 2>/dev/null || echo 0)
    $T kill-server
    sleep 3
    if [[ -e /proc/$pid ]]; then
      local ticks1; ticks1=$(awk '{print $14 + $15}' /proc/"$pid"/stat)
      cpu="$(python3 -c "print('%.0f%%' % (($ticks1 - $ticks0) / $(getconf CLK_TCK) / 3 * 100))") over 3 s, still running"
      kill -TERM "$pid"; sleep 0.5
      status="(ended by SIGTERM afterwards)"
    else
      cpu="gone"
      status="gone"
    fi
    took=-; stty=-; alt=-
  else
    kill -s "$sig" "$pid"
    wait_file "$d/status" 10
    read_end "$d"
    [[ $status == $((128 + ${number[$sig]})) && $stty == same && $alt == main ]] || bad=1
    python3 -c "import sys; sys.exit(0 if $took < 1.5 else 1)" || bad=1
  fi
  local audio=-; grep -q "quavmill: audio:" "$d/err" && audio=closed
  [[ " ${envs[*]} " == *QUAVERMILL_OUTPUT=device* && $sig != close* && $sig != fails && $audio != closed ]] && { audio=OPEN; bad=1; }
  local wav=-
  for a in "${envs[@]}"; do [[ $a == QUAVERMILL_OUTPUT=wav:* ]] && { wav=$(wav_ok "${a#QUAVERMILL_OUTPUT=wav:}") || bad=1; }; done
  $T kill-server 2>/dev/null
  printf "| %-16s | %-11s | %-6s | %5s s | %-5s | %-6s | %-6s | %-6s | %s\n" "$name" "$sig" "$status" "$took" "$stty" "$alt" "$audio" "$wav" "$cpu"
}

echo "| moment           | signal      | status | took    | stty  | screen | audio  | wav    | cpu after the terminal went"
for sig in "${signals[@]}"; do
  run_case play "$sig" 2 SDL_AUDIODRIVER=dummy QUAVERMILL_OUTPUT=device -- "$work/LOOP.MOD"
  run_case render "$sig" 0.7 QUAVERMILL_PASSES=forever QUAVERMILL_OUTPUT="wav:$work/render.$sig.wav" -- "$work/LOOP.MOD"
  run_case usage-wait "$sig" 0.4 SDL_AUDIODRIVER=dummy QUAVERMILL_OUTPUT=device --
  # Esc after 1 s of card output; the end's one-second wait follows. The
  # signal comes half a second into it (measured from a run without one).
  run_case end-wait "$sig" "${END_DELAY:-2.5}" SDL_AUDIODRIVER=dummy QUAVERMILL_OUTPUT=device QUAVERMILL_KEYS=15151:Esc -- "$work/LOOP.MOD"
done
run_case play ctrl-z 2 SDL_AUDIODRIVER=dummy QUAVERMILL_OUTPUT=device -- "$work/LOOP.MOD"
run_case play close 2 SDL_AUDIODRIVER=dummy QUAVERMILL_OUTPUT=device -- "$work/LOOP.MOD"
run_case play close-nohup 2 SDL_AUDIODRIVER=dummy QUAVERMILL_OUTPUT=device -- "$work/LOOP.MOD"
run_case render close 0.5 QUAVERMILL_PASSES=forever QUAVERMILL_OUTPUT="wav:$work/render.close.wav" -- "$work/LOOP.MOD"
# Job control in an interactive shell: started with "&", the player plays
# without taking the terminal and is never stopped by it; "fg" gives it the
# terminal (drawn in full), Ctrl-Z and "bg" give it back, and "kill %1" ends
# it, running or stopped, with 143.
jobs_case() {
  local d=$work/jobs; mkdir -p "$d"
  local T="tmux -S $d/tmux.sock"; sockets+=("$d/tmux.sock")
  $T -f /dev/null new-session -d -s sh -x 80 -y 50 "bash --norc --noprofile -i"
  say() { $T send-keys -t sh "$1" Enter; }
  state() { awk '{print $3}' "/proc/$(cat "$d/pid")/stat" 2>/dev/null || echo gone; }
  alt() { $T display -p -t sh '#{alternate_on}'; }
  sleep 0.3
  say "stty -a > $d/before"
  local run="env SDL_AUDIODRIVER=dummy QUAVERMILL_OUTPUT=device '$prog' '$work/LOOP.MOD' 2>$d/err"
  say "$run & echo \$! > $d/pid"
  wait_file "$d/pid" 5 || { echo "| jobs: did not start"; bad=1; return; }
  sleep 1.5
  local bg_state bg_alt; bg_state=$(state); bg_alt=$(alt)
  say "fg"
  sleep 1.2
  local fg_alt drawn=no; fg_alt=$(alt); $T capture-pane -t sh -p | grep -q "Song Name" && drawn=yes
  $T send-keys -t sh C-z
  sleep 0.6
  local z_state z_alt; z_state=$(state); z_alt=$(alt)
  say "bg"
  sleep 1.2
  local bg2_state bg2_alt; bg2_state=$(state); bg2_alt=$(alt)
  say "kill %1; wait %1; echo \$? > $d/status1"
  wait_file "$d/status1" 10
  # Stopped, then SIGTERM: as shells expect, the job ends.
  rm -f "$d/pid"
  say "$run & echo \$! > $d/pid"
  wait_file "$d/pid" 5
  sleep 1
  say "fg"
  sleep 1
  $T send-keys -t sh C-z
  sleep 0.6
  local s_state; s_state=$(state)
  # The shell continues a stopped job it sends SIGTERM to; its "wait" may
  # still see the job stopped until then, so it is asked once the job is gone.
  say "kill %1"
  local deadline=$((SECONDS + 5)); while [[ -e /proc/$(cat "$d/pid") ]] && ((SECONDS < deadline)); do sleep 0.05; done
  say "wait %1; echo \$? > $d/status2"
  wait_file "$d/status2" 10
  say "stty -a > $d/after"
  sleep 0.5
  local st1 st2 stty=CHANGED; st1=$(cat "$d/status1" 2>/dev/null); st2=$(cat "$d/status2" 2>/dev/null)
  cmp -s "$d/before" "$d/after" && stty=same
  printf "| %-16s | background: state %s, screen %s; fg: screen %s, drawn %s; ctrl-z: %s, screen %s; bg: %s, screen %s; kill %%1: %s; stopped then kill %%1: %s (was %s); stty %s\n" \
    jobs "$bg_state" "$bg_alt" "$fg_alt" "$drawn" "$z_state" "$z_alt" "$bg2_state" "$bg2_alt" "$st1" "$st2" "$s_state" "$stty"
  [[ $bg_state != T && $bg_alt == 0 && $fg_alt == 1 && $drawn == yes && $z_state == T && $z_alt == 0 &&
     $bg2_state != T && $bg2_alt == 0 && $st1 == 143 && $st2 == 143 && $s_state == T && $stty == same ]] || bad=1
  $T kill-server 2>/dev/null
}
jobs_case

# A resource limit on address space: play as usual where it leaves room (the
# audio library may not load: played silently), else a one-line message and
# status 1; either way the terminal is given back.
# (A sanitizer build reserves its shadow memory at start and cannot run under
# such a limit at all: the cases are left out for it.)
if (ulimit -v 30000; "$prog" --version) >/dev/null 2>&1; then
  run_case play-ulimit30000 TERM 2 SDL_AUDIODRIVER=dummy QUAVERMILL_OUTPUT=device -- "$work/LOOP.MOD"
  run_case play-ulimit7000 fails 0 SDL_AUDIODRIVER=dummy QUAVERMILL_OUTPUT=device -- "$work/LOOP.MOD"
else
  echo "| ulimit           | left out: this build cannot start under ulimit -v at all (a sanitizer build)"
fi
exit $bad
