#!/usr/bin/env bash
# The browser build in Debian's chromium (tests/web/browser_test.mjs): renders
# and snapshots against this build's native player, the canvas while playing,
# a dropped file, keys, a refused file, offline once loaded, no console
# errors. emscripten, chromium and node come with scripts/install-deps test;
# the one npm package (puppeteer-core, pinned in tests/web/package.json) is
# installed into build/web-test/, and the test is skipped only when npm cannot
# fetch it (no network; README).
set -u
source "$(dirname "$0")/common.bash"
need emcc chromium node npm python3
: "${QUAVMILL:?}" "${QUAVMILL_SOURCE_DIR:?}"
src=$QUAVMILL_SOURCE_DIR
e2e_start
QUAVERMILL_JOBS=4 "$src/scripts/build-web" >"$WORK/build.log" 2>&1 || { cat "$WORK/build.log"; echo "FAIL: scripts/build-web"; exit 1; }
deps="$src/build/web-test"
if [[ ! -f $deps/node_modules/puppeteer-core/package.json ]] || ! cmp -s "$src/tests/web/package.json" "$deps/package.json"; then
  mkdir -p "$deps"
  cp "$src/tests/web/package.json" "$deps/package.json"
  (cd "$deps" && npm install --no-audit --no-fund --loglevel=error >/dev/null) || {
    echo "skipped: npm could not install puppeteer-core (no network?)"
    exit 77
  }
fi
# The page's folder with the test's modules beside the demo.
cp -r "$src/build/web" "$WORK/root"
mods=("$src/data/DEMO.MOD")
corpus="$src/../shared/corpus"
[[ -d $corpus ]] || corpus=/work/shared/corpus
for m in hiscreen.mod AARD.MOD CHARGEN.MOD; do
  [[ -f $corpus/$m ]] && mods+=("$corpus/$m")
done
mkdir "$WORK/run"
for m in "${mods[@]}"; do cp "$m" "$WORK/root/" && cp "$m" "$WORK/run/"; done
# A port of its own: the first free one from 18240.
port=$(python3 -c 'import socket
for p in range(18240, 18300):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", p)); print(p); break
    except OSError: pass
    finally: s.close()')
QUAVERMILL_WEB_ROOT="$WORK/root" "$src/scripts/serve-web" "$port" >/dev/null &
for _ in $(seq 100); do
  python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" 2>/dev/null && break
  sleep 0.1
done
# Run from beside its node_modules, where an ES module finds its imports.
cp "$src/tests/web/browser_test.mjs" "$deps/"
node "$deps/browser_test.mjs" "http://127.0.0.1:$port/" "$QUAVMILL" "$WORK/run" "${mods[@]}"
