"""skscan end to end with the video modules: movies, AAC files, an AVI and a
WebP made by ffmpeg and cwebp on a KT medium, a Deep Scan through the engine,
the recovery manifest checked by the recovery checker; a group switched off
with --set."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

from skscan_out import other_fs

HERE = os.path.dirname(os.path.abspath(__file__))
MEDIUM = os.path.join(HERE, "..", "fixtures", "medium")
SKSCAN = os.environ.get("SKSCAN", "")

VIDEO = ["-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=5",
         "-f", "lavfi", "-i", "sine=duration=1", "-c:v", "mpeg4", "-c:a", "aac"]
AUDIO = ["-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"]
SAMPLES = [
    ("a.mov", VIDEO + ["-f", "mov"], "Movies/QuickTime/"),
    ("fs.mp4", VIDEO + ["-movflags", "+faststart", "-metadata", "title=Trip", "-f", "mp4"],
     "Movies/MP4/Trip.mp4"),
    ("c.m4a", AUDIO + ["-metadata", "title=Song", "-f", "ipod"], "Audio/AAC/Song.m4a"),
    ("d.m4b", AUDIO + ["-brand", "M4B ", "-f", "ipod"], "Audio/AAC/"),
    ("e.m4v", VIDEO + ["-brand", "M4V ", "-movflags", "+faststart", "-f", "mp4"],
     "Movies/QuickTime/"),
    ("f.avi", ["-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=5", "-c:v", "mpeg4",
               "-f", "avi"], "Movies/AVI/"),
]


def ffmpeg(out, args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args, out], check=True)


def skscan(*args):
    return subprocess.run([SKSCAN, *args], capture_output=True, text=True, timeout=240)


@unittest.skipUnless(SKSCAN, "SKSCAN names the harness")
class VideoDeepScan(unittest.TestCase):
    def run_scan(self, tmp, name, sets, expect_of):
        samples = []
        for i, (file, args, _) in enumerate(SAMPLES):
            path = os.path.join(tmp, file)
            if not os.path.exists(path):
                ffmpeg(path, args)
            samples.append({"name": file, "file": file, "offset": (i + 1) << 20})
        webp = os.path.join(tmp, "a.webp")
        if not os.path.exists(webp):
            subprocess.run(["convert", "-size", "64x48", "gradient:", webp + ".png"], check=True)
            subprocess.run(["cwebp", "-quiet", webp + ".png", "-o", webp], check=True)
        samples.append({"name": "a.riff", "file": "a.webp", "offset": 9 << 20})
        with open(os.path.join(tmp, name + ".json"), "w") as f:
            json.dump({"image": {"size": "12M", "fill": "random", "seed": 3},
                       "samples": samples}, f)
        image = os.path.join(tmp, name + ".img")
        built = os.path.join(tmp, name + ".built.json")
        subprocess.run([sys.executable, os.path.join(MEDIUM, "build_medium.py"),
                        os.path.join(tmp, name + ".json"), image, "--manifest", built,
                        "--base", tmp], check=True)
        out = os.path.join(other_fs(tmp), name + ".out")
        args = ["--deep", "--out", out, "--manifest", built]
        for s in sets:
            args += ["--set", s]
        r = skscan(*args, image)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        expect = os.path.join(tmp, name + ".expect.json")
        with open(expect, "w") as f:
            json.dump({"samples": {s["name"]: expect_of(s["name"]) for s in samples},
                       "unmatched_max": 0}, f)
        c = subprocess.run([sys.executable, os.path.join(MEDIUM, "check_recovery.py"), built,
                            os.path.join(out, "recovered.json"), expect, "--image", image],
                           capture_output=True, text=True)
        self.assertEqual(c.returncode, 0, c.stdout + c.stderr)
        with open(os.path.join(out, "recovered.json")) as f:
            return json.load(f)["files"]

    def test_samples_intact_named_and_filed(self):
        with tempfile.TemporaryDirectory() as tmp:
            files = self.run_scan(tmp, "all", [], lambda n: "intact")
            paths = [x["path"] for x in files]
            for _, _, where in SAMPLES:
                self.assertTrue(any(where in p for p in paths), (where, paths))
            self.assertTrue(any("Misc/RIFF/" in p and p.endswith(".riff") for p in paths), paths)
            self.assertTrue(all(not x["bad"] for x in files))
            # With the AAC group off, MP4, M4A, M4B and M4V files are not written.
            off = self.run_scan(tmp, "off", ["File Modules/Audio/AAC/QT.m4a/enabled=0"],
                                lambda n: "intact" if n in ("a.mov", "f.avi", "a.riff")
                                else "missing")
            self.assertEqual(len(off), 3, [x["path"] for x in off])


if __name__ == "__main__":
    unittest.main()
