# Shared by the end-to-end scripts: `source "$(dirname "$0")/common.bash"`,
# then `e2e_start [HOOK]`.
# shellcheck shell=bash

# The sound server's start-up is the project's one (start_null_sink), and so
# is the ending of what a script started (track_processes) and the module
# writer (make_module).
_e2e_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$_e2e_top/scripts/null-sink.bash"
source "$_e2e_top/scripts/processes.bash"
source "$_e2e_top/scripts/module.bash"

# need TOOL...: a tool the test needs and scripts/install-deps test installs;
# missing, the test fails (a skip would hide that the test never ran).
need() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool missing (scripts/install-deps test installs it)"; exit 1; }
  done
}

# need_sound_server: the PulseAudio tools. Where PipeWire stands in for
# PulseAudio, scripts/install-deps leaves PulseAudio out (installing it would
# take the desktop's sound away), and the test is skipped (README).
need_sound_server() {
  local tool
  for tool in pulseaudio pactl parec parecord; do
    if ! command -v "$tool" >/dev/null; then
      if dpkg-query -W -f='${Status}' pipewire-pulse 2>/dev/null | grep -q "install ok installed"; then
        echo "skipped: $tool missing beside PipeWire's PulseAudio server"
        exit 77
      fi
      need "$tool"
    fi
  done
  need python3
}

# e2e_start [HOOK]: WORK, a fresh folder, and every process the script starts
# ended with it, however the script ends (HOOK runs first).
e2e_start() {
  WORK=$(mktemp -d)
  track_processes "${1:-}"
}

# new_tmux: T, a tmux server of its own on a socket never used before (the
# one before is ended first): a server that is still going away cannot be
# met by the next run.
_e2e_tmux=0
new_tmux() {
  [[ -n ${T:-} ]] && $T kill-server 2>/dev/null
  _e2e_tmux=$((_e2e_tmux + 1))
  T="tmux -S $WORK/tmux.$_e2e_tmux.sock"
}

# The foreground colour of a cell of the tmux pane "ui" of $T, as r;g;b.
colour_at() {  # colour_at ROW COLUMN: the foreground r;g;b of that cell
  $T capture-pane -t ui -p -e | python3 -c '
import re, sys
row, col = int(sys.argv[1]), int(sys.argv[2])
fg = "default"
for r, line in enumerate(sys.stdin.read().split("\n")):
    c = 0
    for part in re.split(r"(\x1b\[[0-9;]*m)", line):
        if part.startswith("\x1b["):
            codes = part[2:-1].split(";")
            i = 0
            while i < len(codes):
                if codes[i] == "38" and i + 4 < len(codes) + 1 and codes[i+1] == "2":
                    fg = ";".join(codes[i+2:i+5]); i += 5
                elif codes[i] in ("0", "", "39"):
                    fg = "default"; i += 1
                elif codes[i] == "48" and i + 1 < len(codes) and codes[i+1] == "2":
                    i += 5
                else:
                    i += 1
            continue
        for ch in part:
            if r == row and c == col:
                print(fg); sys.exit(0)
            c += 1
print("none")' "$1" "$2"
}
until_colour() {  # until_colour ROW COLUMN RGB
  local deadline=$((SECONDS + 10))
  while ((SECONDS < deadline)); do [ "$(colour_at "$1" "$2")" = "$3" ] && return 0; sleep 0.2; done
  return 1
}
