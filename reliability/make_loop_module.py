#!/usr/bin/env python3
"""Writes a module that never ends: two patterns of notes on four channels
over three looped samples, the last row of the last pattern jumping back to
position 0 (B00).

usage: make_loop_module.py [--steady] OUT.MOD
  --steady: no volume slide; a tick is not a whole fraction of a row, so with
  the slide the output repeats only after 89 passes (about 22 minutes),
  without it after every pass (15 s)
"""
import math
import struct
import sys

args = sys.argv[1:]
steady = "--steady" in args
args = [a for a in args if a != "--steady"]
if len(args) != 1:
    sys.exit(__doc__.strip().split("\n\n", 1)[1])

out = bytearray(b"LOOP FOREVER".ljust(20, b"\0"))
lengths = [256, 512, 128]
for i in range(31):
    if i < len(lengths):
        words = lengths[i] // 2
        out += (b"wave%d" % i).ljust(22, b"\0") + struct.pack(">HBBHH", words, 0, 48, 0, words)
    else:
        out += b"\0" * 22 + struct.pack(">HBBHH", 0, 0, 0, 0, 1)
out += bytes([2, 127]) + bytes([0, 1] + [0] * 126) + b"M.K."
periods = [428, 381, 339, 320, 285, 254, 226, 214]
for p in range(2):
    for row in range(64):
        for ch in range(4):
            sample = period = effect = param = 0
            if (row + ch) % 4 == 0:
                sample = 1 + (row // 4 + ch) % 3
                period = periods[(row // 4 + ch * 3 + p) % len(periods)]
            if row % 8 == 2 and ch == 1 and not steady:
                effect, param = 0xA, 0x02  # volume slide down
            if p == 1 and row == 63 and ch == 0:
                effect, param = 0xB, 0x00  # back to the start, for ever
            out += bytes([(sample & 0xF0) | (period >> 8), period & 0xFF,
                          ((sample & 0xF) << 4) | effect, param])
# Sample data: a sine, a saw, a square (signed 8-bit).
out += bytes((int(100 * math.sin(2 * math.pi * i / 256)) & 0xFF) for i in range(256))
out += bytes(((i % 64) * 4 - 128) & 0xFF for i in range(512))
out += bytes((90 if i % 32 < 16 else -90) & 0xFF for i in range(128))
open(args[0], "wb").write(out)
