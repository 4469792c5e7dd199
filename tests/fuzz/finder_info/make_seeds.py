#!/usr/bin/env python3
# Writes the seeds of finder_info: AppleDouble companions as this system and
# others write them. Run from the repository root.
import struct

here = "tests/fuzz/finder_info/seeds"


def companion(entries, count=None):
    head = struct.pack(">II16sH", 0x00051607, 0x00020000, b"Mac OS X        ",
                       len(entries) if count is None else count)
    at = len(head) + 12 * len(entries)
    table, body = b"", b""
    for eid, data in entries:
        table += struct.pack(">III", eid, at + len(body), len(data))
        body += data
    return head + table + body


info = b"APPLSKRV" + bytes(range(24))
fork = b"\x00\x00\x01\x00" + bytes(300)
seeds = {
    "info_only": companion([(9, info)]),
    "info_and_fork": companion([(9, info), (2, fork)]),
    "fork_only": companion([(2, fork)]),
    "short_info": companion([(9, b"TEXT")]),
    "cut_table": companion([(9, info), (2, fork)], count=40)[:120],
}
for name, data in seeds.items():
    open(f"{here}/{name}", "wb").write(data)
