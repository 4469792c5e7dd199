"""skscan end to end: KT media with JPEGs made by cjpeg among zeros and
random bytes, a Deep Scan through the engine, the recovery manifest checked by
the recovery checker; settings reaching the engine and refused ones."""
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile
import time
import unittest

from skscan_out import other_fs

HERE = os.path.dirname(os.path.abspath(__file__))
MEDIUM = os.path.join(HERE, "..", "fixtures", "medium")
SKSCAN = os.environ.get("SKSCAN", "")


def make_jpeg(path, w, h, seed):
    rnd = random.Random(seed)
    data = bytearray()
    for y in range(h):
        for x in range(w):
            v = rnd.randrange(256) if (x // 24 + y // 24) % 3 == 0 else (x * 3 + y * 5) & 255
            data += bytes((v, (v * 5) & 255, 255 - v))
    ppm = path + ".ppm"
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (w, h) + bytes(data))
    subprocess.run(["cjpeg", "-quality", "90", "-outfile", path, ppm], check=True)
    os.remove(ppm)


def build(tmp, desc):
    with open(os.path.join(tmp, "desc.json"), "w") as f:
        json.dump(desc, f)
    image = os.path.join(tmp, "medium.img")
    built = os.path.join(tmp, "built.json")
    subprocess.run([sys.executable, os.path.join(MEDIUM, "build_medium.py"),
                    os.path.join(tmp, "desc.json"), image, "--manifest", built, "--base", tmp],
                   check=True)
    return image, built


def skscan(*args):
    return subprocess.run([SKSCAN, *args], capture_output=True, text=True, timeout=240)


@unittest.skipUnless(SKSCAN, "SKSCAN names the harness")
class DeepScan(unittest.TestCase):
    def test_three_jpegs_come_back_intact(self):
        with tempfile.TemporaryDirectory() as tmp:
            for i, (w, h) in enumerate([(640, 480), (800, 600), (320, 240)]):
                make_jpeg(os.path.join(tmp, "s%d.jpg" % i), w, h, i)
            image, built = build(tmp, {
                "image": {"size": "64M", "fill": "random", "seed": 5},
                "samples": [
                    {"name": "zeros.bin", "data": {"zeros": 4 << 20}, "offset": 8 << 20},
                    {"name": "one.jpg", "file": "s0.jpg", "offset": 1 << 20},
                    {"name": "two.jpg", "file": "s1.jpg", "offset": (13 << 20) + 4096},
                    {"name": "three.jpg", "file": "s2.jpg", "offset": 40 << 20}]})
            out = os.path.join(other_fs(tmp), "out")
            r = skscan("--deep", "--out", out, "--manifest", built, image)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertRegex(r.stdout, r"scan status 0, [1-9][0-9]* keys")
            self.assertIn("MB/s", r.stdout)
            expect = os.path.join(tmp, "expect.json")
            with open(expect, "w") as f:
                json.dump({"samples": {"zeros.bin": "missing", "one.jpg": "intact",
                                       "two.jpg": "intact", "three.jpg": "intact"},
                           "unmatched_max": 0}, f)
            c = subprocess.run([sys.executable, os.path.join(MEDIUM, "check_recovery.py"), built,
                                os.path.join(out, "recovered.json"), expect, "--image", image],
                               capture_output=True, text=True)
            self.assertEqual(c.returncode, 0, c.stdout + c.stderr)
            with open(os.path.join(out, "recovered.json")) as f:
                files = json.load(f)["files"]
            self.assertEqual(sorted(x["start"] for x in files), [1 << 20, (13 << 20) + 4096, 40 << 20])
            self.assertTrue(all(x["name_source"] == "content" and x["end_found"] and not x["bad"]
                                for x in files))


