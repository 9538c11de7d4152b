#!/usr/bin/env bash
# Renders every module of a folder to raw bytes (virtual time) at the given
# rates, each to its end or MINUTES of card output, and prints one line per
# module and rate: the SHA-256 of the bytes, their count, the name. Two
# builds give the same lines when they render the same bytes.
#
# usage: reliability/corpus_digest.sh QUAVMILL [FOLDER [MINUTES [RATE...]]]
#   defaults: ../shared/corpus beside the repository, 3 minutes, 8000 15000 22000
set -uo pipefail
if (($# < 1)); then sed -n '7,8p' "$0" | sed 's/^# \{0,1\}//'; exit 2; fi
prog=$1
here=$(cd "$(dirname "$0")" && pwd)
folder=${2:-${QUAVERMILL_CORPUS:-$here/../../shared/corpus}} minutes=${3:-3}
shift $(($# < 3 ? $# : 3))
rates=("$@")
((${#rates[@]})) || rates=(8000 15000 22000)
source "$here/../scripts/processes.bash"
work=$(mktemp -d) WORK=$work
track_processes
for f in "$folder"/*; do
  [[ -f $f ]] || continue
  case ${f,,} in *.mod) ;; *) continue ;; esac
  for rate in "${rates[@]}"; do
    samples=$(python3 -c "print(int($minutes * 60 * 22222))")
    QUAVERMILL_OUTPUT=raw:"$work/out.raw" QUAVERMILL_KEYS=$samples:Esc \
      "$prog" /NOSCREEN /S="$rate" "$f" </dev/null >/dev/null 2>&1
    printf "%s %9d %5d %s\n" "$(sha256sum <"$work/out.raw" | cut -c1-16)" \
      "$(stat -c %s "$work/out.raw")" "$rate" "$(basename "$f")"
    rm -f "$work/out.raw"
  done
done
