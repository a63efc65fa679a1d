"""Writes a W x H RGB PNG in which every pixel differs: R = x & 255, G = y & 255,
B = x >> 8 | (y >> 8) << 4 (unique up to 4096 x 4096). Usage: make_pattern.py W H OUT."""
import struct
import sys
import zlib

w, h, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
reds = bytes(x & 255 for x in range(w))
blues_low = [x >> 8 for x in range(w)]
rows = []
for y in range(h):
    row = bytearray(w * 3)
    row[0::3] = reds
    row[1::3] = bytes([y & 255]) * w
    high = (y >> 8) << 4
    row[2::3] = bytes(b | high for b in blues_low)
    rows.append(b"\x00" + bytes(row))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


with open(out, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n")
    f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
    f.write(chunk(b"IDAT", zlib.compress(b"".join(rows), 6)))
    f.write(chunk(b"IEND", b""))
