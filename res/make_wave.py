#!/usr/bin/env python3
"""Writes the reminder chime res/sound/remind.wav: RIFF, PCM, mono, 8 bit,
11025 samples per second, exactly 4825 bytes (a 44-byte header and 4781
samples, about 0.43 s).

The chime is two soft bell strikes a fifth apart (A5, then E6), each a sine
with a quieter octave and twelfth partial, a 4 ms attack and an exponential
decay, faded to silence at the end. Standard library only; the output is
byte-for-byte reproducible.

usage: make_wave.py [output path]
"""
import math
import struct
import sys
from pathlib import Path

RATE = 11025
FILE_SIZE = 4825
HEADER_SIZE = 44
SAMPLES = FILE_SIZE - HEADER_SIZE

# (start in seconds, fundamental in Hz, loudness)
STRIKES = [(0.000, 880.0, 0.55), (0.105, 1318.5, 0.45)]
PARTIALS = [(1.0, 1.0), (2.0, 0.28), (3.0, 0.08)]  # (ratio, relative level)
ATTACK = 0.004
DECAY = 9.0        # per second
END_FADE = 0.06    # seconds of fade-out before the last sample


def bell(t, freq, level):
    if t < 0:
        return 0.0
    envelope = level * math.exp(-DECAY * t) * min(1.0, t / ATTACK)
    # Higher partials die away faster, as on a real bell.
    return sum(rel * math.exp(-DECAY * (ratio - 1) * t) *
               math.sin(2 * math.pi * freq * ratio * t)
               for ratio, rel in PARTIALS) * envelope


def samples():
    fade_from = SAMPLES - int(END_FADE * RATE)
    for n in range(SAMPLES):
        t = n / RATE
        value = sum(bell(t - start, freq, level) for start, freq, level in STRIKES)
        if n >= fade_from:
            value *= (SAMPLES - 1 - n) / (SAMPLES - 1 - fade_from)
        yield max(0, min(255, round(128 + 127 * value)))


def wave_bytes():
    data = bytes(samples())
    header = b"RIFF" + struct.pack("<I", FILE_SIZE - 8) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE, 1, 8)
    header += b"data" + struct.pack("<I", len(data))
    out = header + data
    assert len(header) == HEADER_SIZE and len(out) == FILE_SIZE
    return out


def main():
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else \
        Path(__file__).resolve().parent / "sound" / "remind.wav"
    target.write_bytes(wave_bytes())
    print(f"wrote {target} ({FILE_SIZE} bytes)")


if __name__ == "__main__":
    main()
