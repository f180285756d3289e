"""The number of distinct colours of a PNG file (8 bits a sample, not
interlaced: what Chromium's screenshots are), read with the standard library
alone, so that the browser suite tells a readable page from a blank one
without an imaging package."""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Bytes a pixel by colour type: grey, RGB, (palette), grey+alpha, RGBA.
PIXEL_BYTES = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunks(data):
    pos = len(SIGNATURE)
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(kind, line, prev, bpp):
    """One scan line without its filter (the PNG specification's five)."""
    if kind == 0:
        return line
    if kind == 2:
        return bytearray((x + b) & 255 for x, b in zip(line, prev))
    out = bytearray(line)
    for i in range(len(out)):
        a = out[i - bpp] if i >= bpp else 0
        if kind == 1:
            out[i] = (out[i] + a) & 255
        elif kind == 3:
            out[i] = (out[i] + ((a + prev[i]) >> 1)) & 255
        elif kind == 4:
            c = prev[i - bpp] if i >= bpp else 0
            out[i] = (out[i] + paeth(a, prev[i], c)) & 255
        else:
            raise ValueError(f"unknown PNG filter {kind}")
    return out


def png_colours(path, enough):
    """Distinct colours of the image at path, counted up to `enough` (the
    reading stops there)."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(SIGNATURE):
        raise ValueError(f"{path} is not a PNG file")
    header = None
    packed = bytearray()
    for kind, body in chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            packed += body
    if header is None:
        raise ValueError(f"{path} has no IHDR")
    width, height, depth, colour_type, _, _, interlace = header
    if depth != 8 or interlace != 0 or colour_type not in PIXEL_BYTES:
        raise ValueError(f"{path}: depth {depth}, colour type {colour_type}, interlace {interlace} not read here")
    bpp = PIXEL_BYTES[colour_type]
    stride = width * bpp
    raw = zlib.decompress(bytes(packed))
    seen = set()
    prev = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        line = unfilter(raw[start], raw[start + 1:start + 1 + stride], prev, bpp)
        seen.update(bytes(line[x:x + bpp]) for x in range(0, stride, bpp))
        if len(seen) >= enough:
            break
        prev = line
    return len(seen)
