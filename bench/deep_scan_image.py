#!/usr/bin/env python3
"""Deep Scan speed on an image of real samples of the types the built-in
modules carve that a Debian tool writes (images, audio, movies, archives,
databases, property lists, mail, text), made by those tools and placed among
random bytes by the test medium builder, beside PhotoRec and dd in the same
run. The image is made once and kept.

Both carvers are timed alike: the whole program from start to exit, each
writing what it recovers into --out (a file system other than the image's;
the engine recovers onto no file system of the medium), cold (the image's
pages dropped first, then --settle seconds waited) and warm (the image read
just before), alternately, each run's figures printed and then the medians
and ranges; skscan's time leaves out the hashing of its recovery manifest,
which it prints. dd bs=1M reads the image cold before and after the carvers'
cold runs; their mean is the medium's speed, of which both skscan's whole
time and its scan stage's own (the recovery after it reads pages the scan
left cached) are given.
PhotoRec searches for every file type it knows unless
--photorec-types names some. The peak memory of each program, the number of
files each recovers and the load average are printed too, so that runs on
images of other sizes (--size) and with more files (--copies: each sample
placed that many times) show how they grow.

  bench/deep_scan_image.py [--skscan build/release/bench/skscan]
                           [--keep build/release/bench] [--size 2G] [--runs 5]
                           [--copies 2] [--out /dev/shm/deep_scan_image]
                           [--photorec-types jpg,png,...] [--compare RECOVERED.json]
                           [--settle 5]

Without --compare the first run's recovery manifest is kept beside the image
as IMAGE_recovered.json (run it so on the plain build);
--compare FILE: every run's manifest (every recovered file's path, size,
sha256, start and flags) must equal that one byte for byte, else the run
fails.
"""
import argparse
import json
import os
import plistlib
import sqlite3
import subprocess
import sys
import tempfile
import time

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


def make_image(image, built, size, copies):
    with tempfile.TemporaryDirectory() as d:
        files = make_samples(d)
        # Each sample copies times, spread evenly over the image among random
        # bytes: equal gaps of random bytes between one sample's end and the
        # next one's start.
        places = [f for f in files] * copies
        lengths = [(os.path.getsize(f) + 4095) // 4096 * 4096 for f in places]
        gap = (size - (8 << 20) - sum(lengths)) // len(places) // 4096 * 4096
        if gap < 4096:
            sys.exit("%d copies of the samples do not fit in %d bytes" % (copies, size))
        samples = []
        at = 1 << 20
        for i, f in enumerate(places):
            samples.append({"name": "%04d_%s" % (i, os.path.basename(f)),
                            "file": os.path.basename(f), "offset": at})
            at += lengths[i] + gap
        desc = {"image": {"size": size, "fill": "random", "seed": 70}, "samples": samples}
        with open(os.path.join(d, "desc.json"), "w") as f:
            json.dump(desc, f)
        subprocess.run([sys.executable, BUILDER, os.path.join(d, "desc.json"), image,
                        "--manifest", built, "--base", d], check=True)


def same_file_system(a, b):
    return os.stat(a).st_dev == os.stat(b).st_dev


def output_parent(image, asked):
    """Where both carvers write what they recover: asked, else a memory file
    system when it is another than the image's. The engine refuses to recover
    onto the file system of the medium it recovers."""
    d = asked or "/dev/shm/deep_scan_image"
    os.makedirs(d, exist_ok=True)
    if same_file_system(d, os.path.dirname(image)):
        sys.exit("the outputs' folder %s is on the image's file system; name another with --out" % d)
    return d


def load_average():
    return "%.2f %.2f %.2f" % os.getloadavg()


# Drops the image's pages and waits settle seconds. On a virtual machine the
# host takes back freed pages a second or two later, and refilling them then
# costs several times what refilling them at once does: dd started at once
# reads 2 GiB in 0.5 s, a second later in 1.6-3.5 s. The carvers' scans
# start after their own set-up, so every cold program starts after the same
# wait (--settle).
def drop_cache(path, settle):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fdatasync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)
    time.sleep(settle)


def cold_dd(image, settle):
    """Seconds of dd bs=1M over the image, none of its pages cached, timed as
    the carvers are; None when it failed."""
    drop_cache(image, settle)
    r = timed(["dd", "if=" + image, "of=/dev/null", "bs=1M"])
    return r[0] if r else None


