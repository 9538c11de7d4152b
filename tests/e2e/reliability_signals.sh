#!/usr/bin/env bash
# Short form of reliability/signals.sh: every signal at every moment, the
# closed terminal, job control and resource limits, in tmux.
set -u
source "$(dirname "$0")/common.bash"
need tmux python3
: "${QUAVMILL:?}" "${QUAVMILL_SOURCE_DIR:?}"
exec bash "$QUAVMILL_SOURCE_DIR/reliability/signals.sh" "$QUAVMILL" INT TERM HUP QUIT
