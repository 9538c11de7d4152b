#!/usr/bin/env bash
# The browser page's CPU while playing, beside the native player's: chromium
# headless (every one of its processes), and the native player with its
# window under Xvfb and with /NOSCREEN, both through SDL's dummy audio driver.
# Also the size of what the page loads, raw and gzip -9.
#   bench/web_cpu.sh [SECONDS] [MODULE...]   (default: 20 s, AARD.MOD and CHARGEN.MOD of the corpus)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
shift || true
corpus=${QUAVERMILL_CORPUS:-/work/shared/corpus}
mods=("$@")
[ ${#mods[@]} -gt 0 ] || mods=("$corpus/AARD.MOD" "$corpus/CHARGEN.MOD")
[ -f "$top/build/web/quavermill.wasm" ] || "$top/scripts/build-web" >/dev/null
native=$top/build/release/src/quavmill
deps=$top/build/web-test
[ -f "$deps/node_modules/puppeteer-core/package.json" ] || { mkdir -p "$deps"; cp "$top/tests/web/package.json" "$deps/"; (cd "$deps" && npm install --no-audit --no-fund --loglevel=error >/dev/null); }
cp "$top/bench/web_cpu.mjs" "$deps/"
source "$top/scripts/processes.bash"
WORK=$(mktemp -d)
track_processes
cp -r "$top/build/web" "$WORK/root"
for m in "${mods[@]}"; do cp "$m" "$WORK/root/"; done
port=${QUAVERMILL_WEB_PORT:-18241}
QUAVERMILL_WEB_ROOT="$WORK/root" "$top/scripts/serve-web" "$port" >/dev/null &
display=${QUAVERMILL_XVFB_DISPLAY:-:121}
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
sleep 1

echo "== sizes (bytes: raw, gzip -9)"
for f in quavermill.wasm quavermill.js quavermill.worker.js page.js worklet.js index.html; do
  printf '%-22s %8d %8d\n' "$f" "$(stat -c %s "$top/build/web/$f")" "$(gzip -9c "$top/build/web/$f" | wc -c)"
done

cpu_of() {  # cpu_of SECONDS COMMAND...: % of a core the command took over SECONDS
  local secs=$1; shift
  "$@" >/dev/null 2>&1 </dev/null &
  local pid=$! t1
  sleep "$secs"
  t1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  echo "$t1 $secs" | awk '{printf "%.2f%%", $1 / ($2 * 100) * 100}'
}

echo "== CPU over $seconds s of play"
for m in "${mods[@]}"; do
  name=$(basename "$m")
  node "$deps/web_cpu.mjs" "http://127.0.0.1:$port/" "$name" "$seconds"
  w=$(SDL_AUDIODRIVER=dummy DISPLAY=$display QUAVERMILL_SCREEN=window cpu_of "$seconds" "$native" "$m")
  n=$(SDL_AUDIODRIVER=dummy cpu_of "$seconds" "$native" "$m" /NOSCREEN)
  echo "$name: native window $w, native /NOSCREEN $n"
done
