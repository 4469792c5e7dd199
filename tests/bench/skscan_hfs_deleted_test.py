"""skscan end to end: a Deleted Files Scan of builder HFS+ volumes and of an
hformat volume after hdel, everything recovered, and the harness's manifest
of recovered files compared with what the builder (or the test) put there."""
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
JOURNAL_FOLDER = "Files from Journal"


def nfc(s):
    return unicodedata.normalize("NFC", s)


def build(tmp, name, volume_extra=None, entries=None):
    with open(os.path.join(BUILDER, "examples", "full.json")) as f:
        desc = json.load(f)
    desc["volume"].update(volume_extra or {})
    if entries is not None:
        desc["entries"] = entries
    # A Deleted Files Scan reads no extents-overflow records: forks in more
    # than eight pieces would come back short (live ones, from the journal).
    for e in desc["entries"]:
        for k in ("fragments", "rsrc_fragments"):
            if e.get(k, 0) > 8:
                e[k] = 8
    path = os.path.join(tmp, name + ".desc.json")
    with open(path, "w") as f:
        json.dump(desc, f)
    image = os.path.join(tmp, name + ".img")
    manifest = os.path.join(tmp, name + ".json")
    subprocess.run([sys.executable, os.path.join(BUILDER, "build_image.py"), path, image,
                    "--manifest", manifest], check=True, capture_output=True)
    with open(manifest) as f:
        return image, json.load(f)


def deleted_scan(image, out, *sets):
    args = [SKSCAN, "--deleted", "--out", out]
    for s in sets:
        args += ["--set", s]
    return subprocess.run(args + [image], capture_output=True, text=True, timeout=240)


def recovered(out):
    with open(os.path.join(out, "recovered.json")) as f:
        return {nfc(f["path"]): f for f in json.load(f)["files"]}


def find(files, tail):
    hits = [f for p, f in files.items() if p.endswith("/" + nfc(tail))]
    return hits[0] if hits else None


@unittest.skipUnless(SKSCAN, "SKSCAN names the harness")
class DeletedScanHfs(unittest.TestCase):
    def check(self, name, volume_extra, sets=(), journaled=True):
        with tempfile.TemporaryDirectory() as tmp:
            image, man = build(tmp, name, volume_extra)
            out = os.path.join(other_fs(tmp), "out")
            r = deleted_scan(image, out, *sets)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            files = recovered(out)
            by_cnid = {e["cnid"]: e for e in man["entries"]}
            deleted = [e for e in man["entries"] if e.get("deleted") and e["type"] == "file"]
            self.assertGreaterEqual(len(deleted), 3)
            for e in deleted:
                with self.subTest(path=e["path"]):
                    parent = by_cnid.get(e["parent_cnid"])
                    # Inside its folder when that folder's record was found too:
                    # the journal holds live folders as well, free blocks only
                    # deleted ones. Root-level entries go under the journal's folder.
                    if parent is None:
                        tail = (JOURNAL_FOLDER + "/" if journaled else "") + e["name"]
                    elif journaled or parent.get("deleted"):
                        tail = parent["name"] + "/" + e["name"]
                    else:
                        tail = e["name"]
                    got = find(files, tail)
                    self.assertIsNotNone(got, "%s not in %s" % (tail, sorted(files)))
                    self.assertEqual(got["sha256"], e["content"]["sha256"])
            if journaled:
                trash = find(files, JOURNAL_FOLDER + "/Trash/thrown away.txt")
                self.assertIsNotNone(trash, sorted(files))
            return files

    def test_journaled_4096_records_only_in_the_journal(self):
        self.check("j4096", {})

    def test_journaled_512_byte_blocks(self):
        self.check("j512", {"block_size": 512})

    def test_unjournaled_records_in_free_blocks(self):
        self.check("free4096", {"journal": False, "stale_nodes": "free_space"},
                   sets=("Scanning/deleted_cat_items=1",), journaled=False)

    def test_unjournaled_512_records_in_free_blocks(self):
        self.check("free512", {"journal": False, "stale_nodes": "free_space",
                               "block_size": 512},
                   sets=("Scanning/deleted_cat_items=1",), journaled=False)

    @unittest.skipUnless(shutil.which("hformat") and shutil.which("hdel")
                         and shutil.which("convert"), "hfsutils and ImageMagick")
    def test_hformat_volume_after_hdel_gives_the_jpeg_back(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, HOME=tmp)
            run = lambda *a: subprocess.run(a, env=env, check=True, capture_output=True)
            jpeg = os.path.join(tmp, "photo.jpg")
            run("convert", "-size", "320x256", "plasma:fractal", "-seed", "7", jpeg)
            image = os.path.join(tmp, "hfs.img")
            with open(image, "wb") as f:
                f.truncate(4 << 20)
            run("hformat", "-l", "Classic", image)
            run("hcopy", "-r", jpeg, ":photo.jpg")
            run("hcopy", "-r", jpeg, ":kept.jpg")
            run("hdel", ":photo.jpg")
            run("humount")
            out = os.path.join(other_fs(tmp), "out")
            r = deleted_scan(image, out)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            with open(jpeg, "rb") as f:
                want = hashlib.sha256(f.read()).hexdigest()
            jpegs = [f for p, f in recovered(out).items() if p.lower().endswith(".jpg")]
            # The deleted copy only: the kept one lies in allocated blocks.
            self.assertEqual([f["sha256"] for f in jpegs], [want], jpegs)


if __name__ == "__main__":
    unittest.main()