def warm(path):
    with open(path, "rb") as f:
        while f.read(8 << 20):
            pass


def timed(argv, cwd=None):
    """(seconds, peak resident KiB, output) of one program, or None when it failed.
    GNU time starts it and reports its peak: a child forked from this process
    would count this interpreter's pages in its own peak."""
    with tempfile.NamedTemporaryFile(mode="r") as peak, tempfile.TemporaryFile(mode="w+") as out:
        t = time.monotonic()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv, cwd=cwd,
                           stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        secs = time.monotonic() - t
        out.seek(0)
        text = out.read()
        if p.returncode != 0:
            print("%s ended with %d:\n%s" % (argv[0], p.returncode, text), end="")
            return None
        lines = peak.read().split()
        return secs, int(lines[-1]) if lines else 0, text


def photorec_command(image, recup, types):
    if types:
        chosen = "everything,disable," + "".join(t + ",enable," for t in types.split(","))
    else:
        chosen = "everything,enable,"
    return ["photorec", "/log", "/d", recup, "/cmd", image,
            "partition_none,options,paranoid,fileopt," + chosen + "wholespace,search"]


def count_files(top, skip=(".xml", ".log", ".json")):
    n = 0
    for _, _, names in os.walk(top):
        n += sum(1 for name in names if not name.endswith(skip))
    return n


def run_skscan(a, image, built, tmp, compare, keep):
    out = os.path.join(tmp, "out")
    r = timed([a.skscan, "--deep", "--manifest", built, "--out", out, image])
    if r is None:
        return None, False
    secs, rss, text = r
    scan = [line for line in text.splitlines() if line.startswith("scan status")]
    scan_s = None
    # The recovery manifest hashes every output, which the other carver does
    # not do: its seconds are left out of the program's time.
    for line in text.splitlines():
        if line.startswith("skscan times:"):
            parts = dict(p.strip().rsplit(" ", 1) for p in line[len("skscan times:"):].split(","))
            secs -= float(parts["manifest"].rstrip("s"))
            scan_s = float(parts["scan"].rstrip("s")) or None
            scan.append(line)
    with open(os.path.join(out, "recovered.json"), "rb") as f:
        mine = f.read()
    ok = True
    if compare is not None and mine != compare:
        print("recovery manifest differs from %s" % a.compare)
        ok = False
    if keep:
        with open(keep, "wb") as g:
            g.write(mine)
    files = json.loads(mine)["files"]
    subprocess.run(["rm", "-rf", out], check=True)
    return (secs, rss, len(files), "; ".join(scan), scan_s), ok


def run_photorec(image, tmp, types):
    d = os.path.join(tmp, "photorec")
    os.makedirs(d)
    r = timed(photorec_command(image, os.path.join(d, "recup"), types), cwd=d)
    if r is None:
        return None
    secs, rss, _ = r
    n = count_files(d)
    subprocess.run(["rm", "-rf", d], check=True)
    return secs, rss, n


