#!/usr/bin/env python3
"""Deep Scan speed on a 2 GiB image of real samples of the types the built-in
modules carve that a Debian tool writes (images, audio, movies, archives,
databases, property lists, mail, text), made by those tools and placed among
random bytes by the test medium builder: skscan --deep --vs-photorec on it
(the other carver and dd in the same run). The image is made once and kept.

  bench/deep_scan_image.py [--skscan build/release/bench/skscan]
                           [--keep build/release/bench] [--size 2G] [--runs 1]
                           [--compare RECOVERED.json]

Without --compare the run's recovery manifest is kept as
deep_bench_recovered.json beside the image (run it so on the plain build);
--compare FILE: the manifest (every recovered file's path, size, sha256,
start and flags) must equal that one byte for byte, else the run fails.
"""
import argparse
import json
import os
import plistlib
import sqlite3
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILDER = os.path.join(ROOT, "tests", "fixtures", "medium", "build_medium.py")
VARIANTS = 6


def run(argv, **kw):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def make_samples(d):
    """Every sample file, by name."""
    out = []
    for v in range(VARIANTS):
        w, h = 320 + 96 * v, 240 + 64 * v
        src = os.path.join(d, "src%d.ppm" % v)
        run(["convert", "-seed", str(v + 1), "-size", "%dx%d" % (w, h), "plasma:fractal", src])
        for ext, opts in (("jpg", ["-quality", "88"]), ("png", []), ("gif", []),
                          ("tif", ["-compress", "LZW"]), ("psd", ["-compress", "RLE"]),
                          ("pct", [])):
            name = os.path.join(d, "img%d.%s" % (v, ext))
            prefix = "PICT:" if ext == "pct" else ""
            run(["convert", src] + opts + [prefix + name])
            out.append(name)
        ico = os.path.join(d, "icon%d.ico" % v)
        run(["convert", src, "-resize", "64x64!", "-define", "icon:auto-resize=64,32,16", ico])
        out.append(ico)
        tone = os.path.join(d, "tone%d.wav" % v)
        run(["sox", "-n", "-r", "22050", "-c", "1", "-b", "16", tone, "synth", str(3 + v),
             "sine", str(300 + 50 * v)])
        out.append(tone)
        mp3 = os.path.join(d, "song%d.mp3" % v)
        run(["lame", "--quiet", "-b", "64", tone, mp3])
        out.append(mp3)
        ogg = os.path.join(d, "song%d.ogg" % v)
        run(["oggenc", "-Q", "-o", ogg, tone])
        out.append(ogg)
        for ext, fmt in (("mpg", ["-f", "mpeg", "-c:v", "mpeg1video"]),
                         ("mov", ["-f", "mov", "-c:v", "mpeg4"]),
                         ("mp4", ["-f", "mp4", "-c:v", "mpeg4"]),
                         ("avi", ["-f", "avi", "-c:v", "mpeg4"])):
            name = os.path.join(d, "clip%d.%s" % (v, ext))
            run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                 "testsrc=duration=%d:size=320x240:rate=25" % (2 + v), "-f", "lavfi", "-i",
                 "sine=frequency=%d:duration=%d" % (400 + 30 * v, 2 + v), "-shortest"] + fmt +
                [name])
            out.append(name)
        z = os.path.join(d, "pack%d.zip" % v)
        run(["zip", "-q", "-j", z, src, tone])
        out.append(z)
        db = os.path.join(d, "base%d.sqlite" % v)
        con = sqlite3.connect(db)
        con.execute("create table t (k integer primary key, v text)")
        con.executemany("insert into t values (?, ?)",
                        [(i, "row %d of variant %d" % (i, v)) for i in range(2000 * (v + 1))])
        con.commit()
        con.close()
        out.append(db)
        bpl = os.path.join(d, "prefs%d.plist" % v)
        with open(bpl, "wb") as f:
            plistlib.dump({"Variant": v, "Items": ["item %d" % i for i in range(50 * (v + 1))]},
                          f, fmt=plistlib.FMT_BINARY)
        out.append(bpl)
        eml = os.path.join(d, "mail%d.eml" % v)
        with open(eml, "w") as f:
            f.write("From: Someone <someone@example.org>\r\nTo: other@example.org\r\n"
                    "Subject: Variant %d\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
                    "Message-ID: <v%d@example.org>\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: text/plain; charset=us-ascii\r\n\r\n" % (v, v))
            for i in range(200 * (v + 1)):
                f.write("Line %d of the message body of variant %d.\r\n" % (i, v))
        out.append(eml)
        html = os.path.join(d, "page%d.html" % v)
        with open(html, "w") as f:
            f.write("<!DOCTYPE html>\n<html><head><title>Page %d</title></head><body>\n" % v)
            for i in range(300 * (v + 1)):
                f.write("<p>Paragraph %d of page %d.</p>\n" % (i, v))
            f.write("</body></html>\n")
        out.append(html)
    return out


def make_image(image, built, size):
    with tempfile.TemporaryDirectory() as d:
        files = make_samples(d)
        # Each sample twice, spread evenly over the image among random bytes.
        places = [f for f in files] * 2
        step = (size - (8 << 20)) // len(places) // 4096 * 4096
        samples = []
        for i, f in enumerate(places):
            samples.append({"name": "%03d_%s" % (i, os.path.basename(f)),
                            "file": os.path.basename(f), "offset": (1 << 20) + i * step})
        desc = {"image": {"size": size, "fill": "random", "seed": 70}, "samples": samples}
        with open(os.path.join(d, "desc.json"), "w") as f:
            json.dump(desc, f)
        subprocess.run([sys.executable, BUILDER, os.path.join(d, "desc.json"), image,
                        "--manifest", built, "--base", d], check=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--skscan", default=os.path.join(ROOT, "build", "release", "bench", "skscan"))
    ap.add_argument("--keep", default=os.path.join(ROOT, "build", "release", "bench"))
    ap.add_argument("--size", default=str(2 << 30))
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--compare")
    a = ap.parse_args()
    size = int(a.size[:-1]) << 30 if a.size.endswith("G") else int(a.size)
    image = os.path.join(a.keep, "deep_bench_%d.img" % size)
    built = image + ".json"
    if not os.path.exists(image) or not os.path.exists(built):
        make_image(image, built, size)
    rc = 0
    for _ in range(a.runs):
        with tempfile.TemporaryDirectory(dir=a.keep) as tmp:
            out = os.path.join(tmp, "out")
            r = subprocess.run([a.skscan, "--deep", "--vs-photorec", "--manifest", built,
                                "--out", out, image], capture_output=True, text=True)
            print(r.stdout, end="")
            if r.returncode != 0:
                print(r.stderr, end="")
                return 1
            if a.compare:
                with open(os.path.join(out, "recovered.json"), "rb") as f:
                    mine = f.read()
                with open(a.compare, "rb") as f:
                    theirs = f.read()
                if mine != theirs:
                    print("recovery manifest differs from %s" % a.compare)
                    rc = 1
                else:
                    print("recovery manifest equals %s" % a.compare)
            else:
                keep = os.path.join(a.keep, "deep_bench_recovered.json")
                with open(os.path.join(out, "recovered.json"), "rb") as f, open(keep, "wb") as g:
                    g.write(f.read())
                print("recovery manifest kept as %s" % keep)
    return rc


if __name__ == "__main__":
    sys.exit(main())
