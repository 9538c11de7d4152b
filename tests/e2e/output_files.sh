#!/usr/bin/env bash
# Where a render's output lands, run by the built program: a symlinked WAV
# path, a FIFO, "-" and /dev/stdout into a pipe, standard output on a file, a
# SIGKILL mid-render, closed standard descriptors at start, a song that
# jumps back ending the render on its own, and failed runs that must leave
# an existing file alone. Every WAV of the demo is checked against a
# reference render of it.
set -u
source "$(dirname "$0")/common.bash"
need python3
: "${QUAVMILL:?}" "${QUAVMILL_SOURCE_DIR:?}"
e2e_start
cd "$WORK" || exit 1
# The names in the current folder, sorted, on one line.
listing() { find . -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' '; }
bad=0
fail() { echo "FAIL: $*"; bad=1; }
render() {  # render OUTPUT ARGS...: the program on virtual time, no screen
  local out=$1; shift
  env QUAVERMILL_OUTPUT="$out" BLASTER= QUAVERMILL_CARD= TERM=dumb "$QUAVMILL" "$@"
}
DEMO=$QUAVMILL_SOURCE_DIR/data/DEMO.MOD
head -c 1200 "$DEMO" > BAD.MOD  # cut inside its patterns: fails to load, status 1

# A module that never ends on the device: one pattern of one looped note,
# jumping back (B00).
make_module LOOP.MOD <<'EOF' || exit 1
name LOOP
order 0
sample 1 16 64 0 16 square:16:100 square
cell 0 0 0 1 428 0 0
cell 0 63 1 0 0 0xB 0
EOF

# wav_check FILE [streaming]: a WAV with exact sizes (or the streaming
# header) whose samples are those of ref.wav.
wav_check() {
  python3 - "$1" "${2:-exact}" <<'PY'
import struct, sys
f, ref = open(sys.argv[1], "rb").read(), open("ref.wav", "rb").read()
riff, data = struct.unpack("<I", f[4:8])[0], struct.unpack("<I", f[40:44])[0]
if sys.argv[2] == "streaming":
    ok = riff == data == 0xFFFFFFFF
else:
    ok = riff == len(f) - 8 and data in (len(f) - 44, len(f) - 45)
ok = ok and f[:4] == b"RIFF" and f[8:40] == ref[8:40] and f[44:] == ref[44:]
if not ok: print("  riff %d data %d size %d (ref %d)" % (riff, data, len(f), len(ref)))
sys.exit(0 if ok else 1)
PY
}

render wav:ref.wav /NOSCREEN "$DEMO" || fail "reference render"
wav_check ref.wav || fail "reference WAV"

# A symlink, relative, into another directory: the link stays, its target holds the WAV.
mkdir sub && echo old > sub/real.wav && ln -s sub/real.wav link.wav
render wav:link.wav /NOSCREEN "$DEMO" || fail "symlink: status $?"
[[ -L link.wav && $(readlink link.wav) == sub/real.wav ]] || fail "symlink: no longer the link"
wav_check sub/real.wav || fail "symlink: target"
ln -s sub/made.wav dangling.wav
render wav:dangling.wav /NOSCREEN "$DEMO" || fail "dangling symlink: status $?"
[[ -L dangling.wav ]] && wav_check sub/made.wav || fail "dangling symlink: target not made"
[[ $(cd sub && listing) == "made.wav real.wav " ]] || fail "symlink: stray files: $(cd sub && listing)"

# A FIFO with a reader: written in place, the streaming header.
mkfifo ff
cat ff > got.bin & reader=$!
render wav:ff /NOSCREEN "$DEMO" || fail "FIFO: status $?"
wait $reader
[[ -p ff ]] || fail "FIFO: replaced"
wav_check got.bin streaming || fail "FIFO: stream"

# Standard output into a pipe, by "-" and by /dev/stdout.
for name in - /dev/stdout; do
  render wav:$name /NOSCREEN "$DEMO" | cat > piped.wav || fail "$name: status"
  wav_check piped.wav streaming || fail "$name into a pipe"
done
# A stream reader that knows the streaming header (when sox is there).
if command -v sox >/dev/null; then
  render wav:- /NOSCREEN "$DEMO" | sox -q -t wav - -t raw fromsox.raw 2>/dev/null
  tail -c +45 ref.wav | cmp -s - fromsox.raw || fail "sox does not read the stream"
fi
# Standard output on a file ("-" only: never /dev/stdout on a file as root):
# written in place, exact sizes.
render wav:- /NOSCREEN "$DEMO" > direct.wav || fail "- on a file: status $?"
wav_check direct.wav || fail "- on a file"
[[ ! -e ./- ]] || fail "a file named - was made"

