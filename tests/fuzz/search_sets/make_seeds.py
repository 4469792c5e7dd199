#!/usr/bin/env python3
"""Writes the seeds of the search_sets target into seeds/."""
import gzip
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")


def record(keyref, name, parent):
    node = struct.pack("<qqqqqiIiIqqII", keyref, 0x0100000000000002, -1, 20, 2, 1, 0, 0, 0, -1, -1, 0, 0)
    node += struct.pack("<IIIIIIiIq", 1000, 900, 0, 0, 0, 0, 0, 0, 10)
    node += name.encode().ljust(256, b"\0") + struct.pack("<ii", 1, 0)
    assert len(node) == 384
    return node + parent.encode().ljust(256, b"\0")


def seed(name, mode, first, rest=b""):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(bytes([mode]) + struct.pack("<H", len(first)) + first + rest)


def main():
    os.makedirs(HERE, exist_ok=True)
    one = gzip.compress(record(0x0100000000000010, "IMG_0001.JPG", "Photos"), mtime=0)
    two = gzip.compress(record(7, "b", "root") + record(3, "a", "root"), mtime=0)
    cut = gzip.compress(record(5, "c", "root")[:600], mtime=0)
    seed("one_record", 0, one)
    seed("two_records", 0, two)
    seed("cut_record", 0, cut)
    a = struct.pack("<4q", -4, 1, 2, 9)
    b = struct.pack("<3q", 1, 9, 12)
    seed("keyrefs_pair", 1, a, b)
    seed("keyrefs_odd", 1, a[:12], b)


if __name__ == "__main__":
    main()
