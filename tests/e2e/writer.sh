#!/usr/bin/env bash
# Every file the program writes goes through one writer, run as a user runs
# the program: an output that is one of the run's own modules (by any
# spelling, a later module, a wildcard's match, a symlink, standard output
# appended to it) or the other output is refused before anything is written;
# a full disk (a small tmpfs, /dev/full) or a file size limit fails in one
# line with the old file as it was; standard output closed, seekable or on a
# full disk; names of 249 to 256 bytes; a FIFO without a reader; the output
# kind "memory"; --version and the usage text on a full standard output.
set -u
source "$(dirname "$0")/common.bash"
need python3
: "${QUAVMILL:?}" "${QUAVMILL_SOURCE_DIR:?}"
e2e_start
cd "$WORK" || exit 1
bad=0
fail() { echo "FAIL: $*"; bad=1; }
export BLASTER='' QUAVERMILL_CARD='' TERM=dumb
unset QUAVERMILL_SNAPSHOT QUAVERMILL_KEYS QUAVERMILL_PASSES QUAVERMILL_SCREEN
DEMO=$QUAVMILL_SOURCE_DIR/data/DEMO.MOD
cp "$DEMO" song.mod && cp "$DEMO" other.mod && cp "$DEMO" pristine.mod
listing() { find . -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' '; }

# refused CASE STATUS-LINE-PATTERN [env...] -- ARGS...: status 1, exactly one
# line on stderr matching the pattern, the modules as they were, nothing
# new in the folder, and quickly (before any render).
refused() {
  local name=$1 pattern=$2; shift 2
  local envs=()
  while [[ $1 != -- ]]; do envs+=("$1"); shift; done
  shift
  local before start status
  before=$(listing)
  start=$SECONDS
  timeout 20 env "${envs[@]}" "$QUAVMILL" "$@" </dev/null >/dev/null 2>err.txt
  status=$?
  [[ $status == 1 ]] || fail "$name: status $status"
  [[ $(wc -l <err.txt) == 1 ]] && grep -qE "$pattern" err.txt || fail "$name: stderr: $(head -c 400 err.txt)"
  for m in song.mod other.mod; do cmp -s $m pristine.mod || { fail "$name: $m changed"; cp pristine.mod $m; }; done
  rm -f err.txt
  [[ $(listing) == "$before" ]] || fail "$name: left $(listing) (before: $before)"
  ((SECONDS - start < 10)) || fail "$name: took $((SECONDS - start)) s"
}

# ---- An output that is one of the run's own inputs --------------------------
mkdir sub && ln -s ../song.mod sub/link.wav
refused "WAV over its module" "^quavmill: cannot write song\.mod: this run reads it$" \
  QUAVERMILL_OUTPUT=wav:song.mod -- /NOSCREEN song.mod
refused "raw over a later module" "^quavmill: cannot write other\.mod: this run reads it$" \
  QUAVERMILL_OUTPUT=raw:other.mod -- /NOSCREEN song.mod other.mod
refused "another spelling" "^quavmill: cannot write \./sub/\.\./song\.mod: it is song\.mod, which this run reads$" \
  QUAVERMILL_OUTPUT=wav:./sub/../song.mod -- /NOSCREEN SONG
refused "a symlink to the module" "cannot write sub/link\.wav: it is .*song\.mod, which this run reads$" \
  QUAVERMILL_OUTPUT=wav:sub/link.wav -- /NOSCREEN other.mod song.mod
refused "a wildcard's match" "^quavmill: cannot write other\.mod: this run reads it$" \
  QUAVERMILL_OUTPUT=wav:other.mod -- /NOSCREEN '*.MOD'
refused "a snapshot over the module" "^quavmill: QUAVERMILL_SNAPSHOT: cannot write song\.mod: this run reads it$" \
  QUAVERMILL_OUTPUT=null QUAVERMILL_SNAPSHOT=song.mod@1000 -- song.mod
# Standard output appended to the module.
# shellcheck disable=SC2094  # the refusal is the test: song.mod is read and named as the output
timeout 20 env QUAVERMILL_OUTPUT=wav:- "$QUAVMILL" /NOSCREEN song.mod >>song.mod 2>err.txt
[[ $? == 1 ]] && grep -q "^quavmill: cannot write -: it is song\.mod, which this run reads$" err.txt \
  || fail "stdout >> module: $(cat err.txt)"
