"""skscan end to end with the miscellaneous, system-file and disk-image
modules: a BMP and an ICNS icon made by ImageMagick and png2icns, an
Apple-partitioned image and a bare HFS+ volume made by the HFS+ builder on
a KT medium; a journaled builder volume whose journal the system-file
module finds, also with .DS_Store files switched off. Each Deep Scan runs
through the engine and its manifest is checked by the recovery checker."""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

from skscan_out import other_fs

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")
MEDIUM = os.path.join(FIXTURES, "medium")
SKSCAN = os.environ.get("SKSCAN", "")


def skscan(*args):
    return subprocess.run([SKSCAN, *args], capture_output=True, text=True, timeout=240)


def hfs_image(tmp, name, volume, scheme):
    desc = os.path.join(tmp, name + ".json")
    with open(desc, "w") as f:
        json.dump({"volume": dict({"name": "V"}, **volume), "partition": {"scheme": scheme},
                   "entries": [{"path": "a.txt", "data": {"pattern": 4, "size": 70000}}]}, f)
    subprocess.run([sys.executable, os.path.join(FIXTURES, "hfsplus", "build_image.py"), desc,
                    os.path.join(tmp, name), "--manifest", os.path.join(tmp, name + ".m.json")],
                   check=True, capture_output=True)


class Scan:
    def __init__(self, test, tmp):
        self.test, self.tmp = test, tmp

    def run(self, name, samples, size, sets, expect, unmatched=0):
        with open(os.path.join(self.tmp, name + ".json"), "w") as f:
            json.dump({"image": {"size": size, "fill": "random", "seed": 4},
                       "samples": samples}, f)
        image = os.path.join(self.tmp, name + ".img")
        built = os.path.join(self.tmp, name + ".built.json")
        subprocess.run([sys.executable, os.path.join(MEDIUM, "build_medium.py"),
                        os.path.join(self.tmp, name + ".json"), image, "--manifest", built,
                        "--base", self.tmp], check=True)
        out = os.path.join(other_fs(self.tmp), name + ".out")
        args = ["--deep", "--out", out, "--manifest", built]
        for s in sets:
            args += ["--set", s]
        r = skscan(*args, image)
        self.test.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        exp = os.path.join(self.tmp, name + ".expect.json")
        with open(exp, "w") as f:
            json.dump({"samples": expect, "unmatched_max": unmatched}, f)
        c = subprocess.run([sys.executable, os.path.join(MEDIUM, "check_recovery.py"), built,
                            os.path.join(out, "recovered.json"), exp, "--image", image],
                           capture_output=True, text=True)
        self.test.assertEqual(c.returncode, 0, c.stdout + c.stderr)
        with open(os.path.join(out, "recovered.json")) as f:
            return [x["path"] for x in json.load(f)["files"]]


@unittest.skipUnless(SKSCAN, "SKSCAN names the harness")
class MiscDeepScan(unittest.TestCase):
    def test_images_icons_and_disk_images_intact(self):
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run(["convert", "-size", "61x37", "plasma:fractal", "-type", "TrueColor",
                            os.path.join(tmp, "b.bmp")], check=True)
            png = os.path.join(tmp, "i.png")
            subprocess.run(["convert", "-size", "128x128", "plasma:fractal", "-alpha", "on", png],
                           check=True)
            subprocess.run(["png2icns", os.path.join(tmp, "i.icns"), png], check=True,
                           capture_output=True)
            hfs_image(tmp, "apm.dmg", {"size": "2M"}, "apm")
            hfs_image(tmp, "bare.dmg", {"size": "2M"}, "none")
            samples = [
                {"name": "apm.dmg", "file": "apm.dmg", "offset": 1 << 20},
                {"name": "b.bmp", "file": "b.bmp", "offset": 5 << 20},
                {"name": "i.icns", "file": "i.icns", "offset": (5 << 20) + 65536},
                {"name": "bare.dmg", "file": "bare.dmg", "offset": 7 << 20},
            ]
            # The images' fences leave their volumes' files to be found too:
            # a.txt through the HFS tree of a volume found inside them.
            paths = Scan(self, tmp).run("misc", samples, "16M", [],
                                        {s["name"]: "intact" for s in samples}, unmatched=2)
            for where in ("Images/BMP/B-", "Images/ICNS/Icon-", "Archives/DMG/D-", "/V/a.txt"):
                self.assertTrue(any(where in p for p in paths), (where, paths))
            self.assertEqual(sum("Archives/DMG/D-" in p for p in paths), 2, paths)


# The journal is measured by the HFS scanner's journal reader, which needs the
# scan's HFS file system that the HFS Deep Scan attach makes. The medium is
# the journaled volume itself.
@unittest.skipUnless(SKSCAN, "SKSCAN names the harness")
class JournalDeepScan(unittest.TestCase):
    def test_journal_found_also_with_dsstore_off(self):
        with tempfile.TemporaryDirectory() as tmp:
            hfs_image(tmp, "j.img", {"size": "8M", "journal": True}, "none")
            with open(os.path.join(tmp, "j.img.m.json")) as f:
                journal = json.load(f)["journal"]
            image = os.path.join(tmp, "j.img")
            for name, sets in (("j", []), ("joff", ["File Modules/Misc/ETC/dsstore/enabled=0"])):
                out = os.path.join(other_fs(tmp), name + ".out")
                args = ["--deep", "--out", out]
                for s in sets:
                    args += ["--set", s]
                r = skscan(*args, image)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                with open(os.path.join(out, "recovered.json")) as f:
                    files = json.load(f)["files"]
                # The recovery makes a hidden name visible by its default.
                found = [x for x in files if re.search(r"Misc/ETC/\.?journal-", x["path"])]
                self.assertEqual(len(found), 1, (name, [x["path"] for x in files]))
                self.assertEqual(found[0]["start"], journal["offset"], name)
                self.assertEqual(found[0]["size"], journal["size"], name)


if __name__ == "__main__":
    unittest.main()
