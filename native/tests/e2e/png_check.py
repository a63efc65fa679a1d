"""Strict PNG checks for the editor test, with the standard library only.

  png_check.py whole FILE W H           exit 0 when FILE is one complete PNG (every chunk and CRC, IEND
                                        last, the image data inflates to the end) of W x H pixels
  png_check.py box OLD NEW X0 Y0 X1 Y1  exit 0 when NEW differs from OLD exactly where a 4-pixel-wide
                                        rectangle outline from (X0, Y0) to (X1, Y1) lies, allowing the
                                        sub-pixel offset a scaled page layout may add
"""
import struct
import sys
import zlib


def decode(path):
    """(width, height, rows of RGB triples); raises ValueError on any fault."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    pos, ihdr, idat, ended = 8, None, b"", False
    while pos < len(data):
        if pos + 8 > len(data):
            raise ValueError("chunk header cut off")
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = data[pos + 8 + length:pos + 12 + length]
        if len(body) != length or len(crc) != 4:
            raise ValueError(f"chunk {kind!r} cut off")
        if struct.unpack(">I", crc)[0] != zlib.crc32(kind + body) & 0xFFFFFFFF:
            raise ValueError(f"chunk {kind!r} has a wrong CRC")
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            ended = True
            pos += 12 + length
            break
        pos += 12 + length
    if not ended or pos != len(data):
        raise ValueError("no IEND at the end")
    w, h, depth, ctype, _, _, interlace = ihdr
    if depth != 8 or ctype not in (2, 6) or interlace:
        raise ValueError(f"unsupported PNG form: depth {depth}, colour type {ctype}, interlace {interlace}")
    bpp = 3 if ctype == 2 else 4
    d = zlib.decompressobj()
    raw = d.decompress(idat)
    if not d.eof or len(raw) != h * (1 + w * bpp):
        raise ValueError("image data incomplete")
    rows, prev, stride = [], bytearray(w * bpp), w * bpp
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            elif f != 0:
                raise ValueError(f"bad filter {f}")
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(w)])
        prev = line
    return w, h, rows


def whole(path, w, h):
    try:
        size = decode(path)[:2]
    except (ValueError, OSError, struct.error, zlib.error) as e:
        print(f"{path}: {e}")
        return 1
    if size != (w, h):
        print(f"{path}: {size[0]}x{size[1]}, expected {w}x{h}")
        return 1
    return 0


def box(old, new, x0, y0, x1, y1):
    wo, ho, a = decode(old)
    wn, hn, b = decode(new)
    if (wo, ho) != (wn, hn):
        print(f"size changed: {wo}x{ho} -> {wn}x{hn}")
        return 1
    changed = {(x, y) for y in range(ho) for x in range(wo) if a[y][x] != b[y][x]}
    # The 4-pixel line is centred on the drag's points, shifted right/down by less than a pixel at most.
    outer = lambda x, y: x0 - 2 <= x < x1 + 3 and y0 - 2 <= y < y1 + 3
    inner = lambda x, y: x0 + 3 <= x < x1 - 2 and y0 + 3 <= y < y1 - 2
    stray = sorted(p for p in changed if not outer(*p) or inner(*p))
    core = {(x, y) for x in range(x0 + 2, x1 - 1) for y in (y0 - 1, y0, y0 + 1, y1 - 1, y1, y1 + 1)}
    core |= {(x, y) for y in range(y0 + 2, y1 - 1) for x in (x0 - 1, x0, x0 + 1, x1 - 1, x1, x1 + 1)}
    missed = sorted(core - changed)
    print(f"{len(changed)} pixels changed; {len(stray)} outside the outline; {len(missed)} of the outline unchanged")
    if stray:
        print("first outside:", stray[:5])
    if missed:
        print("first unchanged:", missed[:5])
    return 1 if stray or missed or not changed else 0


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "whole":
        sys.exit(whole(args[0], int(args[1]), int(args[2])))
    if cmd == "box":
        sys.exit(box(args[0], args[1], *map(int, args[2:6])))
    sys.exit(f"unknown command {cmd}")
