# The one start-up of a private PulseAudio server with a null sink, shared by
# every script that plays through a sound server (tests/e2e, reliability/,
# bench/): `source "<top>/scripts/null-sink.bash"`.

# start_null_sink DIR [PULSEAUDIO-ARG...]: a server whose files live in DIR
# (XDG_RUNTIME_DIR and HOME point there), with a null sink "ci_sink" made the
# default and a reader on its monitor that keeps it at real-time pace. Sets
# KEEP to that reader's pid. Exits 77 (skipped) when no server comes up.
start_null_sink() {
  local dir=$1; shift
  export XDG_RUNTIME_DIR=$dir/xdg HOME=$dir
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit -n "$@" \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=ci_sink rate=48000 channels=2" \
    --log-target=file:"$dir/pulse.log" 2>/dev/null || { echo "skipped: pulseaudio would not start"; exit 77; }
  for _ in $(seq 200); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  pactl info >/dev/null 2>&1 || { echo "skipped: no pulseaudio server"; exit 77; }
  pactl set-default-sink ci_sink
  parec --latency-msec=10 -d ci_sink.monitor >/dev/null &
  # shellcheck disable=SC2034  # the caller's
  KEEP=$!
  sleep 2.1  # an idle null sink renders 2 s ahead; a reader keeps it at pace
}
