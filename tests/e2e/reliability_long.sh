#!/usr/bin/env bash
# Short form of reliability/long_run.sh: one hour of output to null against
# one minute (peak RSS), and one minute of raw output repeating every pass of
# a fixture without tick effects.
set -u
source "$(dirname "$0")/common.bash"
need python3 /usr/bin/time
: "${QUAVMILL:?}" "${QUAVMILL_SOURCE_DIR:?}"
STEADY=1 exec bash "$QUAVMILL_SOURCE_DIR/reliability/long_run.sh" "$QUAVMILL" 1 1
