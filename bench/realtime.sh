#!/usr/bin/env bash
# Real-time figures of the program playing through a sound server: a private
# PulseAudio server with a null sink, the player in a tmux pane of 80x50 (so
# that the terminal presenter runs) through its libpulse output; in a window
# on an Xvfb display too, when Xvfb is installed.
#
#   bench/realtime.sh [-t SECONDS] [-w WARMUP] [-n NOTES] [MODULE]
#
#   MODULE   what the CPU and first-sound runs play (default data/DEMO.MOD)
#   -t       length of the CPU window (20 s), -w the warm-up before it (5 s)
#   -n       notes timed for screen against sound (12, one every 1.92 s)
#   QUAVMILL the program (default build/release/src/quavmill, built with the
#            release preset when missing)
#   LIMIT    fail (status 1) when a CPU figure is at or above this percentage
#            of one core (default 1.0)
#
# How each figure is taken:
#
# CPU: the player's time on a CPU (every thread's /proc/PID/task/T/schedstat,
#   in ns; utime+stime from stat where that is missing) over the window,
#   after the warm-up, as a share of one core; once with the screen on, once
#   with /NOSCREEN, once in a window. The sound server's own CPU (the
#   PulseAudio daemon, every thread) over the same window is shown beside it,
#   and the sum of the two is compared with the same sum for xmp. The peers (xmp with its pulseaudio driver, openmpt123
#   with its, each looping the song) are measured the same way in the same
#   run, with their terminal display and with their -q, when installed
#   (apt-get install xmp openmpt123: for measuring only). The tmux server's own CPU over the same window is shown beside
#   it: that is the terminal's cost of drawing what the player writes, not the
#   player's. The share of the audio thread (libpulse's, QuavAudio, or SDL's)
#   is shown apart.
#
# One clock for sound and picture: CLOCK_MONOTONIC. The monitor of the null
#   sink is read by parec into a small recorder that stamps every chunk as it
#   arrives (the server hands out 10 ms chunks: --latency-msec=10). For chunk
#   i, ending at sample n_i and arriving at t_i, t_i - n_i/48000 is the time of
#   sample 0 plus the chunk's delivery delay; the smallest of these over the
#   whole recording is taken as the time of sample 0, so sample n "sounds" at
#   t0 + n/48000: the moment the server passed it to the sink, which on a real
#   card is when it enters the card's buffer. The spread of the per-chunk
#   values is printed (it was under 3 ms here); the null sink renders in
#   blocks of about 10 ms, which bounds the error of any single figure.
#
# First sound: a launcher stamps the monotonic time and execs the player in
#   the pane (same pid); the first sample of the recording above 1% of full
#   scale, minus that stamp. This is the whole start-up a user waits for:
#   loading SDL and connecting to the server, the card detection and its
#   interrupt test, the screen set-up, loading the module and mixing the first
#   halves, plus the server's and SDL's buffering.
#
# Screen against sound: a generated module whose only notes are short bursts
#   at rows 00, 10, 20 and 30 (hex) of a pattern that loops, 1.92 s apart, with
#   silence between. capture-pane is polled as fast as tmux answers; the
#   moment the "Row - XX/3F" field first shows a note's row (the middle of the
#   last poll that did not show it and the first that did) is compared with
#   the onset of that burst in the recording. Positive: the screen is late.
#   This is end to end: the player's stamping of frames, the presenter's frame
#   pace (about 30 a second), the write to the pty and tmux taking it in, on
#   one side; the mixer, SDL's buffer and the server's, on the other.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=20 warmup=5 notes=12
while getopts "t:w:n:h" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    w) warmup=$OPTARG ;;
    n) notes=$OPTARG ;;
    *) sed -n '6,15p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
module=$(realpath "${1:-$top/data/DEMO.MOD}")
limit=${LIMIT:-1.0}
for v in "$seconds" "$warmup" "$notes"; do
  [[ $v =~ ^[1-9][0-9]*$ ]] || { echo "realtime: -t, -w and -n take positive whole numbers" >&2; exit 2; }
