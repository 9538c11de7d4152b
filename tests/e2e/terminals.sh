#!/bin/bash
# The screen on different terminals: the built program in a tmux pane with
# TERM set to terminals of 256, 8 and no colours, and in a larger pane. The
# pane must show the screen (centred in the larger one) with no colour codes
# deeper than the terminal has; Alt+p must not end the run; F1 in each of
# its forms must move on to the next module.
set -u
command -v tmux >/dev/null || { echo "tmux missing"; exit 77; }
command -v python3 >/dev/null || { echo "python3 missing"; exit 77; }
: "${QUAVMILL:?}"
WORK=$(mktemp -d)
T="tmux -S $WORK/tmux.sock"
trap '$T kill-server 2>/dev/null; rm -rf "$WORK"' EXIT
CASE=""
fail() { echo "FAIL ($CASE): $*"; $T capture-pane -t ui -p 2>/dev/null | head -60; exit 1; }
unset COLORTERM  # the depth must come from TERM and terminfo alone

# Four small looping modules, told apart by their song names.
python3 - "$WORK" <<'PY'
import struct, sys
for n, song in enumerate(["FIRST SONG", "SECOND SONG", "THIRD SONG", "FOURTH SONG"]):
    out = bytearray(song.encode().ljust(20, b"\0"))
    for i in range(31):
        if i == 0:
            out += b"Square".ljust(22, b"\0") + struct.pack(">HBBHH", 500, 0, 64, 0, 500)
        else:
            out += b"\0" * 22 + struct.pack(">HBBHH", 0, 0, 0, 0, 1)
    out += bytes([1, 127]) + bytes(128) + b"M.K."
    for row in range(64):
        for ch in range(4):
            sample, period = (1, [428, 381, 339, 320][ch]) if row % 4 == 0 else (0, 0)
            effect = 0xB if (row == 63 and ch == 0) else 0  # back to the start: never ends
            out += bytes([(sample & 0xF0) | (period >> 8), period & 0xFF, ((sample & 0xF) << 4) | effect, 0])
    out += bytes(([100] * 8 + [156] * 8) * 62 + [100] * 8)
    open(f"{sys.argv[1]}/S{n + 1}.MOD", "wb").write(out)
PY

screen_text() { $T capture-pane -t ui -p; }
until_text() {  # until_text TEXT [seconds]
  local deadline=$((SECONDS + ${2:-10}))
  while ((SECONDS < deadline)); do screen_text | grep -qF -- "$1" && return 0; sleep 0.1; done
  return 1
}
start() {  # start TERM WIDTH HEIGHT: the program on the four modules
  $T kill-server 2>/dev/null
  rm -f "$WORK/status"
  $T -f /dev/null new-session -d -s ui -x "$2" -y "$3" -e SDL_AUDIODRIVER=dummy \
    "env TERM=$1 '$QUAVMILL' '$WORK/S1.MOD' '$WORK/S2.MOD' '$WORK/S3.MOD' '$WORK/S4.MOD' 2>$WORK/stderr; echo \"EXIT=\$?\" > $WORK/status; sleep 60"
  until_text "Song Name - FIRST SONG" 20 || fail "no song name"
  sleep 0.5  # a few frames more: the whole screen drawn
}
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

# GNU screen in the pane, when it is installed: a terminal that translates
# what the program writes into its own colours and keys.
if command -v screen >/dev/null; then
  CASE="GNU screen"
  $T kill-server 2>/dev/null
  rm -f "$WORK/status"
  mkdir -m 700 "$WORK/sd"
  $T -f /dev/null new-session -d -s ui -x 80 -y 52 -e SDL_AUDIODRIVER=dummy -e SCREENDIR="$WORK/sd" \
    "screen -S t -c /dev/null sh -c \"'$QUAVMILL' '$WORK/S1.MOD' '$WORK/S2.MOD' 2>$WORK/stderr; echo EXIT=\\\$? > $WORK/status; sleep 60\""
  until_text "Song Name - FIRST SONG" 15 || fail "no song name through screen"
  sleep 0.5
  recognisable
  $T send-keys -t ui M-p
  sleep 1.5
  running
  $T send-keys -t ui F1
  until_text "Song Name - SECOND SONG" || fail "F1 through screen did not skip a module"
fi
echo "ok"
