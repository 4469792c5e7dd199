#!/usr/bin/env python3
"""The good mark of a Deep Scan over KT media of real samples (JPEG baseline,
progressive, with restart markers and with an Exif thumbnail; PNG; GIF; MP3
with an ID3v1 tag; WAV; SQLite; HTML), 30% of them split in 2-8 pieces among
random bytes or zeros: skscan --deep recovers everything (damaged files kept
so that they are counted) and its manifest is held against the builder's.

  bench/content_checks_media.py [--skscan build/release/bench/skscan]
                                [--keep build/release/bench] [--per-format 45]
                                [--runs 1]

Prints per format: whole samples that come back good and intact, good but
wrong (must be 0), damaged, unmarked (and of those, intact), missing; the
same for the fragmented ones; and the scan's rate of each run. The image is
made once and kept.
"""
import argparse
import collections
import hashlib
import json
import os
import random
import re
import sqlite3
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILDER = os.path.join(ROOT, "tests", "fixtures", "medium", "build_medium.py")
FORMATS = ("jpg", "png", "gif", "mp3", "wav", "sqlite", "html")


def run(argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_samples(d, per_format):
    out = []
    for v in range(per_format):
        w, h = 240 + 37 * (v % 9), 180 + 29 * (v % 7)
        src = os.path.join(d, "src%d.ppm" % v)
        run(["convert", "-seed", str(v + 11), "-size", "%dx%d" % (w, h), "plasma:fractal",
             "-depth", "8", src])
        jpg = os.path.join(d, "img%d.jpg" % v)
        kind = v % 4
        if kind == 0:
            run(["convert", src, "-quality", str(70 + v % 25), jpg])
        elif kind == 1:
            run(["convert", src, "-interlace", "JPEG", jpg])
        elif kind == 2:
            with open(jpg, "wb") as f:
                subprocess.run(["cjpeg", "-restart", "1", src], check=True, stdout=f)
        else:
            base = os.path.join(d, "base%d.jpg" % v)
            thumb = os.path.join(d, "thumb%d.jpg" % v)
            run(["convert", src, "-quality", "85", base])
            run(["convert", src, "-resize", "160x120", thumb])
            run(["exiftool", "-q", "-ThumbnailImage<=" + thumb, "-o", jpg, base])
        out.append(jpg)
        for ext in ("png", "gif"):
            name = os.path.join(d, "img%d.%s" % (v, ext))
            run(["convert", src, name])
            out.append(name)
        # Music-like audio: plucked notes over a quiet noise bed.
        wav = os.path.join(d, "rec%d.wav" % v)
        notes = ["pluck", "%d" % (110 + 20 * (v % 12)), "pluck", "%d" % (220 + 13 * (v % 9))]
        run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", str(3 + v % 8)] +
            notes + ["pinknoise", "vol", "0.5"])
        out.append(wav)
        mp3 = os.path.join(d, "song%d.mp3" % v)
        run(["lame", "--quiet", "-b", str(64 + 32 * (v % 3)), "--id3v1-only", "--tt",
             "Song %d" % v, wav, mp3])
        out.append(mp3)
        db = os.path.join(d, "base%d.sqlite" % v)
        con = sqlite3.connect(db)
        con.execute("create table t (k integer primary key, v text)")
        con.executemany("insert into t values (?, ?)",
                        [(i, "row %d of %d" % (i, v)) for i in range(500 * (1 + v % 6))])
        con.commit()
        con.close()
        out.append(db)
        html = os.path.join(d, "page%d.html" % v)
        with open(html, "w") as f:
            f.write("<!DOCTYPE html>\n<html><head><title>Page %d</title></head><body>\n" % v)
            for i in range(150 * (1 + v % 5)):
                f.write("<p>Paragraph %d of page %d.</p>\n" % (i, v))
            f.write("</body></html>\n")
        out.append(html)
    return out


