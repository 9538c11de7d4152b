#!/bin/bash
# The PNG snapshot setting, and no terminal output when stdout is not one.
set -u
source "$(dirname "$0")/common.bash"
need python3
: "${QUAVMILL:?}"
e2e_start
fail() { echo "FAIL: $*"; exit 1; }

make_module "$WORK/SHOT.MOD" <<'EOF' || exit 1
name SNAPSHOT
order 0
sample 1 200 64 0 200 square:200:100 Tone
sample 2-31 0 64 0 1 const:0
cell 0 0-63/8 0-3 1 428 0 0
EOF

# At a moment of play: a 640x400 indexed PNG.
QUAVERMILL_OUTPUT=null QUAVERMILL_SNAPSHOT="$WORK/at.png@20000" "$QUAVMILL" "$WORK/SHOT.MOD" > "$WORK/stdout" 2>&1 \
  || fail "status $? with a snapshot"
python3 - "$WORK/at.png" <<'PY' || fail "not a 640x400 PNG"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
w, h = struct.unpack(">II", data[16:24])
assert (w, h) == (640, 400), (w, h)
pos, idat = 8, b""
while pos < len(data):
    n, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    assert zlib.crc32(kind + body) == struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0]
    if kind == b"IDAT": idat += body
    pos += 12 + n
raw = zlib.decompress(idat)
assert len(raw) == 400 * 321
assert len(set(raw)) > 2  # something is drawn
PY
# Pixel for pixel the golden picture of this fixture at this moment: the
# palette and every scan line (the compressed bytes may differ with zlib).
python3 - "$WORK/at.png" "$(dirname "$0")/golden/snapshot-20000.png" <<'PY' || fail "the snapshot differs from the golden picture"
import struct, sys, zlib
def picture(path):
    data = open(path, "rb").read()
    pos, chunks = 8, {}
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunks[kind] = chunks.get(kind, b"") + data[pos + 8:pos + 8 + n]
        pos += 12 + n
    return chunks[b"IHDR"], chunks[b"PLTE"], zlib.decompress(chunks[b"IDAT"])
got, want = picture(sys.argv[1]), picture(sys.argv[2])
for name, a, b in zip(("header", "palette", "pixels"), got, want):
    if a != b:
        diff = sum(x != y for x, y in zip(a, b)) + abs(len(a) - len(b))
        print("%s differs in %d bytes" % (name, diff)); sys.exit(1)
PY
# Not a terminal: nothing of the screen reaches stdout.
if grep -q $'\x1b' "$WORK/stdout"; then fail "escape sequences on a redirected stdout"; fi
# Without a moment: the screen as play leaves it.
QUAVERMILL_OUTPUT=null QUAVERMILL_SNAPSHOT="$WORK/end.png" "$QUAVMILL" "$WORK/SHOT.MOD" >/dev/null 2>&1 || fail "status $?"
[ -s "$WORK/end.png" ] || fail "no snapshot at the end"
# Malformed settings: status 1 and a one-line reason.
for bad in "$WORK/x.png@12ab" "@100" "$WORK/no/such/dir/x.png@1"; do
  QUAVERMILL_OUTPUT=null QUAVERMILL_SNAPSHOT="$bad" "$QUAVMILL" "$WORK/SHOT.MOD" >/dev/null 2>"$WORK/err"
  status=$?
  [ "$status" = 1 ] || fail "QUAVERMILL_SNAPSHOT=$bad gave status $status"
  [ "$(wc -l < "$WORK/err")" = 1 ] && grep -q QUAVERMILL_SNAPSHOT "$WORK/err" || fail "no one-line reason for $bad: $(cat "$WORK/err")"
done
QUAVERMILL_OUTPUT=null QUAVERMILL_KEYS="10:Enter" "$QUAVMILL" "$WORK/SHOT.MOD" >/dev/null 2>"$WORK/err"
[ "$?" = 1 ] && grep -q QUAVERMILL_KEYS "$WORK/err" || fail "malformed key script accepted"
echo ok
