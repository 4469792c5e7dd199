"""skscan end to end on HFS+ and HFS volumes: a Quick Scan through the engine
and a recovery of everything, the harness's manifest of recovered files
compared with the image builder's manifest (or, for HFS, what hcopy put in)."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unicodedata
import unittest

from skscan_out import other_fs

HERE = os.path.dirname(os.path.abspath(__file__))
BUILDER = os.path.join(HERE, "..", "fixtures", "hfsplus")
SKSCAN = os.environ.get("SKSCAN", "")


def nfc(s):
    return unicodedata.normalize("NFC", s)


def build(tmp, name, volume_extra=None, partition=None):
    with open(os.path.join(BUILDER, "examples", "full.json")) as f:
        desc = json.load(f)
    desc["volume"].update(volume_extra or {})
    if partition:
        desc["partition"] = partition
    path = os.path.join(tmp, name + ".desc.json")
    with open(path, "w") as f:
        json.dump(desc, f)
    image = os.path.join(tmp, name + ".img")
    manifest = os.path.join(tmp, name + ".json")
    subprocess.run([sys.executable, os.path.join(BUILDER, "build_image.py"), path, image,
                    "--manifest", manifest], check=True, capture_output=True)
    with open(manifest) as f:
        return image, json.load(f)


def quick_scan(image, out):
    r = subprocess.run([SKSCAN, "--quick", "--out", out, image], capture_output=True, text=True,
                       timeout=240)
    return r


def recovered(out):
    with open(os.path.join(out, "recovered.json")) as f:
        files = json.load(f)["files"]
    return {nfc(f["path"]): f for f in files}


def find(files, path):
    """The recovered entry whose path ends with the volume-relative path."""
    tail = "/" + nfc(path)
    hits = [f for p, f in files.items() if p.endswith(tail)]
    return hits[0] if hits else None


@unittest.skipUnless(SKSCAN, "SKSCAN names the harness")
class QuickScanHfs(unittest.TestCase):
    def check_builder_volume(self, name, volume_extra=None, partition=None):
        with tempfile.TemporaryDirectory() as tmp:
            image, man = build(tmp, name, volume_extra, partition)
            out = os.path.join(other_fs(tmp), "out")
            r = quick_scan(image, out)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            files = recovered(out)
            checked = 0
            for e in man["entries"]:
                if e["type"] not in ("file", "hardlink") or "HFS+ Private" in e["path"]:
                    continue
                if e.get("role") not in ("user", "link"):
                    continue
                got = find(files, e["path"])
                if e.get("deleted"):
                    # A deleted file the journal still holds comes back too.
                    if any(s.get("in") == "journal" for s in e.get("survives") or []):
                        self.assertIsNotNone(got, e["path"])
                    continue
                with self.subTest(path=e["path"]):
                    self.assertIsNotNone(got)
                    self.assertEqual(got["sha256"], e["content"]["sha256"])
                    if (e.get("rsrc") or {}).get("logical_size"):
                        head, tail = os.path.split(os.path.join(out, got["path"]))
                        self.assertTrue(os.path.exists(os.path.join(head, "._" + tail)))
                    checked += 1
            self.assertGreater(checked, 5)

    def test_full_example_at_4096_bytes(self):
        self.check_builder_volume("b4096")

    def test_full_example_at_512_bytes(self):
        self.check_builder_volume("b512", {"block_size": 512})

    def test_full_example_at_2048_bytes(self):
        self.check_builder_volume("b2048", {"block_size": 2048})

    def test_hfsx(self):
        self.check_builder_volume("hfsx", {"case_sensitive": True})

    def test_wrapped(self):
        self.check_builder_volume("wrapped", {"wrapper": True, "size": "12M"})

    def test_gpt(self):
        self.check_builder_volume("gpt", partition={"scheme": "gpt"})

    def test_apple_map(self):
        self.check_builder_volume("apm", partition={"scheme": "apm"})

    @unittest.skipUnless(shutil.which("hformat") and shutil.which("hcopy"), "hfsutils")
    def test_hfs_standard_volume(self):
        with tempfile.TemporaryDirectory() as tmp:
            image = os.path.join(tmp, "hfs.img")
            env = dict(os.environ, HOME=tmp)
            with open(image, "wb") as f:
                f.truncate(4 << 20)
            src = os.path.join(tmp, "src.txt")
            body = b"hello from an HFS volume\n" * 300
            with open(src, "wb") as f:
                f.write(body)
            run = lambda *a: subprocess.run(a, env=env, check=True, capture_output=True)
            run("hformat", "-l", "Classic", image)
            run("hmkdir", ":Folder")
            run("hcopy", "-r", src, ":Folder:note.txt")
            run("hcopy", "-r", src, ":top.txt")
            run("humount")
            out = os.path.join(other_fs(tmp), "out")
            r = quick_scan(image, out)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            files = recovered(out)
            for p in ("Folder/note.txt", "top.txt"):
                got = find(files, p)
                self.assertIsNotNone(got, p)
                self.assertEqual(got["sha256"], hashlib.sha256(body).hexdigest())


def zero_partition_map(image):
    """The protective MBR and both GPT headers zeroed."""
    size = os.path.getsize(image)
    with open(image, "r+b") as f:
        f.write(b"\0" * 1024)
        f.seek(size - 512)
        f.write(b"\0" * 512)


@unittest.skipUnless(SKSCAN, "SKSCAN names the harness")
class DeepScanHfs(unittest.TestCase):
    def test_volume_of_a_lost_partition_map(self):
        with tempfile.TemporaryDirectory() as tmp:
            image, man = build(tmp, "lost", {"stale_nodes": "free_space"}, {"scheme": "gpt"})
            self.assertEqual(man["image"]["hfsplus_offset"], 1 << 20)
            zero_partition_map(image)
            out = os.path.join(other_fs(tmp), "out")
            r = subprocess.run([SKSCAN, "--deep", "--out", out, image], capture_output=True,
                               text=True, timeout=240)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            files = recovered(out)
            live = deleted = 0
            for e in man["entries"]:
                if e["type"] != "file" or e.get("role") != "user" or "HFS+ Private" in e["path"]:
                    continue
                got = find(files, e["path"])
                with self.subTest(path=e["path"]):
                    self.assertIsNotNone(got)
                    self.assertEqual(got["name_source"], "fs")
                    if e.get("deleted"):
                        deleted += 1
                    else:
                        self.assertEqual(got["sha256"], e["content"]["sha256"])
                        live += 1
            self.assertGreater(live, 5)
            self.assertGreater(deleted, 0)


if __name__ == "__main__":
    unittest.main()
