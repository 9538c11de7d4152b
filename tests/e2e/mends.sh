#!/usr/bin/env bash
# Small mends, each tried as a user meets them, by running the built program:
# - the spelling typed wins over a name that differs only in case, in the
#   file name and in every folder, and a name that exists as typed is found
#   without listing its folder (strace, where installed);
# - a scripted key in a render acts at its sample (Esc ends the file there),
#   renders without keys keep their bytes, and on the audio device (SDL's
#   disk driver) Esc still ends the sound near its sample;
# - QUAVERMILL_PASSES takes spaces and a sign and says when it is too large;
# - a render ends at a plain advance into rows already played, after a jump
#   back to rows not played yet, as the README says;
# - ./play with options only plays the demo with them;
# - --help prints the usage and ends at once;
# - a file the loader refuses is named on stderr after the screen is given
#   back (tmux), and with /NOSCREEN.
set -u
source "$(dirname "$0")/common.bash"
need python3 tmux strace
: "${QUAVMILL:?}" "${QUAVMILL_SOURCE_DIR:?}"
e2e_start
new_tmux
cd "$WORK" || exit 1
bad=0
fail() { echo "FAIL: $*"; bad=1; }
render() {  # render OUTPUT ARGS...: the program on virtual time, no terminal, no keys from stdin
  local out=$1; shift
  env QUAVERMILL_OUTPUT="$out" BLASTER= QUAVERMILL_CARD= QUAVERMILL_PASSES="${PASSES:-}" TERM=dumb "$QUAVMILL" "$@" </dev/null
}
DEMO=$QUAVMILL_SOURCE_DIR/data/DEMO.MOD
size() { stat -c %s "$1"; }

# tone FILE PERIOD [NAME]: a module of one looped square note on channel 1
# for one pattern, at the period given (so that two of them sound apart).
tone() {
  python3 - "$1" "$2" "${3:-TONE}" <<'PY'
import struct, sys
period = int(sys.argv[2])
out = bytearray(sys.argv[3].encode().ljust(20, b"\0"))
out += b"square".ljust(22, b"\0") + struct.pack(">HBBHH", 16, 0, 64, 0, 16)
out += (b"\0" * 22 + struct.pack(">HBBHH", 0, 0, 0, 0, 1)) * 30
out += bytes([1, 127]) + bytes(128) + b"M.K."
for row in range(64):
    out += (bytes([period >> 8, period & 0xFF, 0x10, 0]) if row == 0 else bytes(4)) + bytes(12)  # sample 1
out += bytes([100] * 16 + [156] * 16)
open(sys.argv[1], "wb").write(out)
PY
}

# ---- 1. The spelling typed wins ----------------------------------------------
mkdir -p twins/mods twins/MODS
tone twins/song.mod 428 && tone twins/SONG.MOD 214
tone twins/mods/x.mod 428 && tone twins/MODS/x.mod 214
render raw:low.raw /NOSCREEN twins/song.mod && render raw:up.raw /NOSCREEN twins/SONG.MOD ||
  fail "case: a twin did not render"
cmp -s low.raw up.raw && fail "case: song.mod and SONG.MOD play the same file"
# name as typed -> the render it must equal
while read -r typed want; do
  render raw:got.raw /NOSCREEN "$typed" || fail "case: $typed: status $?"
  cmp -s got.raw "$want" || fail "case: $typed did not play the file spelt so"
