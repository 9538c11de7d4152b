#!/usr/bin/env bash
# The cost of finding a module in a folder of 20,000 names: the name typed as
# it is spelt on disk (one stat, no folder listed) against a spelling that
# differs in case (the folder listed and sorted), and a folder of one name
# for the floor. A render of a module that ends at its first row to nothing
# (QUAVERMILL_OUTPUT=null, /NOSCREEN). Uses hyperfine when installed, else a
# timed loop.
#
#   bench/big_folder.sh [-r RUNS] [PROGRAM...]   (RUNS default 100; PROGRAM
#   default build/release/src/quavmill; give two to compare builds)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=100
while getopts "r:h" opt; do
  case $opt in
    r) runs=$OPTARG ;;
    *) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "big_folder: -r takes a positive number" >&2; exit 2; }
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$top/build/release/src/quavmill")
for i in "${!programs[@]}"; do
  [[ -x ${programs[$i]} ]] || { echo "big_folder: no program at ${programs[$i]}" >&2; exit 2; }
  programs[i]=$(realpath "${programs[$i]}")
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/big" "$work/small"
python3 - "$work" <<'PY'
import struct, sys
rec = b"square".ljust(22, b"\0") + struct.pack(">HBBHH", 16, 0, 64, 0, 16)
empty = b"\0" * 22 + struct.pack(">HBBHH", 0, 0, 0, 0, 1)
head = b"tiny".ljust(20, b"\0") + rec + empty * 30 + bytes([1, 127]) + bytes(128) + b"M.K."
pattern = bytearray(1024)
pattern[0:4] = bytes([0x00, 214, 0x10, 0x00])
pattern[16:20] = bytes([0, 0, 0x0D, 0])   # a break at row 1: the song ends there
module = head + bytes(pattern) + bytes([0x7F] * 16 + [0x81] * 16)
for folder in ("big", "small"):
    open(f"{sys.argv[1]}/{folder}/song.mod", "wb").write(module)
for i in range(20000):
    open(f"{sys.argv[1]}/big/f{i:05d}.mod", "w").close()
PY
mean_ms() {  # mean_ms CMD...: mean wall time of one run in ms
  if command -v hyperfine >/dev/null; then
    QUAVERMILL_OUTPUT=null hyperfine -N -w 10 -r "$runs" --export-json "$work/h.json" "$*" >/dev/null 2>&1
    python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("%.1f ± %.1f" % (1000*r["mean"], 1000*r["stddev"]))' "$work/h.json"
  else
    local t0 t1
    t0=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do QUAVERMILL_OUTPUT=null "$@" </dev/null >/dev/null; done
    t1=$(date +%s%N)
    awk -v a="$t0" -v b="$t1" -v n="$runs" 'BEGIN { printf "%.1f\n", (b - a) / 1e6 / n }'
  fi
}
printf '%-50s %-16s %s\n' program case "ms a run"
for qm in "${programs[@]}"; do
  for c in "small song.mod" "big song.mod" "big SONG.MOD"; do
    read -r folder name <<<"$c"
    cd "$work/$folder"
    printf '%-50s %-16s %s\n' "$qm" "$folder/$name" \
      "$(mean_ms "$qm" /NOSCREEN "$name")"
  done
done
