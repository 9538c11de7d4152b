#!/bin/bash
# Every way out through the exit path, as a user meets it, each in a tmux
# pane with the built program: memory limits (ulimit -v, prlimit --as) at
# many sizes, the signals whose default ends a program (128 + N, the
# terminal as before, a WAV being written left whole), SIGXFSZ from
# `ulimit -f` ("File too large", status 1), SIGXCPU from `prlimit --cpu`, a
# SIGPIPE ignored by the shell, and a stop the player never saw
# (kill -STOP, kill -CONT, fg). After each: the status, one line at most on
# stderr, the terminal's settings (stty -a) as before, the main screen with
# the cursor shown.
set -u
source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/../../reliability/loop_module.bash"
need tmux python3 prlimit
: "${QUAVMILL:?}"
SOCKETS=()
end_panes() {
  local socket
  for socket in "${SOCKETS[@]}"; do tmux -S "$socket" kill-server 2>/dev/null; done
}
e2e_start end_panes
loop_module "$WORK/LOOP.MOD" || exit 1
bad=0
fail() { echo "FAIL ($CASE): $*"; bad=1; }
wait_file() { local deadline=$((SECONDS + ${2:-15})); while [[ ! -s $1 ]] && ((SECONDS < deadline)); do sleep 0.05; done; [[ -s $1 ]]; }
wav_ok() {  # RIFF size = length - 8, data size = length - 44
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

# pane NAME PREFIX ENV... -- ARGS...: the program in a pane of its own, run
# as `PREFIX env ENV... quavmill ARGS` (PREFIX: a ulimit, a trap, prlimit).
# Its pid in $D/pid; afterwards $D/status and $D/after (stty -a).
pane() {
  local name=$1 prefix=$2; shift 2
  local envs=()
  while [[ $1 != -- ]]; do envs+=("$1"); shift; done
  shift
  D=$WORK/$name; mkdir -p "$D"
  T="tmux -S $D/tmux.sock"; SOCKETS+=("$D/tmux.sock")
  local launch=(env "${envs[@]}" "$QUAVMILL" "$@")
  if [[ $prefix == prlimit* ]]; then
    local limit
    read -ra limit <<< "$prefix"
    launch=("${limit[@]}" env "${envs[@]}" "$QUAVMILL" "$@")
    prefix=""
  fi
  printf '%s\n' "stty -a > $D/before" \
    "($prefix exec sh -c 'echo \$\$ > $D/pid; exec \"\$@\"' sh ${launch[*]@Q} 2> $D/err ${STDOUT:-})" \
    "echo \$? > $D/status" "stty -a > $D/after" "sleep 60" > "$D/run.sh"
  $T -f /dev/null new-session -d -s ui -x 80 -y 50 "bash $D/run.sh"
  wait_file "$D/pid" 10 || fail "did not start"
}
# The end as it must be: status $1, the terminal as before, at most one
# line on stderr.
ended() {
  wait_file "$D/status" "${2:-15}" || { fail "still running"; $T send-keys -t ui Escape; return 1; }
  local status; status=$(cat "$D/status")
  wait_file "$D/after" 5
  [[ $status =~ ^($1)$ ]] || fail "status $status, not $1 ($(head -c 200 "$D/err"))"
  cmp -s "$D/before" "$D/after" || fail "terminal settings changed"
  [[ $($T display -p -t ui '#{alternate_on} #{cursor_flag}') == "0 1" ]] || fail "the screen not given back: $($T display -p -t ui '#{alternate_on} #{cursor_flag}')"
  local lines; lines=$(grep -vc "no audio device found" "$D/err")
  ((lines <= 1)) || fail "$lines lines on stderr: $(head -3 "$D/err")"
  $T kill-server 2>/dev/null
  STATUS=$status
}

# ---- Memory ------------------------------------------------------------------
# A sanitizer build reserves its shadow memory at start and cannot run under
# such a limit at all: the cases are left out for it.
if (ulimit -v 30000; "$QUAVMILL" --version) >/dev/null 2>&1; then
  modules=("$WORK/LOOP.MOD")
  [[ -f /work/shared/corpus/klovninarki.mod ]] && modules+=(/work/shared/corpus/klovninarki.mod)
  for module in "${modules[@]}"; do
    # From too little to start at all to enough to play: each size either
    # plays (Esc ends it) or ends with status 1 and one line.
    for limit in $(seq 5000 400 9800); do
      CASE="ulimit -v $limit $(basename "$module")"
      pane "v$limit-$(basename "$module")" "ulimit -v $limit;" SDL_AUDIODRIVER=dummy QUAVERMILL_OUTPUT=device -- "$module"
      sleep 2.5
      [[ -s $D/status ]] || $T send-keys -t ui Escape
      ended "0|1" || continue
      if [[ $STATUS == 1 ]]; then
        grep -qE "^(quavmill: (cannot start: no room for|out of memory)|Memory Allocation Error|Cannot Open Module File)" "$D/err" ||
          fail "no message: $(head -c 200 "$D/err")"
      fi
    done
  done
  CASE="ulimit -v 7800 while rendering"
  pane render-v "ulimit -v 7800;" "QUAVERMILL_OUTPUT=wav:$WORK/render-v.wav" QUAVERMILL_PASSES=forever -- "$WORK/LOOP.MOD"
  sleep 2
  [[ -s $D/status ]] || kill -TERM "$(cat "$D/pid")"
  ended "1|143"
  for as in 7000000 8000000 9000000; do
    CASE="prlimit --as=$as"
    pane "as$as" "prlimit --as=$as" SDL_AUDIODRIVER=dummy QUAVERMILL_OUTPUT=device -- "$WORK/LOOP.MOD"
    sleep 2.5
    [[ -s $D/status ]] || $T send-keys -t ui Escape
    ended "0|1"
  done
else
  echo "memory limits left out: this build cannot start under ulimit -v at all (a sanitizer build)"
fi

# ---- Signals -------------------------------------------------------------------
# Each during play (the device) and during a WAV render: 128 + N, the WAV whole.
for sig in USR1 USR2 ALRM PIPE XCPU VTALRM PROF RTMIN RTMIN+3 RTMAX; do
  n=$(kill -l "$sig" 2>/dev/null) || n=$(python3 -c "import signal; print(int(getattr(signal, 'SIG$sig')))")
  [[ $sig == RTMIN+3 ]] && n=$(($(kill -l RTMIN) + 3))
  CASE="SIG$sig during play"
  pane "play-$sig" "" SDL_AUDIODRIVER=dummy QUAVERMILL_OUTPUT=device -- "$WORK/LOOP.MOD"
  sleep 1.5
  kill -s "$sig" "$(cat "$D/pid")"
  ended $((128 + n)) 5
  CASE="SIG$sig during a render"
  pane "render-$sig" "" "QUAVERMILL_OUTPUT=wav:$WORK/render-$sig.wav" QUAVERMILL_PASSES=forever -- "$WORK/LOOP.MOD"
  sleep 0.7
  kill -s "$sig" "$(cat "$D/pid")"
  ended $((128 + n)) 5
  wav_ok "$WORK/render-$sig.wav" >/dev/null || fail "the WAV: $(wav_ok "$WORK/render-$sig.wav")"
done

# SIGPIPE ignored by whoever started the player stays ignored.
CASE="SIGPIPE ignored at start"
pane pipe-ignored "trap '' PIPE;" SDL_AUDIODRIVER=dummy QUAVERMILL_OUTPUT=device -- "$WORK/LOOP.MOD"
sleep 1.5
kill -PIPE "$(cat "$D/pid")"
sleep 1
[[ -s $D/status ]] && fail "ended by an ignored SIGPIPE: $(cat "$D/status")"
$T send-keys -t ui Escape
ended 0

# The file size limit: SIGXFSZ ignored, the write fails as too large; an
# existing file at PATH is kept as it was.
CASE="ulimit -f 100, wav:PATH"
echo "an older file" > "$WORK/limited.wav"
pane fsize "ulimit -f 100;" "QUAVERMILL_OUTPUT=wav:$WORK/limited.wav" QUAVERMILL_PASSES=forever -- "$WORK/LOOP.MOD"
ended 1
grep -q "File too large" "$D/err" || fail "no \"File too large\": $(head -c 200 "$D/err")"
[[ $(cat "$WORK/limited.wav") == "an older file" ]] || fail "the existing file was changed"
CASE="ulimit -f 100, wav:- to a file"
STDOUT=">$WORK/piped.wav" pane fsize-stdout "ulimit -f 100;" QUAVERMILL_OUTPUT=wav:- QUAVERMILL_PASSES=forever -- "$WORK/LOOP.MOD"
ended 1
grep -q "File too large" "$D/err" || fail "no \"File too large\": $(head -c 200 "$D/err")"
# Its header claims no more than the file holds.
wav_ok "$WORK/piped.wav" >/dev/null || fail "the WAV: $(wav_ok "$WORK/piped.wav")"

# The CPU time limit: its soft limit's SIGXCPU ends the render through the
# exit path, well before the hard limit's SIGKILL.
CASE="prlimit --cpu=1:30"
pane cpu "prlimit --cpu=1:30" "QUAVERMILL_OUTPUT=wav:$WORK/cpu.wav" QUAVERMILL_PASSES=forever -- "$WORK/LOOP.MOD"
ended 152 40
wav_ok "$WORK/cpu.wav" >/dev/null || fail "the WAV: $(wav_ok "$WORK/cpu.wav")"

# ---- A stop the player did not see ---------------------------------------------
# kill -STOP, then kill -CONT from outside and fg (in the background nothing
# is drawn and the shell has its screen), or fg straight away (the shell
# continues it in the foreground): either way, in the foreground again the
# screen is drawn and keys are raw (a lone Esc, no Enter, ends the run).
stop_case() {  # stop_case NAME CONT-FROM-OUTSIDE(yes/no)
  CASE="kill -STOP, $([[ $2 == yes ]] && echo "kill -CONT, ")fg"
  D=$WORK/$1; mkdir -p "$D"
  T="tmux -S $D/tmux.sock"; SOCKETS+=("$D/tmux.sock")
  $T -f /dev/null new-session -d -s sh -x 80 -y 50 "bash --norc --noprofile -i"
  sleep 0.3
  $T send-keys -t sh "stty -a > $D/before" Enter
  $T send-keys -t sh "SDL_AUDIODRIVER=dummy sh -c 'echo \$\$ > $D/pid; exec \"\$0\" \"\$@\"' '$QUAVMILL' '$WORK/LOOP.MOD' 2>$D/err" Enter
  wait_file "$D/pid" 10 || { fail "did not start"; return; }
  local pid deadline
  pid=$(cat "$D/pid")
  deadline=$((SECONDS + 10))
  until $T capture-pane -t sh -p | grep -q "Song Name" || ((SECONDS > deadline)); do sleep 0.1; done
  kill -STOP "$pid"
  sleep 0.5
  [[ $(ps -o stat= -p "$pid") == T* ]] || fail "not stopped: $(ps -o stat= -p "$pid")"
  if [[ $2 == yes ]]; then
    kill -CONT "$pid"
    sleep 1.2
    [[ $(ps -o stat= -p "$pid") != T* ]] || fail "still stopped"
    [[ $($T display -p -t sh '#{alternate_on}') == 0 ]] || fail "in the background, still on the player's screen"
    $T capture-pane -t sh -p | grep -q "Song Name" && fail "in the background, the screen drawn over the shell"
  fi
  $T send-keys -t sh "fg" Enter
  sleep 1
  deadline=$((SECONDS + 10))
  until $T capture-pane -t sh -p | grep -q "Song Name" || ((SECONDS > deadline)); do sleep 0.1; done
  [[ $($T display -p -t sh '#{alternate_on}') == 1 ]] || fail "after fg, not on the player's screen"
  $T capture-pane -t sh -p | grep -q "Song Name" || fail "after fg, the screen not drawn"
  local modes
  modes=$(stty -a -F "$($T display -p -t sh '#{pane_tty}')" 2>/dev/null)
  [[ $modes == *-icanon* && $modes == *-echo\ * ]] || fail "after fg, the terminal in line mode or with echo"
  $T send-keys -t sh Escape
  deadline=$((SECONDS + 10))
  while [[ -e /proc/$pid ]] && ((SECONDS < deadline)); do sleep 0.1; done
  [[ -e /proc/$pid ]] && { fail "a lone Esc after fg did not end the run (keys not raw)"; kill -TERM "$pid"; }
  $T send-keys -t sh "echo \$? > $D/status; stty -a > $D/after" Enter
  wait_file "$D/after" 5
  [[ $(cat "$D/status" 2>/dev/null) == 0 ]] || fail "status $(cat "$D/status" 2>/dev/null)"
  cmp -s "$D/before" "$D/after" || fail "terminal settings changed"
  [[ $($T display -p -t sh '#{alternate_on} #{cursor_flag}') == "0 1" ]] || fail "the screen not given back"
  $T kill-server 2>/dev/null
}
stop_case stop-cont yes
stop_case stop-fg no

exit $bad
