#!/usr/bin/env python3
"""Counts the lit pixels of a PNG capture: those with some colour channel above 8 of 255
(the sprite benchmark's background is black, its sprites have no dark pixels).
The PNG may sit inside a larger file (the sprite benchmark stores it with the script
engine's serialisation around it): the first PNG signature starts it.
Usage: bench/lit_pixels.py FILE  -> prints "<lit> <width> <height>"
Only 8-bit RGB and RGBA images without interlace are read."""
import struct
import sys
import zlib


def chunks(data, at):
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        yield kind, data[at + 8:at + 8 + length]
        if kind == b"IEND":
            return
        at += 12 + length


def unfilter(raw, width, height, channels):
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    at = 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(line)
        previous = line
    return rows


def main(path):
    data = open(path, "rb").read()
    start = data.find(b"\x89PNG\r\n\x1a\n")
    if start < 0:
        sys.exit(f"{path}: no PNG image in the file")
    header, idat = None, b""
    for kind, body in chunks(data, start + 8):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        sys.exit(f"{path}: only 8-bit RGB or RGBA images without interlace are read")
    channels = 4 if colour == 6 else 3
    lit = 0
    for line in unfilter(zlib.decompress(idat), width, height, channels):
        for x in range(0, len(line), channels):
            if max(line[x], line[x + 1], line[x + 2]) > 8:
                lit += 1
    print(lit, width, height)


if __name__ == "__main__":
    main(sys.argv[1])
