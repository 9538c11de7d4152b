#!/usr/bin/env bash
# Short form of reliability/signals.sh: every signal at every moment, and the
# closed terminal, in tmux (skipped without tmux).
set -u
: "${QUAVMILL:?}" "${QUAVMILL_SOURCE_DIR:?}"
exec bash "$QUAVMILL_SOURCE_DIR/reliability/signals.sh" "$QUAVMILL" INT TERM HUP