done <<'EOF'
twins/song.mod low.raw
twins/SONG.MOD up.raw
twins/song low.raw
twins/SONG up.raw
twins/mods/x.mod low.raw
twins/MODS/x.mod up.raw
twins/mods/x low.raw
EOF
# The output guard takes the same file as the search: the module played is
# refused as the output, whatever twin is spelt otherwise.
cp twins/song.mod guard.mod
render wav:twins/song.mod /NOSCREEN twins/song 2>err && fail "case: the module played was taken as the output"
cmp -s twins/song.mod guard.mod || fail "case: the module played was written over"
grep -q "twins/song.mod" err || fail "case: the guard said '$(cat err)'"
# Spelt neither way: the case-blind match, the first in name order (upper
# case sorts first among names equal without case).
render raw:got.raw /NOSCREEN twins/Song.Mod && cmp -s got.raw up.raw || fail "case: Song.Mod not the first in name order"
# A name that exists as typed: no folder listed, even in a folder of 20,000
# names (the timing is in the closing note, not checked here).
mkdir big && (cd big && python3 -c 'import os; [open("f%05d.mod" % i, "w").close() for i in range(20000)]')
cp twins/song.mod big/
(cd big && QUAVERMILL_OUTPUT=null strace -f -e trace=getdents64 -o ../trace "$QUAVMILL" /NOSCREEN song.mod </dev/null) ||
  fail "case: the run in the big folder: status $?"
listed() { grep -Eq 'getdents64\(.*/\* [0-9]{4,} entries' trace; }  # the folder of 20,000, not another
listed && fail "case: song.mod typed as it is spelt still listed its folder"
(cd big && QUAVERMILL_OUTPUT=null strace -f -e trace=getdents64 -o ../trace "$QUAVMILL" /NOSCREEN SONG.MOD </dev/null) ||
  fail "case: SONG.MOD in the big folder: status $?"
listed || fail "case: SONG.MOD found without the case-blind search?"
rm -rf big

# ---- 2. Scripted keys act at their sample -------------------------------------
for at in 1000 40000; do
  QUAVERMILL_KEYS=$at:Esc render raw:key.raw /NOSCREEN "$DEMO" || fail "keys: $at:Esc status $?"
  n=$(size key.raw)
  ((n >= at && n <= at + 32)) || fail "keys: $at:Esc gave $n bytes (the card's bytes up to the key)"
  QUAVERMILL_KEYS=$at:Esc render wav:key.wav /NOSCREEN "$DEMO" || fail "keys: WAV status $?"
  w=$(size key.wav)
  ((w == 44 + n || w == 45 + n)) || fail "keys: the WAV holds $w bytes, the raw $n"
done
# Without keys the render keeps its bytes (the demo's render as it was made
# before scripted keys woke the halt; the same for /PAL /S=22000).
render raw:plain.raw /NOSCREEN "$DEMO" && render raw:pal.raw /NOSCREEN /PAL /S=22000 "$DEMO" || fail "plain render"
sha() { sha256sum "$1" | cut -c1-64; }
[ "$(sha plain.raw)" = a44daffde3b76fc1eac1bfd73ffc5fba3dea8a1b35efcd221fb6b508443e0e74 ] ||
  fail "keys: the render without keys changed"
[ "$(sha pal.raw)" = 3f45581e4653f3e1c3f9c562b57bd6a0f43a551a5b250d4945630b1d2bbaaabb ] ||
  fail "keys: the /PAL /S=22000 render without keys changed"
# The device, through SDL's disk driver in real time: Esc at 30000 card
# samples (2.01 s at 14925 Hz) ends the sound near there, as it always did.
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=disk.raw QUAVERMILL_OUTPUT=device QUAVERMILL_KEYS=30000:Esc \
  "$QUAVMILL" /NOSCREEN "$DEMO" 2>/dev/null </dev/null || fail "device: status $?"