cmp -s song.mod pristine.mod || { fail "stdout >> module: the module changed"; cp pristine.mod song.mod; }
rm -f err.txt
refused "the snapshot where the WAV goes" "^quavmill: QUAVERMILL_SNAPSHOT: cannot write shot\.png: QUAVERMILL_OUTPUT goes there too$" \
  QUAVERMILL_OUTPUT=wav:shot.png QUAVERMILL_SNAPSHOT=shot.png -- song.mod

# ---- Names the directory may or may not take ----------------------------------
# 249..255 bytes are valid names: the render works. 256 bytes fail at start
# (a render without end shows that nothing was rendered first).
for len in 249 255; do
  name=$(printf 'n%.0s' $(seq $((len - 4)))).wav
  timeout 60 env QUAVERMILL_OUTPUT="wav:$name" "$QUAVMILL" /NOSCREEN song.mod </dev/null 2>err.txt \
    || fail "a $len-byte name: status $? $(cat err.txt)"
  [[ -s $name && ! -s err.txt ]] || fail "a $len-byte name: no file"
  rm -f "$name"
  timeout 60 env QUAVERMILL_OUTPUT=null QUAVERMILL_SNAPSHOT="${name%.wav}.png@30000" "$QUAVMILL" song.mod \
    </dev/null >/dev/null 2>err.txt || fail "a $len-byte snapshot name: status $? $(cat err.txt)"
  [[ $(head -c 4 "${name%.wav}.png" | od -An -c | tr -d ' ') == 211PNG ]] || fail "a $len-byte snapshot name: no PNG"
  rm -f "${name%.wav}.png" err.txt
done
long=$(printf 'n%.0s' $(seq 252)).wav
refused "a 256-byte name" "^quavmill: cannot write n+\.\.\.: File name too long$" \
  QUAVERMILL_OUTPUT="wav:$long" QUAVERMILL_PASSES=forever -- /NOSCREEN song.mod
refused "a 256-byte snapshot name" "^quavmill: QUAVERMILL_SNAPSHOT: cannot write n+\.\.\.: File name too long$" \
  QUAVERMILL_OUTPUT=null QUAVERMILL_SNAPSHOT="${long%.wav}.png" -- song.mod

# ---- What cannot be written ----------------------------------------------------
# Standard output closed (>&-): refused, not rendered into the /dev/null that stands in.
timeout 20 env QUAVERMILL_OUTPUT=wav:- "$QUAVMILL" /NOSCREEN song.mod >&- 2>err.txt
[[ $? == 1 && $(wc -l <err.txt) == 1 ]] \
  && grep -q "^quavmill: cannot write -: standard output was closed when the program started$" err.txt \
  || fail "wav:- with >&-: $(cat err.txt)"
timeout 20 env QUAVERMILL_OUTPUT=wav:/dev/stdout "$QUAVMILL" /NOSCREEN song.mod >&- 2>err.txt
[[ $? == 1 ]] && grep -q "standard output was closed" err.txt || fail "wav:/dev/stdout with >&-: $(cat err.txt)"
rm -f err.txt
refused "the output kind memory" '^quavmill: QUAVERMILL_OUTPUT: "memory" is not device, null, wav:FILE or raw:FILE$' \
  QUAVERMILL_OUTPUT=memory -- /NOSCREEN song.mod
refused "a snapshot on /dev/full" "^quavmill: QUAVERMILL_SNAPSHOT: cannot write /dev/full: No space left on device$" \
  QUAVERMILL_OUTPUT=null QUAVERMILL_SNAPSHOT=/dev/full@30000 -- song.mod
refused "a WAV on /dev/full" "^quavmill: cannot write /dev/full: No space left on device$" \
  QUAVERMILL_OUTPUT=wav:/dev/full -- /NOSCREEN song.mod
