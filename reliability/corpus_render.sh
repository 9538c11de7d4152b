#!/usr/bin/env bash
# Renders every module of a folder (raw output, in virtual time), each to its
# end or MINUTES of card output (a scripted Esc then ends it), and checks that
# each ends with status 0 and nothing on stderr, or is refused by the loader
# with its message and status 1; anything else is a finding (with the
# sanitizer build, any report of ASan or UBSan). The screen is on but stdout
# is no terminal, so nothing is drawn and the loader's message comes out.
#
# usage: reliability/corpus_render.sh QUAVMILL [FOLDER [MINUTES [JOBS]]]
#   defaults: ../shared/corpus beside the repository, 10 minutes, the CPUs
set -uo pipefail
if (($# < 1)); then sed -n '9,10p' "$0" | sed 's/^# \{0,1\}//'; exit 2; fi
prog=$1
here=$(cd "$(dirname "$0")" && pwd)
folder=${2:-${QUAVERMILL_CORPUS:-$here/../../shared/corpus}} minutes=${3:-10} jobs=${4:-$(nproc)}
[[ -d $folder ]] || { echo "no folder $folder"; exit 2; }
source "$here/../scripts/processes.bash"
work=$(mktemp -d) WORK=$work
track_processes
samples=$(python3 -c "print(int($minutes * 60 * 15151.5))")
export prog samples work
one() {
  local f=$1 name status bytes
  name=$(basename "$f")
  local start=$SECONDS
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    QUAVERMILL_OUTPUT=raw:"$work/$name.raw" QUAVERMILL_KEYS=$samples:Esc \
    "$prog" "$f" </dev/null >/dev/null 2>"$work/$name.err"
  status=$?
  bytes=$(stat -c %s "$work/$name.raw" 2>/dev/null || echo 0)
  rm -f "$work/$name.raw"
  local verdict=FINDING
  if [[ $status == 0 && ! -s $work/$name.err ]]; then
    verdict=ok
  elif [[ $status == 1 ]] && [[ $(cat "$work/$name.err") =~ ^"Module Corrupted In: PATTERN BLOCKS"$'\r\n'"quavmill: $f: "(not a 4-channel module|cut short .*)$ ]]; then
    verdict=refused  # a file the loader's rules reject: its message, the line naming it, status 1
  fi
  printf "%-8s %-40s status %d, %6.1f s of output, %d s\n" "$verdict" "$name" "$status" \
    "$(python3 -c "print($bytes / 15151.5)")" $((SECONDS - start))
  [[ $verdict != FINDING ]] || head -c 2000 "$work/$name.err"
}
export -f one
# shellcheck disable=SC2016  # "$1" is the inner shell's
find "$folder" -maxdepth 1 -type f \( -iname '*.mod' \) -print0 | sort -z |
  xargs -0 -P "$jobs" -I{} bash -c 'one "$1"' _ {} | tee "$work/report"
total=$(grep -c . "$work/report"); bad=$(grep -c '^FINDING' "$work/report")
refused=$(grep -c '^refused' "$work/report")
echo "$total modules: $((total - bad - refused)) played, $refused refused by the loader, $bad findings"
((bad == 0))
