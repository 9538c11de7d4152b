#!/bin/bash
# The last terminal cases, as a user meets them: the built program inside
# GNU screen with an inherited COLORTERM=truecolor, with NO_COLOR, on
# TERM=dumb, in locales that are not UTF-8, and the control sequences taken
# from each terminal's terminfo entry. What the pane shows is read from tmux;
# the exact bytes written are read from `script`, a terminal of its own.
set -u
source "$(dirname "$0")/common.bash"
source "$(dirname "$0")/../../reliability/loop_module.bash"
need tmux python3 script screen
: "${QUAVMILL:?}"
end_pane() { $T kill-server 2>/dev/null; }
e2e_start end_pane
T="tmux -S $WORK/tmux.sock"
loop_module "$WORK/LOOP.MOD" || exit 1
bad=0
CASE=""
fail() { echo "FAIL ($CASE): $*"; bad=1; }
unset COLORTERM NO_COLOR STY LC_ALL LC_CTYPE

# raw ENV...: the bytes the program writes to a terminal of 80x50 in one
# second of play, in $WORK/raw (script's own first line taken off); its
# stderr in $WORK/raw.err and its status in $WORK/raw.status.
raw() {
  rm -f "$WORK/raw" "$WORK/raw.err" "$WORK/raw.status"
  env "$@" SDL_AUDIODRIVER=dummy QUAVERMILL_OUTPUT=device QUAVERMILL_KEYS=22050:Esc \
    script -q -e -c "stty cols 80 rows 50; '$QUAVMILL' '$WORK/LOOP.MOD' 2>'$WORK/raw.err'" "$WORK/raw.typescript" \
    </dev/null >/dev/null 2>&1
  echo $? > "$WORK/raw.status"
  tail -n +2 "$WORK/raw.typescript" | grep -av "^Script done" > "$WORK/raw"
}
has() { grep -qaF -- "$1" "$WORK/raw"; }
has_re() { grep -qaE -- "$1" "$WORK/raw"; }
# SGR codes that set a colour: 30-37, 40-47, 90-97, 100-107, 38;..., 48;...
colour_codes() { grep -aoE $'\e\\[[0-9;]*m' "$WORK/raw" | grep -E '\[([0-9;]*;)?(3[0-8]|4[0-8]|9[0-7]|10[0-7])(;|m)' | head -3 | cat -v; }

# ---- Inside GNU screen, COLORTERM inherited ---------------------------------
# TERM (as screen sets it), STY, and whether 24-bit codes may appear.
while read -r term sty want; do
  CASE="TERM=$term STY=$sty COLORTERM=truecolor"
  envs=(TERM="$term" COLORTERM=truecolor)
  [[ $sty != - ]] && envs+=(STY="$sty")
  raw "${envs[@]}"
  if [[ $want == direct ]]; then
    has $'\e[38;2;' || fail "no 24-bit colour where it was asked for"
  else
    has $'\e[38;2;' && fail "24-bit colour codes inside GNU screen"
    has_re $'\e\\[(0;)?(1;)?3[0-7]|\e\\[38;5;' || fail "no colours at all: $(head -c 200 "$WORK/raw" | cat -v)"
  fi
done <<'CASES'
screen - eight
screen-256color - indexed
screen.xterm-256color - indexed
xterm-256color 1234.pts-0.host indexed
xterm-256color - direct
CASES

# The real GNU screen, inside a tmux pane, with the environment it gives
# its windows (its TERM, STY): the screen recognisable, no 24-bit codes
# written (recorded by `script` between screen and the player), none shown
# as text.
if command -v screen >/dev/null; then
  CASE="GNU screen in tmux, COLORTERM=truecolor"
  mkdir -m 700 "$WORK/sd"
  $T -f /dev/null new-session -d -s ui -x 100 -y 60 -e COLORTERM=truecolor \
    "env SCREENDIR=$WORK/sd SDL_AUDIODRIVER=dummy screen -S q -c /dev/null script -q -e -c \"'$QUAVMILL' '$WORK/LOOP.MOD'\" '$WORK/in-screen.raw'"
  deadline=$((SECONDS + 15))
  until $T capture-pane -t ui -p | grep -q "Song Name" || ((SECONDS > deadline)); do sleep 0.2; done
  sleep 1
  text=$($T capture-pane -t ui -p)
  echo "$text" | grep -q "Version 2.0 Beta" || fail "the screen not shown: $(echo "$text" | head -5)"
  echo "$text" | grep -qE '[0-9]+;[0-9]+;[0-9]+m|38;2|48;2' && fail "colour codes shown as text: $(echo "$text" | grep -E '38;2|48;2|;[0-9]+m' | head -2)"
  $T send-keys -t ui Escape
  sleep 2
  $T kill-server 2>/dev/null
  grep -qaF $'\e[38;2;' "$WORK/in-screen.raw" && fail "24-bit colour codes written inside screen"
  grep -qaE $'\e\\[(0;)?(1;)?3[0-7]|\e\\[38;5;' "$WORK/in-screen.raw" || fail "no colours written inside screen"
else
  echo "GNU screen missing: its pane case left out"
fi