def median_range(values):
    v = sorted(values)
    return v[len(v) // 2], v[0], v[-1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--skscan", default=os.path.join(ROOT, "build", "release", "bench", "skscan"))
    ap.add_argument("--keep", default=os.path.join(ROOT, "build", "release", "bench"))
    ap.add_argument("--size", default=str(2 << 30))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--photorec-types", default="",
                    help="PhotoRec's names of the only types it searches for (default: all)")
    ap.add_argument("--copies", type=int, default=2,
                    help="how many times each sample is placed in the image (more files found)")
    ap.add_argument("--out", help="folder for both carvers' outputs, on another file system "
                    "than the image (default /dev/shm/deep_scan_image)")
    ap.add_argument("--compare")
    ap.add_argument("--settle", type=float, default=5.0,
                    help="seconds every cold program waits after the image's pages are dropped")
    a = ap.parse_args()
    size = int(a.size[:-1]) << 30 if a.size.endswith("G") else int(a.size)
    name = "deep_bench_%d.img" % size if a.copies == 2 else \
        "deep_bench_%d_x%d.img" % (size, a.copies)
    image = os.path.join(a.keep, name)
    built = image + ".json"
    if not os.path.exists(image) or not os.path.exists(built):
        make_image(image, built, size, a.copies)
    outs = output_parent(image, a.out)
    compare = None
    if a.compare:
        with open(a.compare, "rb") as f:
            compare = f.read()
    mb = size / 1e6
    print("image %s: %.0f MB, each sample %d times; PhotoRec searches for %s; outputs in %s" %
          (image, mb, a.copies, a.photorec_types or "every file type", outs))
    print("load average at the start: %s" % load_average())
    rates = {k: [] for k in ("sk cold", "pr cold", "dd cold", "sk warm", "pr warm",
                             "cold ratio", "warm ratio", "of dd", "scan of dd")}
    peaks, found = [], []
    rc = 0
    for i in range(a.runs):
        with tempfile.TemporaryDirectory(dir=outs) as tmp:
            row = {}
            # Cold: each program meets an image none of whose pages are cached.
            # dd reads it cold before and after the carvers' cold runs, as
            # they are timed, and their mean is the medium's speed: the disk
            # is shared and its speed drifts.
            dd_before = cold_dd(image, a.settle)
            keep = os.path.splitext(image)[0] + "_recovered.json" \
                if compare is None and i == 0 else None
            for state in ("cold", "warm"):
                # The two carvers alternate which goes first.
                order = ("sk", "pr") if i % 2 == 0 else ("pr", "sk")
                for tool in order:
                    if state == "cold":
                        drop_cache(image, a.settle)
                    else:
                        warm(image)
                    if tool == "sk":
                        got, ok = run_skscan(a, image, built, tmp, compare,
                                             keep if state == "cold" else None)
                        if not ok:
                            rc = 1
                    else:
                        got = run_photorec(image, tmp, a.photorec_types)
                    if got is None:
                        return 1
                    row[tool + " " + state] = got
                if state == "cold":
                    dd_after = cold_dd(image, a.settle)
            if dd_before is None or dd_after is None:
                return 1
            dd = (dd_before + dd_after) / 2
            for state in ("cold", "warm"):
                sk, pr = row["sk " + state], row["pr " + state]
                rates["sk " + state].append(mb / sk[0])
                rates["pr " + state].append(mb / pr[0])
                rates[state + " ratio"].append(pr[0] / sk[0])
            rates["dd cold"].append(mb / dd)
            rates["of dd"].append(dd / row["sk cold"][0])
            # The scan stage alone (the recovery after it reads cached pages
            # and writes every file found): its own time, cold, of dd's.
            scan_s = row["sk cold"][4]
            if scan_s:
                rates["scan of dd"].append(dd / scan_s)
            print("run %d:" % (i + 1))
            for state in ("cold", "warm"):
                sk, pr = row["sk " + state], row["pr " + state]
                print("  %s: skscan %7.1f MB/s (%d files, %d MiB peak), "
                      "PhotoRec %7.1f MB/s (%d files, %d MiB peak): %.2fx" %
                      (state, mb / sk[0], sk[2], sk[1] // 1024, mb / pr[0], pr[2],
                       pr[1] // 1024, pr[0] / sk[0]))
                if sk[3]:
                    print("        skscan's own figure: %s" % sk[3])
            print("  dd bs=1M cold %7.1f MB/s (%.1f before, %.1f after); skscan cold %.2f of it"
                  "%s" % (mb / dd, mb / dd_before, mb / dd_after, dd / row["sk cold"][0],
                          ", its scan %.2f" % (dd / scan_s) if scan_s else ""))
            print("  load average %s" % load_average())
            peaks += [row["sk cold"][1], row["sk warm"][1]]
            found.append(row["sk cold"][2])
    print("medians (ranges) over %d runs:" % a.runs)
    for k, v in rates.items():
        if not v:
            continue
        m, lo, hi = median_range(v)
        unit = "" if k.endswith("ratio") or k.endswith("of dd") else " MB/s"
        print("  %-11s %8.2f%s (%.2f - %.2f)" % (k, m, unit, lo, hi))
    if found:
        print("skscan: %d files found, peak memory %d-%d MiB; load average at the end: %s" %
              (max(found), min(peaks) // 1024, max(peaks) // 1024, load_average()))
    if compare is not None and rc == 0:
        print("every run's recovery manifest equals %s" % a.compare)
    return rc


if __name__ == "__main__":
    sys.exit(main())