# The file size limit (SIGXFSZ ignored: the write fails with EFBIG).
echo old >keep.wav
(trap '' XFSZ; ulimit -f 100; env QUAVERMILL_OUTPUT=wav:keep.wav "$QUAVMILL" /NOSCREEN song.mod 2>err.txt)
[[ $? == 1 && $(wc -l <err.txt) == 1 ]] && grep -q "^quavmill: cannot write keep.wav: File too large$" err.txt \
  || fail "file size limit: $(cat err.txt)"
[[ $(cat keep.wav) == old ]] || fail "file size limit: the old WAV changed"
rm -f keep.wav err.txt

# --version and the usage text on a full standard output: status 1, one line.
for args in --version --help ""; do
  "$QUAVMILL" $args >/dev/full 2>err.txt </dev/null
  status=$?
  [[ $status == 1 && $(wc -l <err.txt) == 1 ]] && grep -q "^quavmill: cannot write to standard output: No space left on device$" err.txt \
    || fail "'$args' > /dev/full: status $status, $(cat err.txt)"
done
[[ $("$QUAVMILL" --version) == "quavmill "* ]] || fail "--version on a pipe"
usage=$("$QUAVMILL" --help </dev/null) && [[ $usage == *"Quavermill Usage"* ]] || fail "--help on a pipe"
rm -f err.txt

# ---- Where the bytes go ---------------------------------------------------------
# A seekable standard output gets the exact sizes a named file gets, byte for byte.
env QUAVERMILL_OUTPUT=wav:ref.wav "$QUAVMILL" /NOSCREEN song.mod || fail "reference render"
for name in - /dev/fd/1; do
  env QUAVERMILL_OUTPUT=wav:$name "$QUAVMILL" /NOSCREEN song.mod >s.wav || fail "wav:$name > file: status $?"
  cmp -s s.wav ref.wav || fail "wav:$name > file: not the named render"
done
rm -f s.wav

# A FIFO without a reader: after a second the wait is said on stderr; once
# a reader comes, the run goes on and ends well. With a reader there at once,
# nothing is said.
mkfifo ff
wait_for_line() {  # wait_for_line FILE PATTERN SECONDS
  local deadline=$((SECONDS + $3))
  until grep -q "$2" "$1" 2>/dev/null || ((SECONDS > deadline)); do sleep 0.1; done
  grep -q "$2" "$1" 2>/dev/null
}
for kind in output snapshot; do
  if [[ $kind == output ]]; then
    envs=(QUAVERMILL_OUTPUT=wav:ff) line="^quavmill: ff is a FIFO; waiting for a reader$" args=(/NOSCREEN song.mod)
  else
    envs=(QUAVERMILL_OUTPUT=null QUAVERMILL_SNAPSHOT=ff@30000) args=(song.mod)
    line="^quavmill: QUAVERMILL_SNAPSHOT: ff is a FIFO; waiting for a reader$"
  fi
  start=$(date +%s%N)
  timeout 60 env "${envs[@]}" "$QUAVMILL" "${args[@]}" </dev/null >/dev/null 2>err.txt & pid=$!
  wait_for_line err.txt "$line" 10 || fail "FIFO $kind without a reader: nothing said: $(cat err.txt)"
  said=$(( ($(date +%s%N) - start) / 1000000 ))
  ((said >= 900)) || fail "FIFO $kind: said after $said ms, before a second"
  kill -0 $pid 2>/dev/null || fail "FIFO $kind: did not wait"
  cat ff >got.bin
  wait $pid || fail "FIFO $kind: status $? once read"
  [[ $(wc -l <err.txt) == 1 ]] || fail "FIFO $kind: stderr: $(cat err.txt)"
  if [[ $kind == output ]]; then
    tail -c +45 got.bin | cmp -s - <(tail -c +45 ref.wav) || fail "FIFO output: not the render"
  else
    [[ $(head -c 4 got.bin | od -An -c | tr -d ' ') == 211PNG ]] || fail "FIFO snapshot: not a PNG"
  fi
  # A reader there from the start: not a word.
  cat ff >/dev/null & reader=$!
  timeout 60 env "${envs[@]}" "$QUAVMILL" "${args[@]}" </dev/null >/dev/null 2>err.txt || fail "FIFO $kind with a reader: status $?"
  wait $reader
  [[ ! -s err.txt ]] || fail "FIFO $kind with a reader: $(cat err.txt)"