# ---- NO_COLOR ----------------------------------------------------------------
CASE="NO_COLOR=1"
raw TERM=xterm-256color NO_COLOR=1 COLORTERM=truecolor
[[ -z $(colour_codes) ]] || fail "colour codes: $(colour_codes)"
has "Version 2.0 Beta" || fail "no screen"
CASE="NO_COLOR empty"
raw TERM=xterm-256color NO_COLOR=
[[ -n $(colour_codes) ]] || fail "an empty NO_COLOR took the colours away"
# And as a user sees it in tmux: the screen, in the terminal's own colours.
CASE="NO_COLOR=1 in tmux"
$T -f /dev/null new-session -d -s ui -x 80 -y 50 -e NO_COLOR=1 -e SDL_AUDIODRIVER=dummy "'$QUAVMILL' '$WORK/LOOP.MOD'"
deadline=$((SECONDS + 15))
until $T capture-pane -t ui -p | grep -q "Song Name" || ((SECONDS > deadline)); do sleep 0.2; done
sleep 0.5
$T capture-pane -t ui -p | grep -q "Version 2.0 Beta" || fail "no screen"
$T capture-pane -t ui -p -e | grep -qE $'\e\\[([0-9;]*;)?(3[0-8]|4[0-8]|9[0-7])[;m]' && fail "colours in the pane"
$T kill-server 2>/dev/null

# ---- A terminal without cursor addressing --------------------------------------
CASE="TERM=dumb"
raw TERM=dumb
[[ $(cat "$WORK/raw.status") == 0 ]] || fail "status $(cat "$WORK/raw.status")"
has $'\e' && fail "$(grep -ao $'\e' "$WORK/raw" | wc -l) escape sequences written"
[[ $(wc -l < "$WORK/raw.err") == 1 ]] && grep -q "cannot place the cursor" "$WORK/raw.err" ||
  fail "not one line that says so: $(cat "$WORK/raw.err")"
CASE="TERM=dumb in tmux"
$T -f /dev/null new-session -d -s ui -x 80 -y 50 -e SDL_AUDIODRIVER=dummy \
  "env TERM=dumb '$QUAVMILL' '$WORK/LOOP.MOD'; echo EXIT=\$? > $WORK/dumb.status; sleep 30"
sleep 2
$T capture-pane -t ui -p | grep -q "cannot place the cursor" || fail "no note: $($T capture-pane -t ui -p | head -3)"
[[ $($T display -p -t ui '#{alternate_on}') == 0 ]] || fail "the alternate screen taken"
$T send-keys -t ui Escape
deadline=$((SECONDS + 10))
until [[ -s $WORK/dumb.status ]] || ((SECONDS > deadline)); do sleep 0.1; done
grep -qx "EXIT=0" "$WORK/dumb.status" 2>/dev/null || fail "Esc did not end the run: $(cat "$WORK/dumb.status" 2>/dev/null)"
$T kill-server 2>/dev/null

# ---- Locales -----------------------------------------------------------------
# The locale variables and whether the screen's characters may be UTF-8.
while read -r utf8 settings; do
  CASE="$settings"
  read -ra envs <<< "$settings"
  raw TERM=xterm-256color "${envs[@]}"
  has "Version 2.0 Beta" || fail "no screen"
  if [[ $utf8 == yes ]]; then
    has "═" || fail "no box drawing in a UTF-8 locale"
  else
    LC_ALL=C grep -qaP '[\x80-\xFF]' "$WORK/raw" && fail "bytes that are not ASCII: $(LC_ALL=C grep -aoP '[\x80-\xFF]+' "$WORK/raw" | head -1 | od -An -tx1 | head -1)"
    has "+====" || fail "no ASCII frame: $(head -c 300 "$WORK/raw" | cat -v)"
  fi
done <<'CASES'
no LANG=C
no LC_ALL=POSIX LANG=C.UTF-8
no LANG=en_US.ISO-8859-1
no LC_CTYPE=C LANG=C.UTF-8
yes LANG=C.UTF-8
yes LC_ALL=en_US.utf8 LANG=C
CASES
CASE="LANG=C in tmux"
$T -f /dev/null new-session -d -s ui -x 80 -y 50 -e LANG=C -e SDL_AUDIODRIVER=dummy "'$QUAVMILL' '$WORK/LOOP.MOD'"
deadline=$((SECONDS + 15))
until $T capture-pane -t ui -p | grep -q "Song Name" || ((SECONDS > deadline)); do sleep 0.2; done
sleep 0.5
$T capture-pane -t ui -p | grep -q "Version 2.0 Beta" || fail "no screen"
$T capture-pane -t ui -p | LC_ALL=C grep -qP '[\x80-\xFF]' && fail "characters that are not ASCII in the pane"
$T kill-server 2>/dev/null

# ---- The terminal's own control sequences ----------------------------------------
# TERM, a sequence that must be written, one that must not (terminfo's
# alternate screen, hidden cursor and clear; no padding such as $<5>), and
# the entry's own last sequence of the give-back (leaving the alternate
# screen, showing the cursor, line wrapping on).
while read -r term want refuse last; do
  CASE="TERM=$term"
  raw TERM="$term"
  want=$(printf '%b' "$want") refuse=$(printf '%b' "$refuse") last=$(printf '%b' "$last")
  has "$want" || fail "no $(cat -v <<< "$want")"
  [[ $refuse == - ]] || ! has "$refuse" || fail "$(cat -v <<< "$refuse") written"
  has '$<' && fail "terminfo's padding written as text"
  tail -c 64 "$WORK/raw" | grep -qaF "$last" || fail "not given back with $(cat -v <<< "$last"): $(tail -c 64 "$WORK/raw" | cat -v)"
done <<'CASES'
xterm-256color \e[?1049h - \e[?1049l
linux \e[?25l\e[?1c \e[?1049h \e[?25h
vt100 \e[H\e[J \e[?1049h \e[?7h
CASES

exit $bad