@unittest.skipUnless(SKSCAN, "SKSCAN names the harness")
class Settings(unittest.TestCase):
    def test_a_setting_reaches_the_engine_before_the_scan(self):
        with tempfile.TemporaryDirectory() as tmp:
            image, _ = build(tmp, {"image": {"size": "4M", "fill": "random", "seed": 1}, "samples": []})
            # Random bytes: the scan succeeds and finds nothing (3) or a
            # look-alike (0); either way the setting is what is timed.
            r = skscan("--deep", "--out", os.path.join(other_fs(tmp), "a"), image)
            self.assertIn(r.returncode, (0, 3), r.stderr)
            # 8192 blocks, each after a sleep of at least 500 microseconds:
            # never under 4 s, however loaded the machine. (Comparing with the
            # run without the setting failed when load slowed that one.)
            start = time.monotonic()
            r = skscan("--deep", "--set", "Scanning/scan_loop_usleep=500", "--out",
                       os.path.join(other_fs(tmp), "b"), image)
            slow = time.monotonic() - start
            self.assertIn(r.returncode, (0, 3), r.stderr)
            self.assertGreaterEqual(slow, 8192 * 500e-6)

    def test_unknown_or_refused_settings_stop_it_by_name(self):
        with tempfile.TemporaryDirectory() as tmp:
            image, _ = build(tmp, {"image": {"size": "1M"}, "samples": []})
            for setting in ["Scanning/no_such_key=1", "No Such Group/keep_bad_files=1",
                            "Scanning/scan_loop_usleep=abc"]:
                with self.subTest(setting=setting):
                    r = skscan("--deep", "--set", setting, "--out", os.path.join(other_fs(tmp), "o"), image)
                    self.assertEqual(r.returncode, 2)
                    self.assertIn(setting, r.stderr)
                    self.assertNotIn("scan status", r.stdout)


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def run(*argv):
    return subprocess.run(list(argv), capture_output=True, text=True)


@unittest.skipUnless(SKSCAN, "SKSCAN names the harness")
class DestinationRule(unittest.TestCase):
    def test_beside_the_image_everything_comes_back(self):
        with tempfile.TemporaryDirectory() as tmp:
            for i, (w, h) in enumerate([(640, 480), (320, 240)]):
                make_jpeg(os.path.join(tmp, "s%d.jpg" % i), w, h, i)
            image, _ = build(tmp, {
                "image": {"size": "16M", "fill": "random", "seed": 9},
                "samples": [{"name": "one.jpg", "file": "s0.jpg", "offset": 1 << 20},
                            {"name": "two.jpg", "file": "s1.jpg", "offset": 9 << 20}]})
            out = os.path.join(tmp, "out")  # the image's own file system
            r = skscan("--deep", "--out", out, image)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            with open(os.path.join(out, "recovered.json")) as f:
                got = {x["sha256"] for x in json.load(f)["files"]}
            for name in ("s0.jpg", "s1.jpg"):
                self.assertIn(sha256_of(os.path.join(tmp, name)), got, name)

    @unittest.skipUnless(os.geteuid() == 0, "loop devices need root")
    def test_on_the_source_nothing_is_written(self):
        """A folder on the medium scanned (a loop-mounted image; the loop
        device itself as the source) is refused before anything is made:
        every sector of the medium is as it was."""
        with tempfile.TemporaryDirectory() as tmp:
            image = os.path.join(tmp, "volume.img")
            run("truncate", "-s", "16M", image)
            # No lazy initialisation: the mounted volume writes nothing of itself.
            mk = run("mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", image)
            self.assertEqual(mk.returncode, 0, mk.stderr)
            loop = run("losetup", "-f", "--show", image).stdout.strip()
            if not loop.startswith("/dev/loop"):
                self.skipTest("no loop device")
            mnt = os.path.join(tmp, "mnt")
            os.mkdir(mnt)
            try:
                self.assertEqual(run("mount", loop, mnt).returncode, 0)
                try:
                    os.sync()
                    before = sha256_of(loop)
                    for source in (image, loop):
                        with self.subTest(source=source):
                            out = os.path.join(mnt, "out")
                            r = skscan("--deep", "--out", out, source)
                            self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                            self.assertIn("is on " + source, r.stderr)
                            self.assertNotIn("scan status", r.stdout)
                    os.sync()
                    self.assertEqual(sha256_of(loop), before, "sectors of the source changed")
                    # Read only now: listing the folder sets its access time.
                    self.assertEqual(os.listdir(mnt), ["lost+found"])
                finally:
                    run("umount", mnt)
            finally:
                run("losetup", "-d", loop)


