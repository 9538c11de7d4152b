#!/usr/bin/env bash
# The browser build in Debian's chromium (tests/web/browser_test.mjs): renders
# and snapshots against this build's native player, a dropped file, keys, a
# refused file, no console errors. Skipped (77) without emscripten, chromium
# or node; the test command installs them (scripts/packages-test.txt).
set -euo pipefail
src=${QUAVMILL_SOURCE_DIR:?}
for tool in emcc chromium node npm; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
QUAVERMILL_JOBS=4 "$src/scripts/build-web" >/dev/null
# The test's one npm package, pinned (tests/web/package.json), kept in build/.
deps="$src/build/web-test"
if [ ! -f "$deps/node_modules/puppeteer-core/package.json" ] || ! cmp -s "$src/tests/web/package.json" "$deps/package.json"; then
  mkdir -p "$deps"
  cp "$src/tests/web/package.json" "$deps/package.json"
  (cd "$deps" && npm install --no-audit --no-fund --loglevel=error >/dev/null) || { echo "skipped: npm could not install puppeteer-core"; exit 77; }
fi
work=$(mktemp -d)
server=""
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
# The page's folder with the test's modules beside the demo.
cp -r "$src/build/web" "$work/root"
mods=("$src/data/DEMO.MOD")
corpus="$src/../shared/corpus"
[ -d "$corpus" ] || corpus=/work/shared/corpus
for m in hiscreen.mod AARD.MOD CHARGEN.MOD; do
  [ -f "$corpus/$m" ] && mods+=("$corpus/$m")
done
for m in "${mods[@]}"; do cp "$m" "$work/root/"; done
mkdir "$work/run"
for m in "${mods[@]}"; do cp "$m" "$work/run/"; done
# A port of its own: the first free one from 18240.
port=$(python3 -c 'import socket
for p in range(18240, 18300):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", p)); print(p); break
    except OSError: pass
    finally: s.close()')
QUAVERMILL_WEB_ROOT="$work/root" "$src/scripts/serve-web" "$port" >/dev/null &
server=$!
for _ in $(seq 100); do python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" 2>/dev/null && break; sleep 0.1; done
native=${QUAVMILL:-$src/build/release/src/quavmill}
# Run from beside its node_modules, where an ES module finds its imports.
cp "$src/tests/web/browser_test.mjs" "$deps/"
node "$deps/browser_test.mjs" \
  "http://127.0.0.1:$port/" "$native" "$work/run" "${mods[@]}"
