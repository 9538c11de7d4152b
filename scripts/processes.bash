# Processes a script starts, ended when it ends, however it ends: shared by
# the end-to-end tests, reliability/ and ./test.
# `source "<top>/scripts/processes.bash"`.
#
# Every process below a tracking script carries its tag in the environment
# (QUAVERMILL_PROCESS_TAGS, the tags of every tracking script above it), also
# those that leave their parent: a tmux server and what runs in its panes, a
# detached GNU screen, a daemonised sound server, Xvfb. Processes are found
# by that tag, not by name, so that nothing of another run on the machine is
# touched.

# tagged_processes TAG: the pids (one a line) of the processes carrying TAG,
# this shell and its subshells left out.
tagged_processes() {
  local files f pid
  files=$(grep -lszE "^QUAVERMILL_PROCESS_TAGS=(.*:)?$1(:.*)?$" /proc/[0-9]*/environ)
  for f in $files; do
    pid=${f#/proc/}
    pid=${pid%/environ}
    # Not this shell, its subshell, nor the grep that found itself.
    [[ $pid == "$$" || $pid == "$BASHPID" || ! -e /proc/$pid ]] || echo "$pid"
  done
  return 0
}

# end_tagged TAG: SIGTERM to every process carrying TAG, SIGKILL to those
# still there two seconds later.
end_tagged() {
  local pids _
  pids=$(tagged_processes "$1")
  [[ -n $pids ]] || return 0
  # shellcheck disable=SC2086  # one pid a word
  kill -TERM $pids 2>/dev/null || true
  for _ in $(seq 20); do
    pids=$(tagged_processes "$1")
    [[ -n $pids ]] || return 0
    sleep 0.1
  done
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null || true
}

# track_processes [HOOK]: tags this script's processes, and on its exit
# (also on a failure, Ctrl+C, SIGTERM or a hang-up) runs HOOK if given,
# ends every tagged process and removes WORK when set. An interrupt ends the
# script with the shell's usual status.
track_processes() {
  QUAVERMILL_PROCESS_TAG=q$$x$RANDOM$RANDOM
  QUAVERMILL_PROCESS_TAGS=${QUAVERMILL_PROCESS_TAGS:-}:$QUAVERMILL_PROCESS_TAG
  export QUAVERMILL_PROCESS_TAGS
  _track_hook=${1:-}
  trap _tracked_exit EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}
_tracked_exit() {
  local status=$?
  trap - EXIT INT TERM HUP
  [[ -z ${_track_hook:-} ]] || "$_track_hook" || true
  end_tagged "$QUAVERMILL_PROCESS_TAG"
  [[ -n ${WORK:-} && -d ${WORK:-} ]] && rm -rf "$WORK"
  exit "$status"
}
