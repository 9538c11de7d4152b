#!/bin/bash
# The screen on different terminals: the built program in a tmux pane with
# TERM set to terminals of 256, 8 and no colours, and in a larger pane. The
# pane must show the screen (centred in the larger one) with no colour codes
# deeper than the terminal has; Alt+p must not end the run; F1 in each of
# its forms must move on to the next module.
set -u
source "$(dirname "$0")/common.bash"
need tmux python3 screen
: "${QUAVMILL:?}"
e2e_start
CASE=""
fail() { echo "FAIL ($CASE): $*"; $T capture-pane -t ui -p 2>/dev/null | head -60; exit 1; }
unset COLORTERM  # the depth must come from TERM and terminfo alone

# Four small looping modules, told apart by their song names.
n=0
for song in "FIRST SONG" "SECOND SONG" "THIRD SONG" "FOURTH SONG"; do
  n=$((n + 1))
  make_module "$WORK/S$n.MOD" <<EOF || exit 1
name $song
order 0
sample 1 500 64 0 500 square:8:100 Square
cell 0 0-63/4 0 1 428 0 0
cell 0 0-63/4 1 1 381 0 0
cell 0 0-63/4 2 1 339 0 0
cell 0 0-63/4 3 1 320 0 0
# back to the start: never ends
cell 0 63 0 0 0 0xB 0
EOF
done

screen_text() { $T capture-pane -t ui -p; }
until_text() {  # until_text TEXT [seconds]
  local deadline=$((SECONDS + ${2:-10}))
  while ((SECONDS < deadline)); do screen_text | grep -qF -- "$1" && return 0; sleep 0.1; done
  return 1
}
start() {  # start TERM WIDTH HEIGHT: the program on the four modules, in a fresh tmux
  new_tmux
  rm -f "$WORK/status"
  $T -f /dev/null new-session -d -s ui -x "$2" -y "$3" -e SDL_AUDIODRIVER=dummy \
    "env TERM=$1 '$QUAVMILL' '$WORK/S1.MOD' '$WORK/S2.MOD' '$WORK/S3.MOD' '$WORK/S4.MOD' 2>$WORK/stderr; echo \"EXIT=\$?\" > $WORK/status; sleep 60"
  until_text "Song Name - FIRST SONG" 30 || fail "no song name"
  whole_screen
}
# Waits until the screen is drawn in full: its last field (the track) shown.
whole_screen() { until_text "Track - 00/01" 10 || fail "the screen is not drawn in full"; }
recognisable() {
  local s
  s=$(screen_text)
  for text in "Version 2.0 Beta" "QUAVERMILL" "Instrumentation" "Level Meter" "Status" "Square" "Track - 00/01"; do
    echo "$s" | grep -qF -- "$text" || fail "\"$text\" not on the screen"
  done
}
running() { [ ! -s "$WORK/status" ] || fail "the run ended: $(cat "$WORK/status")"; }
# The SGR sequences the pane holds, one a line.
sgr() { $T capture-pane -t ui -p -e | grep -o $'\e\[[0-9;]*m' | sort -u; }

# TERM, the colour codes that must appear (a regular expression, or "" for
# none at all), and those that must not.
while read -r term want refuse; do
  CASE="TERM=$term"
  start "$term" 80 50
  recognisable
  codes=$(sgr)
  if [ "$want" = none ]; then
    echo "$codes" | grep -qE $'\e\\[[0-9;]*[34][0-9]' && fail "colours on a terminal without: $(echo "$codes" | head -3 | cat -v)"
  else
    echo "$codes" | grep -qE "$want" || fail "no colour codes like $want: $(echo "$codes" | head -5 | cat -v)"
  fi
  echo "$codes" | grep -qE "$refuse" && fail "codes too deep for the terminal: $(echo "$codes" | grep -E "$refuse" | head -3 | cat -v)"
  # Alt+p: ignored, the run goes on (Esc followed by p is not Esc; an Esc
  # would end the run after the player's one-second wait).
  $T send-keys -t ui M-p
  sleep 1.5
  running
  until_text "Song Name - FIRST SONG" 2 || fail "Alt+p changed the module"
  # F1 as the Linux console sends it moves on.
  $T send-keys -t ui -H 1b 5b 5b 41
  until_text "Song Name - SECOND SONG" || fail "ESC [ [ A did not skip a module"
  running
done <<'CASES'
xterm-256color 38;5; 38;2;
screen [34][0-7]m 38;[25];
linux [34][0-7]m 38;[25];
vt100 [34][0-7]m 38;[25];
CASES

# Every form of F1, one after another, each skipping a module.
CASE="F1 forms"
start xterm-256color 80 50
$T send-keys -t ui -H 1b 4f 50
until_text "Song Name - SECOND SONG" || fail "ESC O P did not skip a module"
$T send-keys -t ui -H 1b 5b 31 31 7e
until_text "Song Name - THIRD SONG" || fail "ESC [ 1 1 ~ did not skip a module"
$T send-keys -t ui F1
until_text "Song Name - FOURTH SONG" || fail "tmux's own F1 did not skip a module"
$T send-keys -t ui Escape
deadline=$((SECONDS + 10))
until [ -s "$WORK/status" ] || ((SECONDS > deadline)); do sleep 0.1; done
grep -qx "EXIT=0" "$WORK/status" || fail "a lone Esc did not end the run: $(cat "$WORK/status" 2>/dev/null)"

# A larger terminal: the screen in its middle.
CASE="100x60"
start xterm-256color 100 60
recognisable
screen_text > "$WORK/big.txt"
python3 - "$WORK/big.txt" <<'PY' || fail "not centred: $(head -8 "$WORK/big.txt")"
import sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
lines += [""] * (60 - len(lines))
# Rows 0-4 and 55-59 empty; the frame's top row at row 5, from column 10.
assert all(not l.strip() for l in lines[:5] + lines[55:60]), "rows outside the screen"
top = lines[5]
assert "Version 2.0 Beta" in top and top.startswith(" " * 10) and top[10] != " ", repr(top)
assert all(not l[:10].strip() and not l[90:].strip() for l in lines), "columns outside the screen"
PY

# GNU screen in the pane: a terminal that translates what the program writes
# into its own colours and keys. Its session outlives the pane (screen
# detaches on a hang-up): the script's exit ends it with the rest.
CASE="GNU screen"
new_tmux
rm -f "$WORK/status"
mkdir -m 700 "$WORK/sd"
$T -f /dev/null new-session -d -s ui -x 80 -y 52 -e SDL_AUDIODRIVER=dummy -e SCREENDIR="$WORK/sd" \
  "screen -S t -c /dev/null sh -c \"'$QUAVMILL' '$WORK/S1.MOD' '$WORK/S2.MOD' 2>$WORK/stderr; echo EXIT=\\\$? > $WORK/status; sleep 60\""
until_text "Song Name - FIRST SONG" 30 || fail "no song name through screen"
whole_screen
recognisable
$T send-keys -t ui M-p
sleep 1.5
running
$T send-keys -t ui F1
until_text "Song Name - SECOND SONG" || fail "F1 through screen did not skip a module"
SCREENDIR="$WORK/sd" screen -S t -X quit >/dev/null 2>&1
echo "ok"
