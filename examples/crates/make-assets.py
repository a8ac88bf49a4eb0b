#!/usr/bin/env python3
"""Draws the player sprite (player.png) and synthesises the pickup sound (pickup.wav).

Both files are committed; run this again only to change them:
    python3 examples/crates/make-assets.py
"""
import math
import os
import struct
import wave
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a); 8-bit RGBA, no filtering."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def player(x, y):
    # A blue round-cornered body with a dark outline and two white eyes in the upper half;
    # the lower half is plain blue (the window test probes it).
    cx, cy = x + 0.5 - 16, y + 0.5 - 16
    corner = max(abs(cx) - 10, 0) ** 2 + max(abs(cy) - 10, 0) ** 2
    if corner > 36:
        return (0, 0, 0, 0)
    if corner > 16 or abs(cx) > 15 or abs(cy) > 15:
        return (20, 40, 90, 255)
    for eye_x in (-6, 6):
        if (cx - eye_x) ** 2 + (cy + 6) ** 2 <= 9:
            return (255, 255, 255, 255)
    return (40, 110, 230, 255)


def write_pickup_sound(path, rate=22050, seconds=0.15):
    frames = bytearray()
    count = int(rate * seconds)
    phase = 0.0
    for i in range(count):
        t = i / count
        phase += 2 * math.pi * (880 + 660 * t) / rate  # a rising chirp
        sample = math.sin(phase) * (1 - t) ** 2 * 0.5
        frames += struct.pack("<h", int(sample * 32767))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(frames))


if __name__ == "__main__":
    write_png(os.path.join(HERE, "player.png"), 32, 32, player)
    write_pickup_sound(os.path.join(HERE, "pickup.wav"))
