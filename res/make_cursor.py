#!/usr/bin/env python3
"""Writes the pointing-hand cursor res/cursors/hand.png: 32 x 32, monochrome
(black outline, white fill, the rest transparent), hot spot at the tip of the
index finger, (6,0). The picture is drawn pixel by pixel below, because a
monochrome cursor only looks crisp when every pixel is placed by hand.
Standard library only.

usage: make_cursor.py [output path]
"""
import struct
import sys
import zlib
from pathlib import Path

SIZE = 32
HOT_SPOT = (6, 0)
# X black, o white, anything else transparent.
HAND = """
.....XX.........
....XooX........
....XooX........
....XooX........
....XooX........
....XooXXX......
....XooXooXXX...
....XooXooXooXX.
....XooXooXooXoX
XXX.XooXooXooXooX
XooXXoooooooooooX
XoooXoooooooooooX
.XooXoooooooooooX
..XoooooooooooooX
..XoooooooooooooX
...XooooooooooooX
...XoooooooooooX
....XooooooooooX
....XooooooooooX
.....XooooooooX
.....XooooooooX
.....XXXXXXXXXX
""".strip().splitlines()

COLOURS = {"X": (0, 0, 0, 255), "o": (255, 255, 255, 255)}
CLEAR = (0, 0, 0, 0)


def pixels():
    assert HAND[HOT_SPOT[1]][HOT_SPOT[0]] == "X", "the hot spot must be on the tip"
    rows = []
    for y in range(SIZE):
        line = HAND[y] if y < len(HAND) else ""
        rows.append([COLOURS.get(line[x], CLEAR) if x < len(line) else CLEAR
                     for x in range(SIZE)])
    return rows


def png_bytes(rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else \
        Path(__file__).resolve().parent / "cursors" / "hand.png"
    target.write_bytes(png_bytes(pixels()))
    print(f"wrote {target}")


if __name__ == "__main__":
    main()