done
rm -f ff got.bin err.txt

# ---- A full disk: a small tmpfs in a mount namespace of its own ------------------
ns=()
if unshare -m --propagation private true 2>/dev/null; then
  ns=(unshare -m --propagation private)
elif unshare -rm --propagation private true 2>/dev/null; then
  ns=(unshare -rm --propagation private)
fi
if ((${#ns[@]} == 0)); then
  echo "note: no mount namespace here; the full tmpfs cases are left out (/dev/full ran)"
else
  mkdir disk
  # Written to a file first: a script read from standard input would be read
  # by the program too.
  cat >disk.sh <<'EOS'
set -u
Q=$1 bad=0
fail() { echo "FAIL: $*"; bad=1; }
mount -t tmpfs -o size=1m quavmill-test disk || { echo "FAIL: no tmpfs"; exit 1; }
fill() {  # fill KB: leaves about KB kilobytes free
  rm -f disk/fill; local free; free=$(df -k --output=avail disk | tail -1)
  ((free > $1)) && head -c $(((free - $1) * 1024)) /dev/zero >disk/fill
}
# A snapshot replacing a PNG on a nearly full disk: status 1, one line, the old PNG whole.
env QUAVERMILL_OUTPUT=null QUAVERMILL_SNAPSHOT=disk/shot.png@100000 "$Q" song.mod </dev/null >/dev/null || fail "first snapshot: $?"
cp disk/shot.png old.png
fill 2
env QUAVERMILL_OUTPUT=null QUAVERMILL_SNAPSHOT=disk/shot.png@200000 "$Q" song.mod </dev/null >/dev/null 2>err.txt
[[ $? == 1 && $(wc -l <err.txt) == 1 ]] \
  && grep -q "^quavmill: QUAVERMILL_SNAPSHOT: cannot write disk/shot.png: No space left on device$" err.txt \
  || fail "snapshot on a full disk: $(cat err.txt)"
cmp -s disk/shot.png old.png || fail "snapshot on a full disk: the old PNG changed"
[[ $(ls -A disk | tr '\n' ' ') == "fill shot.png " ]] || fail "snapshot on a full disk: left $(ls -A disk)"
# A WAV replacing one on a disk that fills during the render.
rm -f disk/shot.png; echo old >disk/keep.wav; fill 300
env QUAVERMILL_OUTPUT=wav:disk/keep.wav "$Q" /NOSCREEN song.mod 2>err.txt
[[ $? == 1 && $(wc -l <err.txt) == 1 ]] && grep -q "^quavmill: cannot write disk/keep.wav: No space left on device$" err.txt \
  || fail "WAV on a full disk: $(cat err.txt)"
[[ $(cat disk/keep.wav) == old ]] || fail "WAV on a full disk: the old WAV changed"
[[ $(ls -A disk | tr '\n' ' ') == "fill keep.wav " ]] || fail "WAV on a full disk: left $(ls -A disk)"
# wav:- on a file of the full disk: status 1, and a header that says what the file holds.
rm -f disk/keep.wav; fill 300
env QUAVERMILL_OUTPUT=wav:- "$Q" /NOSCREEN song.mod >disk/out.wav 2>err.txt
[[ $? == 1 ]] && grep -q "^quavmill: cannot write -: No space left on device$" err.txt || fail "wav:- on a full disk: $(cat err.txt)"
python3 - disk/out.wav song.mod <<'PY' || fail "wav:- on a full disk: the header does not match the file"
import struct, sys
f = open(sys.argv[1], "rb").read()
riff, data = struct.unpack("<I", f[4:8])[0], struct.unpack("<I", f[40:44])[0]
ok = f[:4] == b"RIFF" and riff == len(f) - 8 and data == len(f) - 44 and data > 100000
if not ok: print("riff %d data %d size %d" % (riff, data, len(f)))
sys.exit(0 if ok else 1)
PY
umount disk
exit $bad
EOS
  "${ns[@]}" bash disk.sh "$QUAVMILL" </dev/null >disk.log 2>&1 || fail "full disk: $(cat disk.log)"
  rm -rf disk.sh disk.log disk old.png err.txt
fi

((bad)) || echo "all writer cases passed"
exit $bad