def make_image(image, built, per_format):
    rnd = random.Random(119)
    with tempfile.TemporaryDirectory() as d:
        files = make_samples(d, per_format)
        rnd.shuffle(files)
        samples = []
        for i, f in enumerate(files):
            s = {"name": "%03d_%s" % (i, os.path.basename(f)), "file": os.path.basename(f)}
            size = os.path.getsize(f)
            n = rnd.randint(2, 8)
            if rnd.random() < 0.3 and size >= 512 * n * 2:
                cuts = sorted(rnd.sample(range(1, size // 512), n - 1))
                pieces, at = [], 0
                for c in cuts:
                    fill = rnd.choice(["image", "image", "zeros"])
                    pieces.append({"length": c * 512 - at, "gap": 512 * rnd.randint(1, 64),
                                   "gap_fill": fill})
                    at = c * 512
                pieces.append({})
                s["pieces"] = pieces
            samples.append(s)
        total = sum(os.path.getsize(f) for f in files)
        size = (total * 2 + (64 << 20)) // (1 << 20) * (1 << 20)
        desc = {"image": {"size": size, "fill": "random", "seed": 119}, "samples": samples}
        with open(os.path.join(d, "desc.json"), "w") as f:
            json.dump(desc, f)
        subprocess.run([sys.executable, BUILDER, os.path.join(d, "desc.json"), image,
                        "--manifest", built, "--base", d], check=True)


def fmt_of(name):
    ext = name.rsplit(".", 1)[-1]
    return ext if ext in FORMATS else None


def tally(built, recovered):
    by_start = {}
    for r in recovered["files"]:
        by_start.setdefault(r["start"], []).append(r)
    table = collections.defaultdict(collections.Counter)
    wrong = []
    for s in built["samples"]:
        f = fmt_of(s["name"])
        if not f:
            continue
        whole = "whole" if not s["fragmented"] else "split"
        got = by_start.get(s["pieces"][0]["offset"], [])
        key = (f, whole)
        table[key]["samples"] += 1
        if not got:
            table[key]["missing"] += 1
            continue
        r = got[0]
        good = r["end_found"] and not r["bad"]
        if good and r["sha256"] == s["sha256"]:
            table[key]["good-intact"] += 1
        elif good:
            table[key]["good-but-wrong"] += 1
            wrong.append((s["name"], r["path"]))
        elif r["bad"]:
            table[key]["damaged"] += 1
        else:
            table[key]["unmarked"] += 1
            if r["sha256"] == s["sha256"]:
                table[key]["(intact)"] += 1
    return table, wrong


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--skscan", default=os.path.join(ROOT, "build", "release", "bench", "skscan"))
    ap.add_argument("--keep", default=os.path.join(ROOT, "build", "release", "bench"))
    ap.add_argument("--per-format", type=int, default=45)
    ap.add_argument("--runs", type=int, default=1)
    a = ap.parse_args()
    image = os.path.join(a.keep, "content_checks_%d.img" % a.per_format)
    built = image + ".json"
    if not os.path.exists(image) or not os.path.exists(built):
        make_image(image, built, a.per_format)
    with open(built) as f:
        manifest = json.load(f)
    rc = 0
    for run_no in range(a.runs):
        with tempfile.TemporaryDirectory(dir=a.keep) as tmp:
            out = os.path.join(tmp, "out")
            r = subprocess.run([a.skscan, "--deep", "--set",
                                "Scanning/Reconstructed Files/keep_bad_files=1", "--manifest",
                                built, "--out", out, image], capture_output=True, text=True)
            rate = re.search(r"scan status.*", r.stdout)
            print("run %d: %s" % (run_no + 1, rate.group(0) if rate else r.stdout.strip()))
            if r.returncode != 0:
                print(r.stderr, end="")
                return 1
            if run_no > 0:
                continue
            with open(os.path.join(out, "recovered.json")) as f:
                recovered = json.load(f)
            table, wrong = tally(manifest, recovered)
            cols = ("samples", "good-intact", "good-but-wrong", "damaged", "unmarked", "(intact)",
                    "missing")
            print("%-12s" % "format" + "".join("%15s" % c for c in cols))
            for key in sorted(table):
                print("%-12s" % ("%s %s" % key) + "".join("%15d" % table[key][c] for c in cols))
            for name, path in wrong:
                print("good but wrong: %s -> %s" % (name, path))
            if wrong:
                rc = 1
    return rc


if __name__ == "__main__":
    sys.exit(main())
