#!/usr/bin/env bash
# Short form of reliability/truncation_sweep.py: the demo module cut at every
# length up to just past its first pattern, then every 211 bytes.
set -u
source "$(dirname "$0")/common.bash"
need python3
: "${QUAVMILL:?}" "${QUAVMILL_SOURCE_DIR:?}"
exec python3 "$QUAVMILL_SOURCE_DIR/reliability/truncation_sweep.py" "$QUAVMILL" \
  "$QUAVMILL_SOURCE_DIR/data/DEMO.MOD" --dense 1100 --stride 211
