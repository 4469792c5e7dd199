#!/usr/bin/env python3
"""Quick Scan speed on a large HFS+ volume: skscan --quick against fls -r on
the same image in the same run. The volume (200,000 files by default) is made
once by the test image builder and kept in the build tree.

  bench/hfs_quick_scan.py [--skscan build/release/bench/skscan]
                          [--files 200000] [--keep build/release/bench]
                          [--catalog-node-size BYTES]

The builder writes no B-tree map nodes, so a catalog of 4 KiB nodes holds at
most 30,720 nodes (some 350,000 files); larger volumes need larger nodes,
e.g. --files 2000000 --catalog-node-size 16384.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILDER = os.path.join(ROOT, "tests", "fixtures", "hfsplus", "build_image.py")


def make_volume(path, files, node_size=None):
    folders = max(1, files // 500)
    entries = [{"path": "d%04d" % i, "type": "folder"} for i in range(folders)]
    entries += [{"path": "d%04d/file %06d.txt" % (i % folders, i), "data": "f%d\n" % i}
                for i in range(files)]
    size_mb = max(64, files * 4096 * 2 // (1 << 20) + 64)
    desc = {"volume": {"name": "Bench", "size": "%dM" % size_mb, "block_size": 4096},
            "entries": entries}
    if node_size:
        desc["volume"]["node_sizes"] = {"catalog": node_size}
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(desc, f)
        name = f.name
    try:
        subprocess.run([sys.executable, BUILDER, name, path], check=True,
                       stdout=subprocess.DEVNULL)
    finally:
        os.unlink(name)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--skscan", default=os.path.join(ROOT, "build", "release", "bench", "skscan"))
    ap.add_argument("--files", type=int, default=200000)
    ap.add_argument("--keep", default=os.path.join(ROOT, "build", "release", "bench"))
    ap.add_argument("--catalog-node-size", type=int)
    a = ap.parse_args()
    suffix = "_n%d" % a.catalog_node_size if a.catalog_node_size else ""
    image = os.path.join(a.keep, "hfs_bench_%d%s.img" % (a.files, suffix))
    if not os.path.exists(image):
        t = time.time()
        make_volume(image, a.files, a.catalog_node_size)
        print("made %s in %.1f s" % (image, time.time() - t))
    with tempfile.TemporaryDirectory() as tmp:
        r = subprocess.run([a.skscan, "--quick", "--out", os.path.join(tmp, "out"), image],
                           capture_output=True, text=True)
        m = re.search(r"scan status (-?\d+), (\d+) keys, [\d.]+ MB in ([\d.]+) s", r.stdout)
        if r.returncode != 0 or not m or m.group(1) != "0":
            print(r.stdout + r.stderr)
            return 1
        ours = float(m.group(3))
    t = time.time()
    subprocess.run(["fls", "-r", image], check=True, stdout=subprocess.DEVNULL)
    theirs = time.time() - t
    print("Quick Scan: %s keys in %.2f s; fls -r: %.2f s; ratio %.2f" %
          (m.group(2), ours, theirs, ours / theirs if theirs > 0 else 0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
