# Shared by the end-to-end scripts that need a sound server or read cell
# colours from tmux: `source "$(dirname "$0")/common.bash"`.

# The sound server's start-up is the project's one (start_null_sink).
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/null-sink.bash"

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