done
[[ -f $module ]] || { echo "realtime: no module $module" >&2; exit 2; }
for tool in pulseaudio pactl parec tmux python3; do
  command -v "$tool" >/dev/null || { echo "realtime: $tool is missing (scripts/install-deps installs it)" >&2; exit 2; }
done
qm=${QUAVMILL:-$top/build/release/src/quavmill}
if [[ -z ${QUAVMILL:-} ]]; then
  (cd "$top" && cmake --preset release >/dev/null && cmake --build build/release -j"$(nproc)" --target quavmill make_module >/dev/null)
fi
[[ -x $qm ]] || { echo "realtime: no program at $qm" >&2; exit 2; }
qm=$(realpath "$qm")

work=$(mktemp -d)
source "$(cd "$(dirname "$0")" && pwd)/../scripts/null-sink.bash"
keep=
cleanup() {
  tmux -S "$work/tmux.sock" kill-server 2>/dev/null || true
  [[ -n $keep ]] && kill "$keep" 2>/dev/null
  pulseaudio --kill 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
start_null_sink "$work"
keep=$KEEP
# The timing fixture: one pattern, a burst of square wave (non-looping, about
# 60 ms) at rows 00, 10, 20 and 30, a jump back to the start at row 3F.
source "$top/scripts/module.bash"
QUAVMILL=$qm make_module "$work/TIMING.MOD" <<'EOF' || exit 2
name Timing
order 0
sample 1 500 64 0 1 square:8:96@992 burst
cell 0 0-63/16 0 1 214 0 0
cell 0 63 1 0 0 0xB 0
EOF

python3 - "$work" "$qm" "$module" "$seconds" "$warmup" "$notes" "$limit" <<'PY'
import os, re, signal, struct, subprocess, sys, time

work, qm, module = sys.argv[1:4]
seconds, warmup, notes = map(int, sys.argv[4:7])
limit = float(sys.argv[7])
rate = 48000
sock = os.path.join(work, "tmux.sock")
hz = os.sysconf("SC_CLK_TCK")

# The recorder: reads parec's raw output, stamps each chunk as it arrives.
recorder = os.path.join(work, "rec.py")
open(recorder, "w").write(r'''
import os, sys, time
out, stamps, n = open(sys.argv[1], "wb"), open(sys.argv[2], "w"), 0
while True:
    b = os.read(0, 1 << 16)
    t = time.monotonic()
    if not b: break
    out.write(b); n += len(b)
    stamps.write("%.6f %d\n" % (t, n // 2))
''')
# The launcher: stamps the start and its pid, then becomes the player.
launcher = os.path.join(work, "launch.py")
open(launcher, "w").write(r'''
import os, sys, time
open(sys.argv[1], "w").write("%.6f %d\n" % (time.monotonic(), os.getpid()))
os.execv(sys.argv[2], sys.argv[2:])
''')

def tmux(*args):
    return subprocess.run(["tmux", "-S", sock] + list(args), capture_output=True, text=True).stdout

class Recording:
    def __init__(self, name):
        self.raw, self.stamps = os.path.join(work, name + ".raw"), os.path.join(work, name + ".stamps")
        self.parec = subprocess.Popen(["parec", "--raw", "--latency-msec=10", "-d", "ci_sink.monitor",
                                       "--format=s16le", "--rate=%d" % rate, "--channels=1"],
                                      stdout=subprocess.PIPE)
        self.rec = subprocess.Popen([sys.executable, recorder, self.raw, self.stamps], stdin=self.parec.stdout)
        self.parec.stdout.close()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (os.path.exists(self.stamps) and os.path.getsize(self.stamps)):
            time.sleep(0.01)
    def stop(self):
        self.parec.send_signal(signal.SIGINT); self.parec.wait(); self.rec.wait()
        raw = open(self.raw, "rb").read()
        self.samples = struct.unpack("<%dh" % (len(raw) // 2), raw[:len(raw) // 2 * 2])
        d = [float(t) - int(n) / rate for t, n in (l.split() for l in open(self.stamps))]
        self.t0, self.spread = min(d), sorted(d)[len(d) * 9 // 10] - min(d)
    def time_of(self, i):
        return self.t0 + i / rate

def start_player(args, name, prog=None, env=()):
    stamp = os.path.join(work, name + ".start")
    cmd = " ".join("'%s'" % a for a in [sys.executable, launcher, stamp, prog or qm] + args)
    # A server still going away can swallow the new session: wait for it
    # to be gone, and start the session again if no pane comes up.
    for attempt in range(3):
        tmux("kill-server")
        gone = time.monotonic() + 5
        while time.monotonic() < gone and subprocess.run(["tmux", "-S", sock, "list-sessions"],
                                                          capture_output=True).returncode == 0:
            time.sleep(0.02)
        extra = []
        for e in env: extra += ["-e", e]
        tmux("-f", "/dev/null", "new-session", "-d", "-s", "ui", "-x", "80", "-y", "50",
             "-e", "COLORTERM=truecolor", "-e", "SDL_AUDIODRIVER=pulseaudio",
             "-e", "QUAVERMILL_OUTPUT=device", *extra, cmd + " 2>" + os.path.join(work, name + ".err") + "; sleep 600")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (os.path.exists(stamp) and os.path.getsize(stamp)):
            time.sleep(0.005)
        if os.path.exists(stamp) and os.path.getsize(stamp): break
    t, pid = open(stamp).read().split()
    return float(t), int(pid)

def stop_player(pid):
    tmux("send-keys", "-t", "ui", "Escape")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and os.path.exists("/proc/%d" % pid):
        try:
            if open("/proc/%d/stat" % pid).read().split(") ")[1].split()[0] == "Z": break
        except OSError: break
        time.sleep(0.02)

def cpu(pid, task=None):
    # Time on a CPU in nanoseconds, summed over the threads (schedstat), so
    # that a figure of a few tenths of a percent is not a handful of ticks;
    # utime+stime from stat where schedstat is missing.
    tasks = [task] if task is not None else [int(t) for t in os.listdir("/proc/%d/task" % pid)]
    total = 0.0
    for t in tasks:
        try:
            total += int(open("/proc/%d/task/%d/schedstat" % (pid, t)).read().split()[0]) / 1e9
        except (OSError, ValueError, IndexError):
            try:
                f = open("/proc/%d/task/%d/stat" % (pid, t)).read().rsplit(")", 1)[1].split()
                total += (int(f[11]) + int(f[12])) / hz   # utime, stime (fields 14 and 15)
            except OSError:
                pass
    return total

def audio_threads(pid):  # the audio thread: libpulse's (QuavAudio) or SDL's (SDLAudioP2 and the like)
    tasks = []
    for t in os.listdir("/proc/%d/task" % pid):
        if open("/proc/%d/task/%s/comm" % (pid, t)).read().startswith(("SDLAudio", "QuavAudio")): tasks.append(int(t))
    return tasks

def wakeups(pid):  # voluntary and involuntary context switches over every thread
    n = 0
    for t in os.listdir("/proc/%d/task" % pid):
        try:
            for line in open("/proc/%d/task/%s/status" % (pid, t)):
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")): n += int(line.split()[1])
        except OSError:
            pass
    return n

pulse_pid = int(open(os.path.join(os.environ["XDG_RUNTIME_DIR"], "pulse", "pid")).read().split()[0])

def audio_cpu(pid, tasks):
    return sum(cpu(pid, t) for t in tasks)

def first_sound(recording, start):
    for i, v in enumerate(recording.samples):
        if abs(v) > 327 and recording.time_of(i) > start:
            return recording.time_of(i) - start
    return None

def cpu_run(args, name, prog=None, env=()):
    r = Recording(name)
    start, pid = start_player(args + [module], name, prog, env)
    server = int(tmux("display", "-p", "#{pid}").strip())
    time.sleep(warmup)
    tasks = audio_threads(pid)
    threads = len(os.listdir("/proc/%d/task" % pid))
    c0, a0, s0, p0, k0, w0 = cpu(pid), audio_cpu(pid, tasks), cpu(server), cpu(pulse_pid), wakeups(pid), time.monotonic()
    time.sleep(seconds)
    c1, a1, s1, p1, k1, w1 = cpu(pid), audio_cpu(pid, tasks), cpu(server), cpu(pulse_pid), wakeups(pid), time.monotonic()
    if prog: os.kill(pid, signal.SIGTERM)  # a peer: only its CPU is wanted
    stop_player(pid)
    r.stop()
    err = open(os.path.join(work, name + ".err")).read().strip()
    if err: print("%s: stderr: %s" % (name, err), file=sys.stderr)
    return (100 * (c1 - c0) / (w1 - w0), 100 * (s1 - s0) / (w1 - w0), first_sound(r, start), r.spread,
            100 * (a1 - a0) / (w1 - w0), 100 * (p1 - p0) / (w1 - w0), (k1 - k0) / (w1 - w0), threads)

fixture = os.path.join(work, "TIMING.MOD")  # written above

def lag_run():
    r = Recording("lag")
    start, pid = start_player([fixture], "lag")
    seen, last, prev_end = [], None, None
    deadline = time.monotonic() + 15 + notes * 1.92 + 1.5
    while time.monotonic() < deadline and len(seen) < notes:
        a = time.monotonic()
        m = re.search(r"Row - ([0-9A-F]{2})/3F", tmux("capture-pane", "-p", "-t", "ui"))
        b = time.monotonic()
        row = m.group(1) if m else None
        if row != last and row in ("00", "10", "20", "30") and prev_end is not None:
            seen.append(((prev_end + b) / 2, b - prev_end))
        last, prev_end = row, a
    stop_player(pid)
    r.stop()
    # Onsets: the first loud sample after at least half a second of quiet.
    onsets, quiet_since = [], 0
    for i, v in enumerate(r.samples):
        if abs(v) > 1000:
            if i - quiet_since > rate // 2: onsets.append(r.time_of(i))
            quiet_since = i
    lags = []
    for t, _ in seen:
        near = min(onsets, key=lambda o: abs(o - t), default=None)
        if near is not None and abs(t - near) < 0.9: lags.append(t - near)
    poll = sorted(w for _, w in seen)
    return lags, (poll[len(poll) // 2] if poll else 0), first_sound(r, start), r.spread

screen = cpu_run([], "screen")
quiet = cpu_run(["/NOSCREEN"], "noscreen")
# The window: on an Xvfb display of its own, when Xvfb is there.
window = None
import shutil
if shutil.which("Xvfb"):
    rfd, wfd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(wfd,), stderr=subprocess.DEVNULL)
    os.close(wfd)
    display = os.read(rfd, 64).decode().strip()
    os.close(rfd)
    if display:
        # tmux copies DISPLAY from its client's environment over the
        # session's (update-environment): the client gets it too.
        os.environ["DISPLAY"] = ":" + display
        window = cpu_run([], "window", env=("QUAVERMILL_SCREEN=window", "DISPLAY=:" + display))
        del os.environ["DISPLAY"]
    xvfb.terminate(); xvfb.wait()
else:
    print("Xvfb: not installed, the window not measured", file=sys.stderr)
# The peers through the same server, looping the song, with their terminal
# display and without (their quiet option).
peers = []
for peer, shown, silent in (("xmp", ["-d", "pulseaudio", "-l"], ["-d", "pulseaudio", "-l", "-q"]),
                            ("openmpt123", ["--driver", "pulseaudio", "--repeat", "-1"],
                             ["--driver", "pulseaudio", "--repeat", "-1", "-q"])):
    path = shutil.which(peer)
    if not path:
        print("%s: not installed (apt-get install %s), not measured" % (peer, peer), file=sys.stderr)
        continue
    peers.append((peer + " shown", cpu_run(shown, peer + "-shown", path)))
    peers.append((peer + " quiet", cpu_run(silent, peer + "-quiet", path)))
lags, poll, lag_first, lag_spread = lag_run()
tmux("kill-server")

def ms(v): return "-" if v is None else "%.0f ms" % (1000 * v)
print("Quavermill in real time: PulseAudio null sink 48000 Hz, tmux pane 80x50 (window: Xvfb)")
print("CPU over %d s after %d s of play, %s" % (seconds, warmup, os.path.basename(module)))
print()
runs = [("screen on", screen), ("/NOSCREEN", quiet)] + ([("window", window)] if window else []) + peers
print("%-16s %8s %8s %8s %8s %8s %8s %7s %6s" % ("run", "player", "audio", "server", "sum", "tmux", "wakes/s", "threads", "first"))
for name, run in runs:
    print("%-16s %7.2f%% %8s %7.2f%% %7.2f%% %7.2f%% %8.0f %7d %6s" % (name, run[0], "%.2f%%" % run[4] if run[4] else "-",
          run[5], run[0] + run[5], run[1], run[6], run[7], ms(run[2])))
print("%-16s %s" % ("timing fixture", "first sound " + ms(lag_first)))
print("(player: every thread of the player; audio: its audio thread, part of player; server: the PulseAudio daemon;")
print(" sum: player + server; tmux: the terminal's cost of drawing; wakes/s: the player's context switches a second;")
print(" peers: xmp -d pulseaudio -l, openmpt123 --driver pulseaudio --repeat -1, quiet = their -q)")
print()
# The goals, beside the figures of this run.
peer = dict(peers)
def goal(name, value, target, met):
    print("  %-44s %8s   goal %-22s %s" % (name, value, target, "met" if met else "NOT MET"))
print("goals:")
goal("player CPU, /NOSCREEN", "%.2f%%" % quiet[0], "<= 0.25%", quiet[0] <= 0.25)
goal("player CPU, screen in tmux", "%.2f%%" % screen[0], "<= 0.40%", screen[0] <= 0.40)
if window: goal("player CPU, screen in a window", "%.2f%%" % window[0], "<= 0.40%", window[0] <= 0.40)
for mine, theirs, label in ((quiet, "xmp quiet", "/NOSCREEN"), (screen, "xmp shown", "screen")):
    if theirs in peer:
        x = peer[theirs]
        goal("player + server, %s (xmp: %.2f%%)" % (label, x[0] + x[5]), "%.2f%%" % (mine[0] + mine[5]),
             "< %s's %.2f%%" % (theirs, x[0] + x[5]), mine[0] + mine[5] < x[0] + x[5])
print()
if lags:
    lags.sort()
    print("screen against sound, %d notes: mean %+.0f ms, median %+.0f ms, range %+.0f .. %+.0f ms"
          % (len(lags), 1000 * sum(lags) / len(lags), 1000 * lags[len(lags) // 2], 1000 * lags[0], 1000 * lags[-1]))
    print("  (positive: the row shows after its note sounds; capture-pane poll %.1f ms)" % (1000 * poll))
else:
    print("screen against sound: no note matched (screen or recording missing)")
print("clock alignment: chunk arrival spread %.1f ms (90th percentile)" % (1000 * max(screen[3], quiet[3], lag_spread)))
sys.stdout.flush()
bad = [name for name, v in (("screen on", screen[0]), ("/NOSCREEN", quiet[0])) if v >= limit]
if bad:
    print("CPU at or above %.1f%% of one core: %s" % (limit, ", ".join(bad)), file=sys.stderr)
    sys.exit(1)
PY
