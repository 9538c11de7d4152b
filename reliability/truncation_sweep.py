#!/usr/bin/env python3
"""Truncation sweep: a module cut at every length from 0 to its full size
(every byte up to DENSE, then every STRIDE bytes, and the full size) is
given to the program. Each cut must end as the loader's rules say: loaded
and played (status 0; a scripted Esc ends each play early), or refused with
"Module Corrupted In: PATTERN BLOCKS", the line that names the file, and
status 1; never a crash, a sanitizer report or anything else on stderr. Run it with the sanitizer build.

usage: truncation_sweep.py QUAVMILL MODULE [--dense N] [--stride S] [--jobs J]
  defaults: --dense 2000 --stride 97 --jobs (the CPUs)
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

CORRUPT = b"Module Corrupted In: PATTERN BLOCKS\r\n"
SIGNATURES = (b"M.K.", b"FLT4", b"FLT8")


def expected_loads(data: bytes) -> bool:
    """The loader's reading of a file, position by position: whether every
    pattern block the order list names is there in full (the one failure a
    short file can give; everything else reads as zeros past the end)."""
    size = len(data)
    pos = 0

    def read(n):
        nonlocal pos
        chunk = data[pos:pos + n] if pos < size else b""
        pos = min(pos + n, size) if pos < size else pos
        return chunk.ljust(n, b"\0")

    thirty_one = data[1080:1084] in SIGNATURES
    pos = 20
    if thirty_one:
        records = read(31 * 30)
    else:
        records = read(15 * 30)
        saved = pos
        records += read(16 * 30)
        looks = True
        for s in range(15, 31):
            r = records[30 * s:30 * s + 30]
            length = int.from_bytes(r[22:24], "big")
            loop_end = (int.from_bytes(r[26:28], "big") + int.from_bytes(r[28:30], "big")) & 0xFFFF
            if loop_end > length or r[25] > 64:
                looks = False
        if looks:
            thirty_one = True
        else:
            pos = saved
    info = read(130)
    if thirty_one:
        pos += 4  # a seek: may go past the end
    highest = max(info[2:130])
    return pos + (highest + 1) * 1024 <= size


def run(prog, path, samples):
    env = dict(os.environ, QUAVERMILL_OUTPUT="null", QUAVERMILL_KEYS="%d:Esc" % samples,
               ASAN_OPTIONS="detect_leaks=0:abort_on_error=0", UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1")
    # stdout is a pipe, not a terminal: the screen is on but nothing is
    # presented, so the loader's message still comes out.
    p = subprocess.run([prog, path], env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return p.returncode, p.stderr


def main():
    ap = argparse.ArgumentParser(usage=__doc__.split("usage: ")[1].split("\n")[0])
    ap.add_argument("prog")
    ap.add_argument("module")
    ap.add_argument("--dense", type=int, default=2000)
    ap.add_argument("--stride", type=int, default=97)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    ap.add_argument("--samples", type=int, default=20000, help="card samples before the scripted Esc")
    a = ap.parse_args()
    data = open(a.module, "rb").read()
    lengths = sorted(set(list(range(0, min(a.dense, len(data)) + 1)) +
                         list(range(a.dense, len(data), a.stride)) + [len(data)]))
    work = tempfile.mkdtemp()
    failures = []
    counts = {"loaded": 0, "refused": 0}

    def one(n):
        path = os.path.join(work, "CUT%07d.MOD" % n)
        with open(path, "wb") as f:
            f.write(data[:n])
        status, err = run(a.prog, path, a.samples)
        os.unlink(path)
        loads = expected_loads(data[:n])
        # The refusal names the file; a cut with a module's signature is a
        # module cut short, one without may be anything.
        why = b"cut short (the file ends inside its patterns)" if data[1080:1084] in SIGNATURES and n >= 1084 \
            else b"not a 4-channel module"
        want = (0, b"") if loads else (1, CORRUPT + b"quavmill: " + path.encode() + b": " + why + b"\n")
        return n, loads, status, err, want

    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for n, loads, status, err, want in pool.map(one, lengths):
            if (status, err) != want:
                failures.append((n, status, err[:400]))
            else:
                counts["loaded" if loads else "refused"] += 1
    os.rmdir(work)
    print("%s: %d bytes, %d cuts: %d loaded and played, %d refused as corrupt, %d wrong"
          % (os.path.basename(a.module), len(data), len(lengths), counts["loaded"], counts["refused"], len(failures)))
    for n, status, err in failures[:20]:
        print("  cut at %d: status %d, stderr %r" % (n, status, err))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