heard=$(python3 -c '
import struct, sys
d = open("disk.raw", "rb").read()
s = struct.unpack("<%dh" % (len(d) // 2), d)
print(max((i for i, v in enumerate(s) if abs(v) > 64), default=0) / 48000)')
python3 -c "import sys; sys.exit(0 if 1.95 <= $heard <= 2.8 else 1)" ||
  fail "device: Esc at 2.01 s of card time, sound until $heard s"

# ---- 3. QUAVERMILL_PASSES -------------------------------------------------------
PASSES=4294967296 render null /NOSCREEN "$DEMO" 2>err && fail "passes: 4294967296 taken"
grep -q 'QUAVERMILL_PASSES: "4294967296" is too large' err || fail "passes: says $(cat err)"
PASSES=2 render raw:two.raw /NOSCREEN "$DEMO" || fail "passes: 2"
for value in "+2" " 2" "2 " " +2 "; do
  PASSES=$value render raw:got.raw /NOSCREEN "$DEMO" 2>err || fail "passes: \"$value\": $(cat err)"
  cmp -s got.raw two.raw || fail "passes: \"$value\" is not 2"
done

# ---- 4. A plain advance into rows already played ends a render ----------------
# Position 0 breaks at once to row 32 of position 1 (D32); rows 32..63 sound,
# row 63 jumps to position 1 (B01), whose rows 0..31, not played yet, are
# silent; the advance from row 31 into row 32 reaches a played row: the end.
python3 - ADVANCE.MOD <<'PY'
import struct, sys
out = bytearray(b"ADVANCE".ljust(20, b"\0"))
out += b"square".ljust(22, b"\0") + struct.pack(">HBBHH", 16, 0, 64, 0, 16)
out += (b"\0" * 22 + struct.pack(">HBBHH", 0, 0, 0, 0, 1)) * 30
out += bytes([2, 127]) + bytes([0, 1] + [0] * 126) + b"M.K."
def cell(sample=0, period=0, effect=0, param=0):
    return bytes([(sample & 0xF0) | (period >> 8), period & 0xFF, ((sample & 0xF) << 4) | effect, param])
for p in range(2):
    for row in range(64):
        c = [cell()] * 4
        if p == 0 and row == 0: c[1] = cell(effect=0xD, param=0x32)
        if p == 1 and row == 32: c[0] = cell(1, 428)
        if p == 1 and row == 0: c[0] = cell(effect=0xC, param=0)
        if p == 1 and row == 63: c[1] = cell(effect=0xB, param=1)
        out += b"".join(c)
out += bytes([100] * 16 + [156] * 16)
open(sys.argv[1], "wb").write(out)
PY
# tones FILE: how many stretches of sound, parted by at least 1000 still samples
tones() {
  python3 - "$1" <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
count, still, sounding = 0, 0, False
for i in range(1, len(d)):
    if d[i] != d[i - 1]:
        if not sounding: count += 1
        sounding, still = True, 0
    else:
        still += 1
        if still >= 1000: sounding = False
print(count)
PY
}
render raw:adv.raw /NOSCREEN ADVANCE.MOD || fail "advance: status $?"
[ "$(tones adv.raw)" = 1 ] || fail "advance: the rows 32..63 sound $(tones adv.raw) times, not once"
PASSES=2 render raw:adv2.raw /NOSCREEN ADVANCE.MOD || fail "advance, 2 passes: status $?"
[ "$(tones adv2.raw)" = 2 ] || fail "advance: 2 passes sound $(tones adv2.raw) times"

# ---- 5. ./play with options only ---------------------------------------------
# The script as shipped, in a copy of the tree whose set-up steps are stubs
# (installing and building are not what is tried here) and whose program is
# the one built.
mkdir -p top/scripts top/data top/build/release/src stubs
cp "$QUAVMILL_SOURCE_DIR/play" top/ && cp "$DEMO" top/data/
printf '#!/bin/sh\nexit 0\n' > top/scripts/install-deps && cp top/scripts/install-deps stubs/cmake
chmod +x top/scripts/install-deps stubs/cmake
ln -s "$QUAVMILL" top/build/release/src/quavmill
render raw:pal.raw /NOSCREEN /PAL "$DEMO" 2>/dev/null || fail "play: reference"
for args in "/PAL /NOSCREEN" "/pal /noscreen" "/NOSCREEN /S=8000 /PAL /S=15000"; do
  # shellcheck disable=SC2086
  PATH=$WORK/stubs:$PATH QUAVERMILL_OUTPUT=raw:play.raw TERM=dumb top/play $args >out 2>&1 </dev/null ||
    fail "play $args: status $?: $(cat out)"
  grep -q "No songs" out && fail "play $args: $(cat out)"
  cmp -s play.raw pal.raw || fail "play $args: not the demo with its options"
done
PATH=$WORK/stubs:$PATH QUAVERMILL_OUTPUT=raw:play.raw TERM=dumb top/play /NOSCREEN twins/song.mod >/dev/null 2>&1 </dev/null
cmp -s play.raw low.raw || fail "play: a name with options plays that module, not the demo"

# ---- 6. --help at once ----------------------------------------------------------
for opt in --help -h; do
  start=$(date +%s%N)
  "$QUAVMILL" $opt >usage 2>err </dev/null
  status=$? ms=$((($(date +%s%N) - start) / 1000000))
  [ $status = 0 ] || fail "$opt: status $status"
  head -1 usage | grep -q "^Quavermill Usage:" || fail "$opt: no usage on stdout"
  [ -s err ] && fail "$opt: said $(cat err)"
  ((ms < 1000)) || fail "$opt: took $ms ms (the beep and the waits belong to the run without arguments)"
done
# The run without arguments stays as it was: the usage, the beep, the waits.
start=$(date +%s%N)
SDL_AUDIODRIVER=dummy "$QUAVMILL" >usage2 2>/dev/null </dev/null
status=$? ms=$((($(date +%s%N) - start) / 1000000))
[ $status = 0 ] && cmp -s usage usage2 || fail "no arguments: status $status or another text"
((ms >= 1500)) || fail "no arguments: ended after $ms ms, without its beep and waits"

# ---- 7. A refused file is named ------------------------------------------------
python3 - <<'PY'
import random
random.seed(19)
noise = lambda n: bytes(random.randrange(256) for _ in range(n))
open("song.xm", "wb").write(b"Extended Module: song\x1a" + b"FastTracker v2.00   " + noise(4000))
open("tune.s3m", "wb").write(b"tune".ljust(28, b"\0") + b"\x1a\x10" + noise(14) + b"SCRM" + noise(4000))
open("notes.txt", "w").write("These are my notes about the songs on this disk.\n" * 40)
PY
for file in song.xm tune.s3m notes.txt; do
  render null /NOSCREEN "$file" >out 2>err
  status=$?
  [ $status = 1 ] || fail "refused $file, /NOSCREEN: status $status"
  [ "$(cat err)" = "quavmill: $file: not a 4-channel module" ] || fail "refused $file, /NOSCREEN: said '$(cat err)'"
  [ -s out ] && fail "refused $file: stdout $(cat out)"
done
render null /NOSCREEN "$PWD/song.xm" 2>err
[ "$(cat err)" = "quavmill: $PWD/song.xm: not a 4-channel module" ] || fail "refused, full path: said '$(cat err)'"
head -c 1500 "$DEMO" > CUT.MOD
render null /NOSCREEN cut 2>err
[ "$(cat err)" = "quavmill: CUT.MOD: cut short (the file ends inside its patterns)" ] || fail "cut module: '$(cat err)'"
# With the screen, in a terminal: the historical message, then the line that
# names the file, both on the terminal given back.
$T -f /dev/null new-session -d -s ui -x 80 -y 50 -c "$WORK" \
  "env QUAVERMILL_OUTPUT=null '$QUAVMILL' song.xm; echo EXIT=\$? > status; sleep 60"
for _ in $(seq 100); do [ -s status ] && break; sleep 0.1; done
grep -qx EXIT=1 status 2>/dev/null || fail "refused, screen on: status $(cat status 2>/dev/null)"
[ "$($T display -p -t ui '#{alternate_on}')" = 0 ] || fail "refused, screen on: alternate screen still on"
$T capture-pane -t ui -p | grep -v '^$' > pane
grep -qx "Module Corrupted In: PATTERN BLOCKS" pane || fail "refused, screen on: no historical message"
[ "$(tail -1 pane)" = "quavmill: song.xm: not a 4-channel module" ] || fail "refused, screen on: the pane ends in '$(tail -1 pane)'"
exit $bad
