#!/usr/bin/env bash
# Start-up cost: the exec of a static C program (built here with gcc -static)
# against Quavermill rendering a tiny module (one note, a break at row 1) to
# nothing (QUAVERMILL_OUTPUT=null, /NOSCREEN, stdin /dev/null), and to a WAV.
# Uses hyperfine when installed (apt-get install hyperfine), else a timed
# loop. Also prints the dynamic loader's relocation count (LD_DEBUG=statistics)
# and the threads a render starts (strace, when installed).
#
#   bench/startup.sh [-r RUNS]      (RUNS default 500)
#   QUAVMILL  the program (default build/release/src/quavmill, built with the
#             release preset when missing)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=500
while getopts "r:h" opt; do
  case $opt in
    r) runs=$OPTARG ;;
    *) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "startup: -r takes a positive number" >&2; exit 2; }
command -v gcc >/dev/null || { echo "startup: gcc is missing" >&2; exit 2; }
qm=${QUAVMILL:-$top/build/release/src/quavmill}
if [[ -z ${QUAVMILL:-} ]]; then
  (cd "$top" && cmake --preset release >/dev/null && cmake --build build/release -j"$(nproc)" --target quavmill make_module >/dev/null)
fi
[[ -x $qm ]] || { echo "startup: no program at $qm" >&2; exit 2; }
qm=$(realpath "$qm")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'int main(void) { return 0; }\n' >static.c
gcc -O2 -static static.c -o static 2>/dev/null || { echo "startup: gcc -static failed (libc6-dev's static libc?)" >&2; exit 2; }
source "$top/scripts/module.bash"
# A break at row 1: the song ends there.
QUAVMILL=$qm make_module TINY.MOD <<'EOF' || exit 2
name tiny
order 0
sample 1 16 64 0 16 square:16:127 square
cell 0 0 0 1 214 0 0
cell 0 1 0 0 0 0xD 0
EOF
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "Quavermill: $qm"
QUAVERMILL_OUTPUT=null "$qm" /NOSCREEN TINY.MOD </dev/null || { echo "startup: the render failed" >&2; exit 1; }

mean_ms() {  # mean_ms OUTPUT CMD...: mean wall time of one run in ms
  local out=$1; shift
  if command -v hyperfine >/dev/null; then
    QUAVERMILL_OUTPUT=$out hyperfine -N -w 30 -r "$runs" --export-json "$work/h.json" "$*" >/dev/null 2>&1
    python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("%.3f %.3f" % (1000*r["mean"], 1000*r["stddev"]))' "$work/h.json"
  else
    local t0 t1
    t0=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do QUAVERMILL_OUTPUT=$out "$@" </dev/null >/dev/null; done
    t1=$(date +%s%N)
    awk -v a="$t0" -v b="$t1" -v n="$runs" 'BEGIN { printf "%.3f -\n", (b - a) / 1e6 / n }'
  fi
}
read -r s_ms s_sd < <(mean_ms null ./static)
read -r n_ms n_sd < <(mean_ms null "$qm" /NOSCREEN TINY.MOD)
read -r w_ms w_sd < <(mean_ms wav:"$work/t.wav" "$qm" /NOSCREEN TINY.MOD)
printf '%-44s %9s %9s %8s\n' "" "mean ms" "sd ms" "x static"
printf '%-44s %9s %9s %8s\n' "static C program (gcc -static)" "$s_ms" "$s_sd" "1.00"
for row in "render to null:$n_ms:$n_sd" "render to a WAV:$w_ms:$w_sd"; do
  IFS=: read -r name m sd <<<"$row"
  printf '%-44s %9s %9s %8s\n' "Quavermill, tiny module, $name" "$m" "$sd" "$(awk -v a="$m" -v b="$s_ms" 'BEGIN { printf "%.2f", a / b }')"
done
if command -v hyperfine >/dev/null; then timer="hyperfine -N (no shell), $runs runs after 30 warm-ups"
else timer="a shell loop of $runs runs (no hyperfine; the loop's fork and exec are in every figure)"; fi
for row in "render to null:$n_ms" "render to a WAV:$w_ms"; do
  IFS=: read -r name m <<<"$row"
  awk -v a="$m" -v b="$s_ms" -v name="$name" \
    'BEGIN { r = a / b; printf "goal: %-16s %.2f x static, at most 1.50  %s\n", name, r, (r <= 1.5 ? "met" : "NOT MET") }'
done
echo "(timed with $timer; stdin /dev/null)"
rel=$(QUAVERMILL_OUTPUT=null LD_DEBUG=statistics "$qm" /NOSCREEN TINY.MOD </dev/null 2>&1 | awk '/number of relocations:/ { print $NF; exit }')
echo "dynamic relocations at start: ${rel:-?}"
if command -v strace >/dev/null; then
  threads=$(QUAVERMILL_OUTPUT=null strace -f -e trace=clone,clone3 "$qm" /NOSCREEN TINY.MOD </dev/null 2>&1 | grep -cE 'clone3?\(' || true)
  echo "threads started by the render: $threads"
fi
