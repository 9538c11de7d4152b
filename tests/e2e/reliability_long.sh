#!/usr/bin/env bash
# Short form of reliability/long_run.sh: one hour of output to null against
# one minute (peak RSS), and one minute of raw output repeating every pass of
# a fixture without tick effects.
set -u
command -v python3 >/dev/null || { echo "python3 missing"; exit 77; }
: "${QUAVMILL:?}" "${QUAVMILL_SOURCE_DIR:?}"
STEADY=1 exec bash "$QUAVMILL_SOURCE_DIR/reliability/long_run.sh" "$QUAVMILL" 1 1