# Closed standard descriptors at start: the WAV is the same, and a message
# (the second module fails to load, with the screen's messages on) lands on
# nothing rather than in an output that took descriptor 2.
render wav:c1.wav /NOSCREEN "$DEMO" >&- || fail "stdout closed: status $?"
wav_check c1.wav || fail "stdout closed"
render wav:c2.wav /NOSCREEN "$DEMO" 2>&- || fail "stderr closed: status $?"
wav_check c2.wav || fail "stderr closed"
render wav:c0.wav /NOSCREEN "$DEMO" <&- >&- 2>&- || fail "all closed: status $?"
wav_check c0.wav || fail "all closed"
cat ff > got2.bin & reader=$!
render wav:ff "$DEMO" BAD.MOD >/dev/null 2>&-
status=$?
wait $reader
[[ $status == 1 ]] || fail "stderr closed, bad module: status $status"
wav_check got2.bin streaming || fail "stderr closed: a message landed in the stream"

# A song that jumps back ends there in a render, on its own: status 0, a
# whole WAV of one pass (64 rows of 1782 samples, then the drain's fill to
# the end of a ring of 65501: two rings), then the next module. With
# QUAVERMILL_PASSES=2 the loop plays twice (128 rows: four rings).
for case in "1:131002" "2:262004"; do
  passes=${case%%:*} samples=${case#*:}
  timeout 60 env QUAVERMILL_PASSES="$passes" QUAVERMILL_OUTPUT=wav:loop.wav BLASTER= QUAVERMILL_CARD= \
    "$QUAVMILL" /NOSCREEN LOOP.MOD < /dev/null
  status=$?
  [[ $status == 0 ]] || fail "looping song, $passes pass(es): status $status"
  python3 - loop.wav "$samples" <<'PY' || fail "looping song, $passes pass(es): not a WAV of $samples samples"
import struct, sys
f = open(sys.argv[1], "rb").read(); n = int(sys.argv[2])
riff, data = struct.unpack("<I", f[4:8])[0], struct.unpack("<I", f[40:44])[0]
sys.exit(0 if f[:4] == b"RIFF" and data == n and riff == len(f) - 8 and len(f) == 44 + n + n % 2 else 1)
PY
done
timeout 60 env QUAVERMILL_OUTPUT=wav:loop.wav BLASTER= QUAVERMILL_CARD= "$QUAVMILL" /NOSCREEN LOOP.MOD "$DEMO" < /dev/null \
  || fail "looping song, then the demo: status $?"
(( $(stat -c %s loop.wav) > $(stat -c %s ref.wav) )) || fail "looping song, then the demo: the demo did not follow"
rm -f loop.wav

# Failed runs keep an existing file and leave nothing new.
is_old() { printf 'old\n' | cmp -s - "$1"; }
echo old > keep.wav
before=$(listing)
render wav:keep.wav "$DEMO" BAD.MOD >/dev/null 2>err.txt
status=$?
[[ $status == 1 ]] || fail "bad module: status $status"
is_old keep.wav || fail "bad module: the old file was replaced"
render wav:fresh.wav /NOSCREEN "$DEMO" BAD.MOD
[[ ! -e fresh.wav ]] || fail "bad module: a fresh file was left"
# A write that fails (the file size limit; SIGXFSZ ignored, as a full disk
# gives ENOSPC): status 1, one line, the old file kept.
(trap '' XFSZ; ulimit -f 300; render wav:keep.wav /NOSCREEN "$DEMO" 2>err.txt)
status=$?
[[ $status == 1 ]] || fail "write failure: status $status"
[[ $(wc -l < err.txt) == 1 ]] && grep -q "^quavmill: cannot write keep.wav: " err.txt || fail "write failure: message: $(cat err.txt)"
is_old keep.wav || fail "write failure: the old file was replaced"
rm err.txt
[[ $(listing) == "$before" ]] || fail "failed runs left: $(listing) (before: $before)"

# SIGKILL mid-render of a song without end (every jump back played
# through): nothing new in the directory, the old file as it was.
before=$(listing)
env QUAVERMILL_OUTPUT=wav:keep.wav QUAVERMILL_PASSES=forever BLASTER= QUAVERMILL_CARD= "$QUAVMILL" /NOSCREEN LOOP.MOD & pid=$!
deadline=$((SECONDS + 10))  # until the output file is open (unnamed: "#inode (deleted)")
until readlink /proc/"$pid"/fd/* 2>/dev/null | grep -qE "$WORK/(#|keep\.wav\.)" || ((SECONDS > deadline)); do sleep 0.02; done
sleep 0.3
kill -0 $pid 2>/dev/null || fail "SIGKILL: the render of a song without end ended"
named=$(readlink /proc/"$pid"/fd/* 2>/dev/null | grep -c "$WORK/keep\.wav\.")
kill -9 $pid; wait $pid 2>/dev/null
if ((named)); then  # no unnamed files on this file system: the temporary name stays
  echo "note: $WORK has no unnamed files; a SIGKILL leaves the temporary name"
else
  [[ $(listing) == "$before" ]] || fail "SIGKILL left: $(listing) (before: $before)"
fi
is_old keep.wav || fail "SIGKILL: the old file changed"

((bad)) || echo "all output cases passed"
exit $bad