if __name__ == "__main__":
    unittest.main()


def make_flac(path, seconds, hz):
    wav = path + ".wav"
    subprocess.run(["sox", "-q", "-n", "-r", "44100", "-c", "1", "-b", "16", wav,
                    "synth", str(seconds), "sine", str(hz)], check=True)
    subprocess.run(["flac", "-s", "-f", "-o", path, wav], check=True)
    os.remove(wav)


def have(*tools):
    return all(subprocess.run(["sh", "-c", "command -v " + t], capture_output=True).returncode == 0
               for t in tools)


@unittest.skipUnless(SKSCAN and have("sox", "flac"), "SKSCAN, sox and flac")
class LearnedType(unittest.TestCase):
    def test_flac_learned_from_three_samples_recovers_two_others(self):
        with tempfile.TemporaryDirectory() as tmp:
            learned = []
            for i, (sec, hz) in enumerate([(1.0, 440), (1.5, 550), (2.25, 660)]):
                p = os.path.join(tmp, "learn%d.flac" % i)
                make_flac(p, sec, hz)
                learned.append(p)
            make_flac(os.path.join(tmp, "a.flac"), 0.75, 330)
            make_flac(os.path.join(tmp, "b.flac"), 1.25, 770)
            make_flac(os.path.join(tmp, "c.flac"), 1.0, 880)
            at = [1 << 20, 5 << 20, 9 << 20]
            image, built = build(tmp, {
                "image": {"size": "16M", "fill": "random", "seed": 7},
                "samples": [
                    {"name": "a.flac", "file": "a.flac", "offset": at[0]},
                    {"name": "b.flac", "file": "b.flac", "offset": at[1]},
                    # Split after 16 KiB by 64 KiB of random bytes.
                    {"name": "c.flac", "file": "c.flac", "offset": at[2],
                     "pieces": [{"length": 16384, "gap": 65536, "gap_fill": "random"}, {}]}]})
            out = os.path.join(other_fs(tmp), "out")
            args = ["--deep", "--out", out]
            for p in learned:
                args += ["--learn", p]
            r = skscan(*args, image)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("learned: acceptable 1", r.stdout)
            agfm = os.path.join(out + ".skscan", "home", ".config")
            found = [os.path.join(d, f) for d, _, fs in os.walk(agfm) for f in fs if f.endswith(".agfm")]
            self.assertEqual([os.path.basename(f) for f in found], ["Learned.agfm"])
            with open(found[0], "rb") as f:
                self.assertTrue(f.read().startswith(b"gfm file "))
            with open(os.path.join(out, "recovered.json")) as f:
                files = {x["start"]: x for x in json.load(f)["files"]}
            self.assertEqual(sorted(files), at, files)
            with open(image, "rb") as f:
                medium = f.read()
            ends = at[1:] + [len(medium)]
            for k, name in enumerate(["a.flac", "b.flac"]):
                x = files[at[k]]
                self.assertIn("Learned/Learned-0000%d.flac" % (k + 1), x["path"])
                self.assertEqual(x["name_source"], "content")
                self.assertFalse(x["bad"])
                # Complete to the next start.
                self.assertEqual(x["size"], ends[k] - at[k])
                with open(os.path.join(tmp, name), "rb") as g:
                    sample = g.read()
                self.assertEqual(medium[at[k]:at[k] + len(sample)], sample)
            # The split one is not told from a whole one: one extent from its
            # start, not marked damaged, its gap inside.
            c = files[at[2]]
            self.assertFalse(c["bad"])
            self.assertGreater(c["size"], 16384 + 65536)
