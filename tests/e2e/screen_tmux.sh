#!/bin/bash
# The screen and keys in a real terminal: tmux runs the program on a fixture
# module in real time (SDL's dummy audio driver), keys go in with send-keys,
# the screen comes back with capture-pane.
set -u
source "$(dirname "$0")/common.bash"
need tmux python3
: "${QUAVMILL:?}"
e2e_start
new_tmux
fail() { echo "FAIL: $*"; $T capture-pane -t ui -p 2>/dev/null | head -50; exit 1; }

# The fixture: four channels of a looped square wave, three positions, the last
# jumping back to the first; sample names that try to steer the terminal.
make_module "$WORK/E2E.MOD" <<'EOF' || exit 1
name E2E SONG
order 0 1 2
sample 1 500 64 0 500 square:8:100 Square\x1b[31mRED\x07
sample 2 500 64 0 500 square:1:100 \x1b]0;pwned\x07
sample 3 500 64 0 500 square:1:100 \x9b2J
sample 4 500 64 0 500 square:1:100 Plain four
cell 0-2 0-63/4 0 1 428 0 0
cell 0-2 0-63/4 1 2 381 0 0
cell 0-2 0-63/4 2 3 339 0 0
cell 0-2 0-63/4 3 4 320 0 0
cell 2 63 0 0 0 0xB 0
EOF

$T -f /dev/null new-session -d -s ui -x 80 -y 50 -e COLORTERM=truecolor -e SDL_AUDIODRIVER=dummy \
  "stty -a > $WORK/stty.before; '$QUAVMILL' '$WORK/E2E.MOD' 2>$WORK/stderr; echo \"EXIT=\$?\" > $WORK/status; stty -a > $WORK/stty.after; sleep 60"

screen() { $T capture-pane -t ui -p; }
until_text() {  # until_text TEXT [seconds]
  local deadline=$((SECONDS + ${2:-10}))
  while ((SECONDS < deadline)); do screen | grep -qF -- "$1" && return 0; sleep 0.1; done
  return 1
}

until_text "Song Name - E2E SONG" || fail "no song name"
until_text "Track - 00/03" || fail "no position fields"
S=$(screen)
echo "$S" | grep -qF "Version 2.0 Beta" || fail "no title tab"
echo "$S" | grep -qF "QUAVERMILL" || fail "no logo"
# Names reach the screen as glyphs, never as control sequences.
echo "$S" | grep -qF -- "Square←[31mRED•" || fail "hostile name not shown as glyphs"
echo "$S" | grep -qF -- "←]0;pwned•" || fail "OSC name not shown as glyphs"
echo "$S" | grep -qF -- "¢2J" || fail "CSI byte not shown as a glyph"
# The row field moves.
R1=$(screen | grep -o "Row - ../3F")
deadline=$((SECONDS + 10))
while R2=$(screen | grep -o "Row - ../3F"); [ "$R1" = "$R2" ] && ((SECONDS < deadline)); do sleep 0.2; done
[ -n "$R1" ] && [ "$R1" != "$R2" ] || fail "row field does not move ($R1, $R2)"

# Colours of cells, from capture-pane -e (the colour state runs across lines).
LAMP="12;207;255"        # colour 1: DAC 1 = 3,51,63
BACKGROUND="101;44;85"   # colour 0: DAC 0 = 25,11,21
YELLOW="255;255;12"      # colour 4: DAC 4 = 63,63,3
GREY="113;113;113"       # colour 2: DAC 2 = 28,28,28
[ "$(colour_at 39 11)" = "$LAMP" ] || fail "channel 1 lamp not in colour 1: $(colour_at 39 11)"
$T send-keys -t ui 1
until_colour 39 11 "$BACKGROUND" || fail "key 1 did not hide the lamp of channel 1"
$T send-keys -t ui 1
until_colour 39 11 "$LAMP" || fail "key 1 again did not show the lamp"
$T send-keys -t ui n
until_colour 34 58 "$YELLOW" || fail "key n did not turn the status lamp yellow"
$T send-keys -t ui N
# Waiting again: light blue while mixing, grey while it waits for the card.
deadline=$((SECONDS + 10))
until c=$(colour_at 34 58); [ "$c" = "$LAMP" ] || [ "$c" = "$GREY" ] || ((SECONDS > deadline)); do sleep 0.2; done
[ "$c" = "$LAMP" ] || [ "$c" = "$GREY" ] || fail "key N did not turn the status lamp back: $c"
# "+" moves on a position (shown at the next row start, once heard). The
# no-wait spell above may have run the song on, so the field is read first,
# once it has settled on what is heard.
# From the last position "+" ends the song; wait for the loop back first.
deadline=$((SECONDS + 25))
until P1=$(screen | grep -o "Track - 0[01]/03") || ((SECONDS > deadline)); do sleep 0.2; done
[ -n "$P1" ] || fail "the song did not come back from its last position"
$T send-keys -t ui +
deadline=$((SECONDS + 10))
while P2=$(screen | grep -o "Track - ../03"); [ "$P1" = "$P2" ] && ((SECONDS < deadline)); do sleep 0.2; done
[ -n "$P1" ] && [ "$P1" != "$P2" ] || fail "key + did not move the position ($P1, $P2)"
# Esc quits with status 0 and gives the terminal back.
$T send-keys -t ui Escape
deadline=$((SECONDS + 10))
until [ -s "$WORK/stty.after" ] || ((SECONDS > deadline)); do sleep 0.1; done
grep -qx "EXIT=0" "$WORK/status" || fail "Esc did not end with status 0: $(cat "$WORK/status" 2>/dev/null)"
diff <(sed 1d "$WORK/stty.before") <(sed 1d "$WORK/stty.after") >/dev/null || fail "line mode not restored"
S=$(screen)
echo "$S" | grep -qF "Song Name" && fail "still on the alternate screen"
[ "$($T display -p -t ui '#{cursor_flag}')" = 1 ] || fail "cursor still hidden"
[ "$($T display -p -t ui '#{alternate_on}')" = 0 ] || fail "alternate screen still on"

# SIGTERM during play: the exit hooks give the terminal back as well.
new_tmux
rm -f "$WORK/stty.after" "$WORK/status"
$T -f /dev/null new-session -d -s ui -x 80 -y 50 -e SDL_AUDIODRIVER=dummy \
  "stty -a > $WORK/stty.before; '$QUAVMILL' '$WORK/E2E.MOD' 2>$WORK/stderr; echo \"EXIT=\$?\" > $WORK/status; stty -a > $WORK/stty.after; sleep 60"
until_text "Song Name - E2E SONG" || fail "no song name (second run)"
PLAYER=$(pgrep -P "$($T display -p -t ui '#{pane_pid}')" | head -1)
[ -n "$PLAYER" ] && kill -TERM "$PLAYER"
deadline=$((SECONDS + 10))
until [ -s "$WORK/stty.after" ] || ((SECONDS > deadline)); do sleep 0.1; done
grep -qx "EXIT=143" "$WORK/status" || fail "SIGTERM: $(cat "$WORK/status" 2>/dev/null)"
diff <(sed 1d "$WORK/stty.before") <(sed 1d "$WORK/stty.after") >/dev/null || fail "line mode not restored after SIGTERM"
[ "$($T display -p -t ui '#{alternate_on}')" = 0 ] || fail "alternate screen still on after SIGTERM"
[ "$($T display -p -t ui '#{cursor_flag}')" = 1 ] || fail "cursor hidden after SIGTERM"
echo "ok"
